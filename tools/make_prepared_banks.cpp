// Writes the string banks of the default string controls (inharmonicity, string length and
// unison width at 100 %) and the attack-layer banks of the default controls for the common
// sample rates as a C++ source file, compiled into the engine: a reset at one of those rates
// copies its banks instead of running about 230 string designs (0.4 s) and 200-odd attack-loop
// designs (15 ms). Run by the build; the banks come from the same design code as the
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

#include "engine/attack/design/attack_design.h"
#include "engine/strings/design/string_bank_builder.h"

namespace oblanto {
// The generator designs the banks: it has none prepared yet.
bool copyPreparedBank(StringBank&, const float[3], float) noexcept { return false; }
bool copyPreparedAttackBank(AttackBank&, const float[4], float) noexcept { return false; }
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
  // The attack-layer banks of the default controls (brightness 0.4), their zero runs left out.
  static_assert(sizeof(oblanto::AttackBank) % sizeof(uint32_t) == 0);
  constexpr size_t kAttackWords = sizeof(oblanto::AttackBank) / sizeof(uint32_t);
  const float attackParams[4] = {1.0f, 1.0f, 1.0f, 0.4f};
  std::vector<size_t> packedSizes;
  for (size_t r = 0; r < rates.size(); ++r) {
    auto bank = std::make_unique<oblanto::AttackBank>();
    std::memset(static_cast<void*>(bank.get()), 0, sizeof(oblanto::AttackBank));  // no stray padding bytes
    oblanto::designAttackBank(*bank, attackParams, rates[r]);
    std::vector<uint32_t> words(kAttackWords);
    std::memcpy(words.data(), bank.get(), sizeof(oblanto::AttackBank));
    std::vector<uint32_t> packed;
    for (size_t w = 0; w < kAttackWords;) {
      size_t zeros = 0;
      while (w + zeros < kAttackWords && words[w + zeros] == 0) ++zeros;
      size_t literals = 0;
      while (w + zeros + literals < kAttackWords && words[w + zeros + literals] != 0) ++literals;
      packed.push_back(static_cast<uint32_t>(zeros));
      packed.push_back(static_cast<uint32_t>(literals));
      packed.insert(packed.end(), words.begin() + static_cast<long>(w + zeros),
                    words.begin() + static_cast<long>(w + zeros + literals));
      w += zeros + literals;
    }
    packedSizes.push_back(packed.size());
    std::fprintf(f, "const uint32_t kAttackBank%zu[%zu] = {\n", r, packed.size());
    for (size_t w = 0; w < packed.size(); ++w) std::fprintf(f, "0x%x,%s", packed[w], (w % 8 == 7) ? "\n" : "");
    std::fprintf(f, "};\n\n");
  }
  std::fprintf(f, "}  // namespace\n\nconst PreparedBank kPreparedBanks[] = {\n");
  for (size_t i = 0; i < rates.size(); ++i) std::fprintf(f, "    {%.1ff, kBank%zu},\n", rates[i], i);
  std::fprintf(f, "};\nconst int kPreparedBankCount = %zu;\nconst size_t kPreparedBankWords = %zu;\n\n",
               rates.size(), kWords);
  std::fprintf(f, "const PreparedAttackBank kPreparedAttackBanks[] = {\n");
  for (size_t i = 0; i < rates.size(); ++i) {
    std::fprintf(f, "    {%.1ff, {%af, %af, %af, %af}, kAttackBank%zu, %zu},\n", rates[i], attackParams[0], attackParams[1],
                 attackParams[2], attackParams[3], i, packedSizes[i]);
  }
  std::fprintf(f, "};\nconst int kPreparedAttackBankCount = %zu;\nconst size_t kPreparedAttackBankWords = %zu;\n\n",
               rates.size(), kAttackWords);
  std::fprintf(f, "}  // namespace oblanto\n");
  if (std::fclose(f) != 0 || std::rename(part.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "make_prepared_banks: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
