// Writes the Turtle files of the LV2 bundle into the folder given as the only argument.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/lv2/bundle_description.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  // Written under a temporary name and renamed into place, so a failed build leaves no half file.
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "oblanto-lv2-bundle: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "oblanto-lv2-bundle: cannot write %s\n", tmp.c_str());
    std::remove(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "oblanto-lv2-bundle: cannot rename %s to %s: %s\n", tmp.c_str(), path.c_str(),
                 std::strerror(errno));
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: oblanto-lv2-bundle BUNDLE_FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const oblanto::lv2::BundleDescription d = oblanto::lv2::describeBundle();
  const bool ok = writeFile(dir + "/" + oblanto::lv2::kManifestFile, d.manifest) &&
                  writeFile(dir + "/" + oblanto::lv2::kPluginFile, d.plugin) &&
                  writeFile(dir + "/" + oblanto::lv2::kPresetsFile, d.presets);
  return ok ? 0 : 1;
}
