#include "stability/prep_worker.h"

#include <algorithm>
#include <system_error>

namespace oblanto {

namespace {

template <int N>
bool sameParams(const float (&a)[N], const float* b) noexcept {
  for (int i = 0; i < N; ++i) {
    if (a[i] != b[i]) return false;  // exact float equality, as the bank tags are compared
  }
  return true;
}

template <int N>
void copyParams(float (&to)[N], const float* from) noexcept {
  std::copy(from, from + N, to);
}

double nowMs(Clock& clock) noexcept { return static_cast<double>(clock.nowNs()) / 1e6; }

void stringStep(PrepWorkerState& s, PrepWorkerHost& host, Clock& clock) noexcept {
  float ps[3];
  stringDesignParams(host.inharmonicity(), host.stringLength(), host.unisonWidth(), ps);

  if (sameParams(s.stringBankAppliedParams, ps)) {
    s.stringPending = 0;
    return;
  }
  if (!(s.stringPending != 0 && sameParams(s.stringPendingParams, ps))) {
    // New values: start the debounce clock.
    copyParams(s.stringPendingParams, ps);
    s.stringPending = 1;
    s.stringPendingSinceMs = nowMs(clock);
    return;
  }
  if (nowMs(clock) - s.stringPendingSinceMs < kPrepDebounceMs) return;

  const int adopted = host.stringBankAdopted();
  if (adopted != host.stringBankPublished()) return;  // the last publication is not taken yet

  const uint32_t generation = host.resetGeneration();
  if (ps[0] == 1.0f && ps[1] == 1.0f && ps[2] == 1.0f) {
    // Back at the defaults: voices take their models from the pre-warmed note-model cache.
    copyParams(s.stringBankAppliedParams, ps);
    host.publishStringBank(-1);
    return;
  }

  const int target = 1 - std::max(adopted, 0);
  const float fs = host.sampleRate();
  const int source = (adopted >= 0 && host.stringBankSampleRate(adopted) == fs) ? adopted : -1;
  host.buildStringBank(target, ps, fs, source);
  if (host.resetGeneration() == generation) {
    copyParams(s.stringBankAppliedParams, ps);
    host.publishStringBank(target);
  }
  // Otherwise a reset ran during the build: the bank stays unpublished and the applied
  // parameters stay as they were, so a later wake builds again.
}

void fusionStep(PrepWorkerState& s, PrepWorkerHost& host, Clock& clock) noexcept {
  float pf[4];
  fusionDesignParams(host.inharmonicity(), host.stringLength(), host.unisonWidth(), host.brightnessFactor(), pf);
  const bool unpublished = host.fusionBankPublished() < 0;

  if (!unpublished && sameParams(s.fusionBankAppliedParams, pf)) {
    s.fusionPending = 0;
    return;
  }
  if (s.fusionPending != 0 && sameParams(s.fusionPendingParams, pf)) {
    if (!unpublished && nowMs(clock) - s.fusionPendingSinceMs < kPrepDebounceMs) return;
  } else {
    copyParams(s.fusionPendingParams, pf);
    s.fusionPending = 1;
    s.fusionPendingSinceMs = nowMs(clock);
    if (!unpublished) return;
  }

  // Build. Without a published bank voices play no fusion layer, so this does not wait.
  const int adopted = host.fusionBankAdopted();
  if (adopted != host.fusionBankPublished()) return;
  const uint32_t generation = host.resetGeneration();
  const int target = 1 - std::max(adopted, 0);
  host.buildFusionBank(target, pf, host.sampleRate());
  if (host.resetGeneration() == generation) {
    copyParams(s.fusionBankAppliedParams, pf);
    host.publishFusionBank(target);
  }
}

}  // namespace

void stringDesignParams(float inharmonicity, float stringLength, float unisonWidth, float out[3]) noexcept {
  const float L = stringLength;
  out[0] = inharmonicity / (L * L * L * L);
  out[1] = L;
  out[2] = unisonWidth;
}

void fusionDesignParams(float inharmonicity, float stringLength, float unisonWidth, float brightnessFactor,
                        float out[4]) noexcept {
  stringDesignParams(inharmonicity, stringLength, unisonWidth, out);
  const double c = (static_cast<double>(brightnessFactor) - 0.1) / 1.9;
  out[3] = static_cast<float>(std::clamp(c, 0.0, 1.0));
}

void prepWorkerWake(PrepWorkerState& state, PrepWorkerHost& host, Clock& clock) noexcept {
  stringStep(state, host, clock);
  fusionStep(state, host, clock);
}

bool PrepWorker::start(PrepWorkerHost& host, Clock& clock) noexcept {
  return thread_.start([this, &host, &clock] { run(host, clock); });
}

void PrepWorker::stop() noexcept { thread_.stop(); }

void PrepWorker::run(PrepWorkerHost& host, Clock& clock) noexcept {
  do {
    clock.sleepMs(kPrepWorkerSleepMs);
    prepWorkerWake(state_, host, clock);
  } while (!thread_.stopRequested());
}

}  // namespace oblanto
