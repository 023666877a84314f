#pragma once

#include <cstdint>

#include "core/param_table.h"

// The LV2 plug-in's identity, port layout and fixed sizes, shared by the wrapper and by the
// generator of its Turtle description, so the two can never disagree.
namespace oblanto::lv2 {

inline constexpr const char* kPluginUri = "urn:oblanto:miravelle";
inline constexpr const char* kPresetUriPrefix = "urn:oblanto:miravelle:preset:";
inline constexpr const char* kBundleName = "oblanto-miravelle.lv2";
inline constexpr const char* kBinaryName = "oblanto-miravelle.so";

// Port indices: the MIDI input, the two outputs, one control input per parameter (port
// kFirstParamPort + parameter index), the latency report and the host's free-wheeling flag.
inline constexpr uint32_t kPortMidiIn = 0;
inline constexpr uint32_t kPortOutLeft = 1;
inline constexpr uint32_t kPortOutRight = 2;
inline constexpr uint32_t kFirstParamPort = 3;
inline constexpr uint32_t kPortLatency = kFirstParamPort + static_cast<uint32_t>(kNumParams);  // 16
inline constexpr uint32_t kPortFreewheel = kPortLatency + 1;                                   // 17
inline constexpr uint32_t kPortCount = kPortFreewheel + 1;

inline constexpr const char* kMidiInSymbol = "midi_in";
inline constexpr const char* kOutLeftSymbol = "out_l";
inline constexpr const char* kOutRightSymbol = "out_r";
inline constexpr const char* kLatencySymbol = "latency";
inline constexpr const char* kFreewheelSymbol = "freewheel";

// The engine always renders in blocks of this many frames on a fixed grid, whatever the host's
// run lengths; the outputs are carried through a FIFO of one such block, which is the latency
// the wrapper adds to the limiter's look-ahead.
inline constexpr int kGridFrames = 64;
inline constexpr int kWrapperLatency = kGridFrames;

// MIDI messages waiting for the grid block they fall in (new ones are dropped when full: a
// quarter of a second of messages at 32 per millisecond).
inline constexpr int kMidiQueueCapacity = 8192;

// Silent settle blocks rendered at activate at most (about 130 are needed: the tone filter
// glides for some 170 ms after a reset).
inline constexpr int kMaxSettleBlocks = 4096;

}  // namespace oblanto::lv2
