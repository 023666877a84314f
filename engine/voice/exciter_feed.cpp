/*
 * Turns a slice of key exciter samples into the signal that enters a voice's strings: a one-pole
 * follower tracks the slice's slow offset and is subtracted, and the rest is scaled by the amount
 * and by a damper gain that glides between 0 and 1. The gain and the offset carry over from run to
 * run, so a note's runs must come in order, after start has set the coefficients for its rate.
 * processTogether gathers many feeds into SIMD lanes, steps them with the same arithmetic, and
 * writes each feed's state back.
 */
#include "engine/voice/exciter_feed.h"

#include <xsimd/xsimd.hpp>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "engine/constants.h"
#include "engine/dsp/one_pole.h"

namespace oblanto {

// The coefficients here are fixed numbers that hold until start derives them from the sample rate.
void ExciterFeed::reset() noexcept {
  damperOpen_ = 1.0f;
  damperOpenCoef_ = 0.002f;
  dc_ = 0.0f;
  dcCoef_ = 0.03f;
}

// Both followers begin settled, so a new note neither fades in through the damper nor inherits the
// previous note's offset.
void ExciterFeed::start(float fs) noexcept {
  damperOpen_ = 1.0f;
  dc_ = 0.0f;
  damperOpenCoef_ = followFactor(kDamperOpenSmoothingSeconds, fs);
  dcCoef_ = cornerFollowFactor(kExciterDcCornerHz, fs);
}

void ExciterFeed::process(const float* slice, bool lifted, float amount, float* injection, int frames) noexcept {
  // Without a slice the state stands still: neither the damper gain nor the offset moves until a
  // run brings samples again.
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
    // Both followers step before they are used. After reset, a first sample of 1 gives dc 0.03 and
    // exciter 0.97; with the damper down, the gain is already 0.998.
    damperOpen += (open - damperOpen) * damperOpenCoef;
    dc += (s - dc) * dcCoef;
    const float exciter = s - dc;
    injection[i] = amount * exciter * damperOpen;
  }
  damperOpen_ = damperOpen;
  dc_ = dc;
}

// Each job needs a feed of its own, because the state is read before the run and written back
// after it.
void ExciterFeed::processTogether(const ExciterFeedJob* jobs, int count, int frames) noexcept {
#if defined(__x86_64__)
  using B = xsimd::batch<float, xsimd::sse2>;  // the x86-64 baseline
#else
  using B = xsimd::batch<float>;
#endif
  constexpr int kN = static_cast<int>(B::size);
  constexpr int kLanes = 16;
  constexpr int kRegs = kLanes / kN;
  // The row buffers hold kVoiceChunkFrames frames, so a longer run goes through process one feed
  // at a time.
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
      // Skipped without taking a lane and with its state untouched, as in process.
      if (job.slice == nullptr) {
        for (int i = 0; i < frames; ++i) job.injection[i] = 0.0f;
        continue;
      }
      lane[used++] = next;
    }
    first = next;
    // Nothing gathered means the scan reached the end of the jobs, so the outer loop ends here
    // too.
    if (used == 0) continue;
    // The registers that hold a used lane; the spare lanes of the last run zeros.
    const int regs = (used + kN - 1) / kN;
    const int lanes = regs * kN;
    alignas(64) float in[kVoiceChunkFrames][kLanes];
    alignas(64) float out[kVoiceChunkFrames][kLanes];
    alignas(64) float open[kLanes] = {}, amount[kLanes] = {}, openCoef[kLanes] = {}, dcCoef[kLanes] = {};
    alignas(64) float damperOpen[kLanes] = {}, dc[kLanes] = {};
    const float* slices[kLanes];
    for (int l = 0; l < lanes; ++l) {
      if (l < used) {
        const ExciterFeedJob& job = jobs[lane[l]];
        const ExciterFeed& f = *job.feed;
        open[l] = job.lifted ? 1.0f : 0.0f;
        amount[l] = job.amount;
        openCoef[l] = f.damperOpenCoef_;
        dcCoef[l] = f.dcCoef_;
        damperOpen[l] = f.damperOpen_;
        dc[l] = f.dc_;
        slices[l] = job.slice;
      } else {
        slices[l] = nullptr;
      }
    }
    // The slices into the rows, four samples of four lanes at a time by 4x4 transposes.
    int full = 0;
