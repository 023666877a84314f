#include "engine/strings/design/prepared_banks.h"

#include <cstring>
#include <type_traits>

namespace oblanto {

bool copyPreparedBank(StringBank& target, const float params[3], float fs) noexcept {
  static_assert(std::is_trivially_copyable_v<StringBank>);
  if (params[0] != 1.0f || params[1] != 1.0f || params[2] != 1.0f) return false;
  if (kPreparedBankWords * sizeof(uint32_t) != sizeof(StringBank)) return false;  // made for another layout
  for (int i = 0; i < kPreparedBankCount; ++i) {
    if (kPreparedBanks[i].sampleRate == fs) {
      std::memcpy(static_cast<void*>(&target), kPreparedBanks[i].words, sizeof(StringBank));
      return true;
    }
  }
  return false;
}

}  // namespace oblanto
