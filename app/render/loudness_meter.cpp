/*
 * Interleaves each block for libebur128, which accumulates the measurement in one state that the
 * two result methods query.
 */
#include "app/render/loudness_meter.h"

#include <algorithm>
#include <cmath>

namespace oblanto {

LoudnessMeter::~LoudnessMeter() {
  if (mState) ebur128_destroy(&mState);
}

bool LoudnessMeter::prepare(int sampleRate, int channels) {
  // Measuring again starts from a fresh state; if creating it fails, mState is null and add
  // ignores its frames.
  if (mState) ebur128_destroy(&mState);
  mChannels = channels;
  mState = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                        EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  return mState != nullptr;
}

void LoudnessMeter::add(const double* const* channels, int frames) {
  if (!mState || frames <= 0) return;
  mInterleaved.resize(static_cast<size_t>(frames) * static_cast<size_t>(mChannels));
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < mChannels; ++c) mInterleaved[static_cast<size_t>(f * mChannels + c)] = channels[c][f];
  ebur128_add_frames_double(mState, mInterleaved.data(), static_cast<size_t>(frames));
}

double LoudnessMeter::integratedLufs() const {
  double lufs = -HUGE_VAL;
  // No state, a failed query and a non-finite result all come back as the same -infinity.
  if (!mState || ebur128_loudness_global(mState, &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs)) return -INFINITY;
  return lufs;
}

double LoudnessMeter::truePeakDb() const {
  if (!mState) return -INFINITY;
  double peak = 0.0;
  // The loudest channel decides; a channel whose query fails is passed over.
  for (int c = 0; c < mChannels; ++c) {
    double p = 0.0;
    if (ebur128_true_peak(mState, static_cast<unsigned>(c), &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
  }
  // A peak of 0.5 gives about -6.02 dB; zero has no logarithm and is handled apart.
  return peak > 0.0 ? 20.0 * std::log10(peak) : -INFINITY;
}

}  // namespace oblanto
