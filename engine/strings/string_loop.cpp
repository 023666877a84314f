#include "engine/strings/string_loop.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/dsp/math.h"
#include "engine/strings/loop_tuning.h"

namespace oblanto {
namespace {

// The longest rail any voice start can ask for at rate fs: note 0 at the lowest unison
// detune (−2 cents × the widest unison setting of 3) gives a loop of about fs/f samples,
// split in two rails. The string design may move the loop delay a little above fs/f, so a
// quarter is added on top, plus a few samples.
size_t longestRail(float fs) noexcept {
  if (!(fs > 0.0f)) return static_cast<size_t>(kRailReserve);
  const double f = noteFrequencyPrecise(0.0) * std::pow(2.0, -6.0 / 1200.0);
  const double loop = static_cast<double>(fs) / f;
  const double rail = std::ceil(loop * 0.5 * 1.25) + 16.0;
  return std::max(static_cast<size_t>(rail), static_cast<size_t>(kRailReserve));
}

}  // namespace

void StringLoop::prepare(float sampleRate, int /*maxBlockFrames*/) {
  // The room only grows, and the samples in use stay: a string sounding through a reset
  // rings on.
  const size_t room = longestRail(sampleRate);
  railA_.reserve(room);
  railB_.reserve(room);
}

void StringLoop::reset() noexcept {
  std::fill(std::begin(allpassState_), std::end(allpassState_), 0.0f);
  railAPos_ = railBPos_ = 0;
  lossState1_ = lossState2_ = 0.0f;
  dcIn_ = dcOut_ = 0.0f;
  silence();
}

void StringLoop::silence() noexcept {
  railA_.clearTo(0);
  railB_.clearTo(0);
  railALength_ = 0;
  railBLength_ = 0;
  allpassCount_ = 0;
  lossGain_ = 0.0f;
}

bool StringLoop::start(const StringLoopSetup& setup) noexcept {
  std::fill(std::begin(allpassState_), std::end(allpassState_), 0.0f);
  railAPos_ = railBPos_ = 0;
  lossState1_ = lossState2_ = 0.0f;
  dcIn_ = dcOut_ = 0.0f;
  if (setup.model == nullptr) {
    silence();
    return false;
  }
  const NoteModel& m = *setup.model;
  const float fs = setup.sampleRate;

  allpassCount_ = std::clamp(m.allpassCount, 0, kMaxAllpassSections);
  for (int j = 0; j < allpassCount_; ++j) allpass_[j] = m.allpass[j];
  // The brightness control scales the loss pole the loop was designed for: keep the
  // fundamental's decay and retune, so that it changes the tone, not the sustain or the pitch.
  const LoopLoss loss = brightnessLossFilter(m, clampf(setup.brightnessScale * m.lossPole, 0.0f, 0.999f), fs);
  brightnessPole_ = loss.pole;
  lossGain_ = loss.gain;
  const LoopRetune tuned = retuneForLossPole(m, brightnessPole_, fs);
  if (allpassCount_ > 0) allpass_[allpassCount_ - 1] = tuned.tuning;
  const int32_t delayA = tuned.loopDelay / 2;
  const int32_t delayB = tuned.loopDelay - delayA;
  railALength_ = delayA;
  railBLength_ = delayB;
  // The taps follow the live strike point, not the model's default ones.
  const float beta = setup.strikePosition;
  tapA_ = std::max(1, static_cast<int32_t>(std::lround(static_cast<float>(delayA) * beta)));
  tapB_ = std::max(1, static_cast<int32_t>(std::lround(static_cast<float>(delayB) * (1.0f - beta))));
  // The same quarter-of-the-period-loss pole the string design assumes for this decay.
  decayPole_ = decayPoleFor(m.f0, setup.decayTime, fs);

  // A loop longer than the room made at prepare cannot be played without allocating.
  if (!railA_.clearTo(static_cast<size_t>(std::max(0, delayA))) ||
      !railB_.clearTo(static_cast<size_t>(std::max(0, delayB)))) {
    silence();
    return false;
  }
  return true;
}

}  // namespace oblanto