#if defined(__x86_64__)
    // 30 frames give 28 here; the last 2 go through the plain loop below, which takes every frame
    // on other platforms, where full stays 0.
    full = frames / 4 * 4;
    for (int g = 0; g < lanes; g += 4) {
      for (int i0 = 0; i0 < full; i0 += 4) {
        // The slices may start at any address, hence the unaligned loads; the rows are aligned and
        // g moves in fours, so the stores can be aligned.
        __m128 r0 = slices[g] != nullptr ? _mm_loadu_ps(slices[g] + i0) : _mm_setzero_ps();
        __m128 r1 = slices[g + 1] != nullptr ? _mm_loadu_ps(slices[g + 1] + i0) : _mm_setzero_ps();
        __m128 r2 = slices[g + 2] != nullptr ? _mm_loadu_ps(slices[g + 2] + i0) : _mm_setzero_ps();
        __m128 r3 = slices[g + 3] != nullptr ? _mm_loadu_ps(slices[g + 3] + i0) : _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_store_ps(in[i0] + g, r0);
        _mm_store_ps(in[i0 + 1] + g, r1);
        _mm_store_ps(in[i0 + 2] + g, r2);
        _mm_store_ps(in[i0 + 3] + g, r3);
      }
    }
#endif
    for (int l = 0; l < lanes; ++l) {
      for (int i = full; i < frames; ++i) in[i][l] = slices[l] != nullptr ? slices[l][i] : 0.0f;
    }
    B d[kRegs], c[kRegs];
    for (int r = 0; r < regs; ++r) {
      d[r] = B::load_aligned(damperOpen + r * kN);
      c[r] = B::load_aligned(dc + r * kN);
    }
    for (int i = 0; i < frames; ++i) {
#pragma GCC unroll 4
      for (int r = 0; r < kRegs; ++r) {
        if (r >= regs) break;
        const int o = r * kN;
        const B s = B::load_aligned(in[i] + o);
        // The same order of steps and products as in process, which the matching samples depend
        // on.
        d[r] = d[r] + (B::load_aligned(open + o) - d[r]) * B::load_aligned(openCoef + o);
        c[r] = c[r] + (s - c[r]) * B::load_aligned(dcCoef + o);
        const B exciter = s - c[r];
        (B::load_aligned(amount + o) * exciter * d[r]).store_aligned(out[i] + o);
      }
    }
    for (int r = 0; r < regs; ++r) {
      d[r].store_aligned(damperOpen + r * kN);
      c[r].store_aligned(dc + r * kN);
    }
    // Stops at used, since lane[] is only filled that far.
    for (int l = 0; l < used; ++l) {
      const ExciterFeedJob& job = jobs[lane[l]];
      job.feed->damperOpen_ = damperOpen[l];
      job.feed->dc_ = dc[l];
    }
    // The rows out to the injections, by the same transposes.
#if defined(__x86_64__)
    for (int g = 0; g < used; g += 4) {
      for (int i0 = 0; i0 < full; i0 += 4) {
        __m128 r0 = _mm_load_ps(out[i0] + g);
        __m128 r1 = _mm_load_ps(out[i0 + 1] + g);
        __m128 r2 = _mm_load_ps(out[i0 + 2] + g);
        __m128 r3 = _mm_load_ps(out[i0 + 3] + g);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(jobs[lane[g]].injection + i0, r0);
        // The last group may be partly used: with 5 feeds, g = 4 has one real lane, and lane[5] to
        // lane[7] hold no valid job index.
        if (g + 1 < used) _mm_storeu_ps(jobs[lane[g + 1]].injection + i0, r1);
        if (g + 2 < used) _mm_storeu_ps(jobs[lane[g + 2]].injection + i0, r2);
        if (g + 3 < used) _mm_storeu_ps(jobs[lane[g + 3]].injection + i0, r3);
      }
    }
#endif
    for (int l = 0; l < used; ++l) {
      float* const injection = jobs[lane[l]].injection;
      for (int i = full; i < frames; ++i) injection[i] = out[i][l];
    }
  }
}

}  // namespace oblanto
