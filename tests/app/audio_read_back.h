#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

// Reads a rendered audio file back whole, for the renderer tests.
namespace oblanto::test {

struct ReadBack {
  SF_INFO info{};
  std::vector<double> samples;  // interleaved
  bool ok = false;              // the file opened
};

inline ReadBack readBack(const std::string& path) {
  ReadBack r;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
  if (!f) return r;
  r.samples.resize(static_cast<size_t>(r.info.frames * r.info.channels));
  sf_readf_double(f, r.samples.data(), r.info.frames);
  sf_close(f);
  r.ok = true;
  return r;
}

}  // namespace oblanto::test
