#include "engine/voice/exciter_feed.h"

#include <xsimd/xsimd.hpp>

#include "engine/constants.h"
#include "engine/dsp/one_pole.h"

namespace oblanto {

void ExciterFeed::reset() noexcept {
  damperOpen_ = 1.0f;
  damperOpenCoef_ = 0.002f;
  dc_ = 0.0f;
  dcCoef_ = 0.03f;
}

void ExciterFeed::start(float fs) noexcept {
  damperOpen_ = 1.0f;
  dc_ = 0.0f;
  damperOpenCoef_ = followFactor(kDamperOpenSmoothingSeconds, fs);
  dcCoef_ = cornerFollowFactor(kExciterDcCornerHz, fs);
}

void ExciterFeed::process(const float* slice, bool lifted, float amount, float* injection, int frames) noexcept {
  if (slice == nullptr) {
    for (int i = 0; i < frames; ++i) injection[i] = 0.0f;
    return;
  }
  const float open = lifted ? 1.0f : 0.0f;
  // The state in locals: the stores into injection[] would otherwise make the compiler reload
  // it every sample.
  float damperOpen = damperOpen_, dc = dc_;
  const float damperOpenCoef = damperOpenCoef_, dcCoef = dcCoef_;
  for (int i = 0; i < frames; ++i) {
    const float s = slice[i];
    damperOpen += (open - damperOpen) * damperOpenCoef;
    dc += (s - dc) * dcCoef;
    const float exciter = s - dc;
    injection[i] = amount * exciter * damperOpen;
  }
  damperOpen_ = damperOpen;
  dc_ = dc;
}

void ExciterFeed::processTogether(const ExciterFeedJob* jobs, int count, int frames) noexcept {
#if defined(__x86_64__)
  using B = xsimd::batch<float, xsimd::sse2>;  // the x86-64 baseline
#else
  using B = xsimd::batch<float>;
#endif
  constexpr int kN = static_cast<int>(B::size);
  constexpr int kLanes = 16;
  constexpr int kRegs = kLanes / kN;
  if (frames > kVoiceChunkFrames) {
    for (int j = 0; j < count; ++j) jobs[j].feed->process(jobs[j].slice, jobs[j].lifted, jobs[j].amount, jobs[j].injection, frames);
    return;
  }
  // The feeds with a slice, sixteen at a time, one to a lane; spare lanes run zeros.
  int lane[kLanes];
  for (int first = 0; first < count;) {
    int used = 0;
    int next = first;
    for (; next < count && used < kLanes; ++next) {
      const ExciterFeedJob& job = jobs[next];
      if (job.slice == nullptr) {
        for (int i = 0; i < frames; ++i) job.injection[i] = 0.0f;
        continue;
      }
      lane[used++] = next;
    }
    first = next;
    if (used == 0) continue;
    alignas(64) float in[kVoiceChunkFrames][kLanes];
    alignas(64) float out[kVoiceChunkFrames][kLanes];
    alignas(64) float open[kLanes] = {}, amount[kLanes] = {}, openCoef[kLanes] = {}, dcCoef[kLanes] = {};
    alignas(64) float damperOpen[kLanes] = {}, dc[kLanes] = {};
    for (int l = 0; l < kLanes; ++l) {
      if (l < used) {
        const ExciterFeedJob& job = jobs[lane[l]];
        const ExciterFeed& f = *job.feed;
        open[l] = job.lifted ? 1.0f : 0.0f;
        amount[l] = job.amount;
        openCoef[l] = f.damperOpenCoef_;
        dcCoef[l] = f.dcCoef_;
        damperOpen[l] = f.damperOpen_;
        dc[l] = f.dc_;
        for (int i = 0; i < frames; ++i) in[i][l] = job.slice[i];
      } else {
        for (int i = 0; i < frames; ++i) in[i][l] = 0.0f;
      }
    }
    B d[kRegs], c[kRegs];
    for (int r = 0; r < kRegs; ++r) {
      d[r] = B::load_aligned(damperOpen + r * kN);
      c[r] = B::load_aligned(dc + r * kN);
    }
    for (int i = 0; i < frames; ++i) {
#pragma GCC unroll 4
      for (int r = 0; r < kRegs; ++r) {
        const int o = r * kN;
        const B s = B::load_aligned(in[i] + o);
        d[r] = d[r] + (B::load_aligned(open + o) - d[r]) * B::load_aligned(openCoef + o);
        c[r] = c[r] + (s - c[r]) * B::load_aligned(dcCoef + o);
        const B exciter = s - c[r];
        (B::load_aligned(amount + o) * exciter * d[r]).store_aligned(out[i] + o);
      }
    }
    for (int r = 0; r < kRegs; ++r) {
      d[r].store_aligned(damperOpen + r * kN);
      c[r].store_aligned(dc + r * kN);
    }
    for (int l = 0; l < used; ++l) {
      const ExciterFeedJob& job = jobs[lane[l]];
      job.feed->damperOpen_ = damperOpen[l];
      job.feed->dc_ = dc[l];
      for (int i = 0; i < frames; ++i) job.injection[i] = out[i][l];
    }
  }
}

}  // namespace oblanto
