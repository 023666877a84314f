/*
 * Copies audio out of a stored stereo block and asks the instrument for a new one only when that
 * block is used up, so mBlockPos carries the unread rest from one callback to the next. Gain ramps
 * are applied afterwards, over the whole device buffer. A finished fade-out sets mStopped, and
 * process() then writes zeros until reset() clears the flags.
 */
#include "core/framework/device_callback.h"

#include <algorithm>
#include <numeric>

namespace oblanto {

void DeviceCallback::reset() noexcept {
  // Marks the block as used up, so the first callback renders instead of playing these zeros.
  mBlockPos = kBlockFrames;
  for (auto& channel : mBlock) std::fill(std::begin(channel), std::end(channel), 0.0);
  mStopRequested.store(0, std::memory_order_relaxed);
  mStopped.store(0, std::memory_order_relaxed);
  mCallbacks.store(0, std::memory_order_release);
}

// For 480 frames the gcd is 32, giving 32; for 256 it is 64, giving 0.
int DeviceCallback::worstCaseFifoFrames(int deviceBufferFrames) noexcept {
  if (deviceBufferFrames <= 0) return 0;
  return kBlockFrames - std::gcd(deviceBufferFrames, kBlockFrames);
}

void DeviceCallback::renderNextBlock() noexcept {
  double* outs[kChannels] = {mBlock[0], mBlock[1]};
  mPlug.ProcessHostBlock(outs, kBlockFrames);
  mBlockPos = 0;
}

void DeviceCallback::process(double* const* outputs, int channels, int nFrames) noexcept {
  if (!outputs || channels <= 0 || nFrames <= 0) return;
  const int n = nFrames;
  if (mStopped.load(std::memory_order_relaxed)) {
    for (int c = 0; c < channels; ++c) {
      if (outputs[c]) std::fill(outputs[c], outputs[c] + n, 0.0);
    }
    return;
  }
  const bool first = mCallbacks.load(std::memory_order_relaxed) == 0;
  const bool stopping = mStopRequested.load(std::memory_order_acquire) != 0;
  // The instrument has no inputs, so there is no input buffer to fade.

  for (int i = 0; i < n;) {
    if (mBlockPos == kBlockFrames) renderNextBlock();
    // From a fresh start, a 100-frame buffer takes 64 frames, then 36, and leaves 28 for the next
    // callback.
    const int m = std::min(kBlockFrames - mBlockPos, n - i);
    for (int c = 0; c < channels; ++c) {
      if (!outputs[c]) continue;
      double* dst = outputs[c] + i;
      if (c < kChannels) {
        std::copy(mBlock[c] + mBlockPos, mBlock[c] + mBlockPos + m, dst);
      } else {
        std::fill(dst, dst + m, 0.0);
      }
    }
    mBlockPos += m;
    i += m;
  }

  // With n = 4 the fade-in gains are 0, 0.25, 0.5, 0.75 and the fade-out gains 0.75, 0.5, 0.25, 0;
  // one buffer can get both.
  if (first || stopping) {
    const double dn = static_cast<double>(n);
    for (int c = 0; c < channels; ++c) {
      double* out = outputs[c];
      if (!out) continue;
      for (int j = 0; j < n; ++j) {
        double g = 1.0;
        if (first) g *= static_cast<double>(j) / dn;
        if (stopping) g *= static_cast<double>(n - 1 - j) / dn;
        out[j] *= g;
      }
    }
  }
  if (stopping) mStopped.store(1, std::memory_order_release);
  mCallbacks.store(mCallbacks.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace oblanto
