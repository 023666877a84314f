// Writes the string banks of the default string controls (inharmonicity, string length and
// unison width at 100 %) for the common sample rates as a C++ source file, compiled into the
// engine: a reset at one of those rates copies its bank instead of running about 230 string
// designs (0.4 s). Run by the build; the banks come from the same design code as the
// engine's own builds, so a copied bank is the bank a build would make, bit for bit.
//
//   make_prepared_banks OUTPUT.cpp RATE...
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/strings/design/string_bank_builder.h"

namespace oblanto {
// The generator designs the banks: it has none prepared yet.
bool copyPreparedBank(StringBank&, const float[3], float) noexcept { return false; }
}  // namespace oblanto

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_prepared_banks OUTPUT.cpp RATE...\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string part = out + ".part";
  FILE* f = std::fopen(part.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "make_prepared_banks: cannot write %s: %s\n", part.c_str(), std::strerror(errno));
    return 1;
  }
  static_assert(sizeof(oblanto::StringBank) % sizeof(uint32_t) == 0);
  constexpr size_t kWords = sizeof(oblanto::StringBank) / sizeof(uint32_t);
  std::fprintf(f, "// Made by tools/make_prepared_banks.cpp at build time; do not edit.\n");
  std::fprintf(f, "#include \"engine/strings/design/prepared_banks.h\"\n\nnamespace oblanto {\nnamespace {\n\n");
  std::vector<float> rates;
  for (int i = 2; i < argc; ++i) {
    const float fs = std::strtof(argv[i], nullptr);
    rates.push_back(fs);
    auto bank = std::make_unique<oblanto::StringBank>();
    const float params[3] = {1.0f, 1.0f, 1.0f};
    oblanto::designStringBank(*bank, params, fs, nullptr);
    uint32_t words[kWords];
    std::memcpy(words, bank.get(), sizeof words);
    std::fprintf(f, "alignas(oblanto::StringBank) const uint32_t kBank%d[%zu] = {\n", i - 2, kWords);
    for (size_t w = 0; w < kWords; ++w) std::fprintf(f, "0x%08x,%s", words[w], (w % 8 == 7) ? "\n" : "");
    std::fprintf(f, "};\n\n");
  }
  std::fprintf(f, "}  // namespace\n\nconst PreparedBank kPreparedBanks[] = {\n");
  for (size_t i = 0; i < rates.size(); ++i) std::fprintf(f, "    {%.1ff, kBank%zu},\n", rates[i], i);
  std::fprintf(f, "};\nconst int kPreparedBankCount = %zu;\nconst size_t kPreparedBankWords = %zu;\n\n}  // namespace oblanto\n",
               rates.size(), kWords);
  if (std::fclose(f) != 0 || std::rename(part.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "make_prepared_banks: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
