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

// One kind of bank as the worker sees it.
template <int N>
struct BankSide {
  float (&pendingParams)[N];
  int32_t& pending;
  double& pendingSinceMs;
  bool (PrepWorkerHost::*current)(const float*) noexcept;
  int (PrepWorkerHost::*published)() noexcept;
  int (PrepWorkerHost::*adopted)() noexcept;
  void (PrepWorkerHost::*publish)(int) noexcept;
};

// The step both banks share. Nothing happens while the published bank is current for the
// values. New values start the 300 ms debounce; a bank is built once they have stood still
// that long, or at once when none is published. A build waits until the audio thread has
// adopted the last publication, goes into the slot that is not adopted, and is published
// only if no reset happened meanwhile (a reset replaces both banks itself).
template <int N, typename Build>
void bankStep(BankSide<N> side, const float (&p)[N], PrepWorkerHost& host, Clock& clock, Build build) noexcept {
  if ((host.*side.current)(p)) {
    side.pending = 0;
    return;
  }
  const bool unpublished = (host.*side.published)() < 0;
  if (side.pending != 0 && sameParams(side.pendingParams, p)) {
    if (!unpublished && nowMs(clock) - side.pendingSinceMs < kPrepDebounceMs) return;
  } else {
    // New values: start the debounce clock.
    copyParams(side.pendingParams, p);
    side.pending = 1;
    side.pendingSinceMs = nowMs(clock);
    if (!unpublished) return;
  }

  const int adopted = (host.*side.adopted)();
  if (adopted != (host.*side.published)()) return;  // the last publication is not taken yet
  const uint32_t generation = host.resetGeneration();
  const int target = 1 - std::max(adopted, 0);
  build(target, adopted);
  if (host.resetGeneration() == generation) (host.*side.publish)(target);
}

void stringStep(PrepWorkerState& s, PrepWorkerHost& host, Clock& clock) noexcept {
  float ps[3];
  stringDesignParams(host.inharmonicity(), host.stringLength(), host.unisonWidth(), ps);
  const BankSide<3> side{s.stringPendingParams, s.stringPending, s.stringPendingSinceMs,
                         &PrepWorkerHost::stringBankCurrent, &PrepWorkerHost::stringBankPublished,
                         &PrepWorkerHost::stringBankAdopted, &PrepWorkerHost::publishStringBank};
  bankStep(side, ps, host, clock, [&](int target, int adopted) {
    // The bank in use warm-starts the fits when it was built at the same rate.
    const float fs = host.sampleRate();
    const int source = (adopted >= 0 && host.stringBankSampleRate(adopted) == fs) ? adopted : -1;
    host.buildStringBank(target, ps, fs, source);
  });
}

void attackBankStep(PrepWorkerState& s, PrepWorkerHost& host, Clock& clock) noexcept {
  float pf[4];
  attackDesignParams(host.inharmonicity(), host.stringLength(), host.unisonWidth(), host.brightnessFactor(), pf);
  const BankSide<4> side{s.attackPendingParams, s.attackPending, s.attackPendingSinceMs,
                         &PrepWorkerHost::attackBankCurrent, &PrepWorkerHost::attackBankPublished,
                         &PrepWorkerHost::attackBankAdopted, &PrepWorkerHost::publishAttackBank};
  bankStep(side, pf, host, clock, [&](int target, int) { host.buildAttackBank(target, pf, host.sampleRate()); });
}

}  // namespace

void stringDesignParams(float inharmonicity, float stringLength, float unisonWidth, float out[3]) noexcept {
  const float L = stringLength;
  out[0] = inharmonicity / (L * L * L * L);
  out[1] = L;
  out[2] = unisonWidth;
}

void attackDesignParams(float inharmonicity, float stringLength, float unisonWidth, float brightnessFactor,
                        float out[4]) noexcept {
  stringDesignParams(inharmonicity, stringLength, unisonWidth, out);
  const double c = (static_cast<double>(brightnessFactor) - 0.1) / 1.9;
  out[3] = static_cast<float>(std::clamp(c, 0.0, 1.0));
}

void prepWorkerWake(PrepWorkerState& state, PrepWorkerHost& host, Clock& clock) noexcept {
  host.backgroundChores(clock.nowNs());
  stringStep(state, host, clock);
  attackBankStep(state, host, clock);
}

bool PrepWorker::start(PrepWorkerHost& host, Clock& clock) noexcept {
  return thread_.start([this, &host, &clock] { run(host, clock); });
}

void PrepWorker::stop() noexcept { thread_.stop(); }

void PrepWorker::run(PrepWorkerHost& host, Clock& clock) noexcept {
  do {
    clock.sleepMs(kPrepWorkerSleepMs);
    try {
      const std::lock_guard<std::mutex> hold(wakeMutex_);
      prepWorkerWake(state_, host, clock);
    } catch (const std::system_error&) {
      // The lock could not be taken: this wake is skipped, the next one tries again.
    }
  } while (!thread_.stopRequested());
}

}  // namespace oblanto
