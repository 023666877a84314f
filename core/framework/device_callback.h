#pragma once

#include <atomic>
#include <cstdint>

#include "core/framework/iplug_app.h"

namespace oblanto {

// The standalone wrapper's audio-device callback: it feeds the instrument in framework
// blocks of 64 frames whatever the device's buffer length is, fades the first buffer after
// a stream opens in from silence, and fades out and then stays silent once a stop is
// requested, so that the stream can be stopped without a click.
//
// A device buffer that is not a multiple of 64 frames does not line up with the framework's
// blocks, so the callback keeps the last rendered block and plays it out across callbacks:
// the output is exactly the straight sequence of 64-frame blocks, delayed by nothing, and a
// buffer is only ever written within its n frames. Messages queued for the instrument are
// taken at the start of each block, so a buffer length that is not a multiple of 64 adds up
// to 64 - gcd(n, 64) frames of latency (worstCaseFifoFrames).
class DeviceCallback {
 public:
  static constexpr int kBlockFrames = 64;
  static constexpr int kChannels = 2;

  explicit DeviceCallback(IPlugAPP& plug) noexcept : mPlug(plug) {}
  DeviceCallback(const DeviceCallback&) = delete;
  DeviceCallback& operator=(const DeviceCallback&) = delete;

  // Main thread, no stream running: the next callback is the first of a new stream.
  void reset() noexcept;
  // Main thread: the next callback fades out; every later one writes silence.
  void requestStop() noexcept { mStopRequested.store(1, std::memory_order_release); }
  bool stopRequested() const noexcept { return mStopRequested.load(std::memory_order_acquire) != 0; }
  bool stopped() const noexcept { return mStopped.load(std::memory_order_acquire) != 0; }
  // Callbacks run since the last reset.
  uint64_t callbackCount() const noexcept { return mCallbacks.load(std::memory_order_acquire); }

  // Audio thread: fills outputs[0..channels-1], each nFrames long. The instrument's two
  // outputs go to the first two channels; any further channel is silent.
  void process(double* const* outputs, int channels, int nFrames) noexcept;

  // The largest number of frames a message waits in the carried-over block.
  static int worstCaseFifoFrames(int deviceBufferFrames) noexcept;

 private:
  void renderNextBlock() noexcept;

  IPlugAPP& mPlug;
  // Audio thread only: the current framework block and how much of it has been played
  // (the frame phase; kBlockFrames when a new block is due).
  double mBlock[kChannels][kBlockFrames] = {};
  int mBlockPos = kBlockFrames;
  // Written by the main thread, read by the audio thread.
  std::atomic<uint8_t> mStopRequested{0};
  // Written by the audio thread, read by the main thread.
  std::atomic<uint8_t> mStopped{0};
  std::atomic<uint64_t> mCallbacks{0};
};

}  // namespace oblanto
