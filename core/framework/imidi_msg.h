/*
 * Small value types for input events: a MIDI message whose type and channel share the status byte,
 * built by factories that mask each field to its width, and a key press with its modifiers.
 */
#pragma once

#include <cstdint>

namespace oblanto {

// A MIDI message: a sample offset within the block and the three bytes.
struct IMidiMsg {
  int32_t mOffset = 0;
  uint8_t mStatus = 0;
  uint8_t mData1 = 0;
  uint8_t mData2 = 0;

  IMidiMsg() = default;
  IMidiMsg(int32_t offset, uint8_t status, uint8_t data1, uint8_t data2)
      : mOffset(offset), mStatus(status), mData1(data1), mData2(data2) {}

  // The high nibble is the type and the low one the channel: 0x93 gives type 9, channel 3.
  int Type() const noexcept { return mStatus >> 4; }
  int Channel() const noexcept { return mStatus & 0x0F; }

  // Out-of-range arguments wrap instead of clamping: velocity 128 becomes 0, which MIDI treats as
  // a note-off.
  static IMidiMsg NoteOn(int note, int velocity, int channel = 0, int offset = 0) {
    return {offset, static_cast<uint8_t>(0x90 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F),
            static_cast<uint8_t>(velocity & 0x7F)};
  }
  static IMidiMsg NoteOff(int note, int channel = 0, int offset = 0) {
    return {offset, static_cast<uint8_t>(0x80 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F), 0};
  }
  static IMidiMsg ControlChange(int controller, int value, int channel = 0, int offset = 0) {
    return {offset, static_cast<uint8_t>(0xB0 | (channel & 0x0F)), static_cast<uint8_t>(controller & 0x7F),
            static_cast<uint8_t>(value & 0x7F)};
  }
};

// A computer-keyboard key; VK is the virtual-key code (84 is T).
struct IKeyPress {
  int VK = 0;
  bool shift = false, ctrl = false, alt = false;
  explicit IKeyPress(int vk = 0) : VK(vk) {}
};

inline constexpr int kVK_T = 84;

}  // namespace oblanto
