/*
 * Decides when a published bank no longer fits the parameters in force and the sample rate, and
 * replaces it. A stale bank is rebuilt in the slot that is not published, a release store of the
 * slot index publishes it, and adoption then points the voices' context at it and records the same
 * index. The published and adopted indices are thus the handshake between the building and the
 * rendering thread. Builds on the control thread hold the worker first, so that two threads do not
 * write the slots at once.
 */
#include <cmath>

#include "engine/attack/design/attack_design.h"
#include "engine/strings/design/string_bank_builder.h"
#include "engine/synth_engine.h"

// The bank exchange: which banks are current for the parameters in force, the builds that
// the control thread and the worker run, and the adoption of a published bank by the voices.
namespace oblanto {
namespace {

// There is no tolerance, so the parameters to check must come from the same derivation that tagged
// the bank; a value one rounding step away makes the bank stale.
bool sameParams(const float* a, const float* b, int n) noexcept {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;  // exact float equality, as the bank tags are compared
  }
  return true;
}

}  // namespace

void SynthEngine::stringDesignParamsInForce(float out[3]) const noexcept {
  stringDesignParams(inharmonicity.load(std::memory_order_relaxed), stringLength.load(std::memory_order_relaxed),
                     unisonWidth.load(std::memory_order_relaxed), out);
}

// The brightness enters here and not in the string parameters, so moving it makes the attack bank
// stale and leaves the string bank current.
void SynthEngine::attackDesignParamsInForce(float out[4]) const noexcept {
  attackDesignParams(inharmonicity.load(std::memory_order_relaxed), stringLength.load(std::memory_order_relaxed),
                     unisonWidth.load(std::memory_order_relaxed), brightnessFactor.load(std::memory_order_relaxed),
                     out);
}

bool SynthEngine::stringBankCurrentFor(const float ps[3]) const noexcept {
  const int32_t slot = stringBankPublished.load(std::memory_order_acquire);
  if (slot < 0 || slot > 1) return false;
  const StringBank& bank = stringBanks[slot];
  // The acquire load above makes the finished bank's tags visible together with its index. The
  // rate counts too: reset stores the new rate first, so a bank of the old rate is stale even when
  // the parameters have not moved.
  return bank.sampleRate == currentSampleRate() && sameParams(bank.designParams, ps, 3);
}

bool SynthEngine::attackBankCurrentFor(const float pf[4]) const noexcept {
  const int32_t slot = attackBankPublished.load(std::memory_order_acquire);
  if (slot < 0 || slot > 1) return false;
  const AttackBank& bank = attackBanks[slot];
  return bank.sampleRate == currentSampleRate() && sameParams(bank.designParams, pf, 4);
}

bool SynthEngine::banksInUse() const noexcept {
  const int32_t s = stringBankPublished.load(std::memory_order_acquire);
  const int32_t f = attackBankPublished.load(std::memory_order_acquire);
  // Without the sign checks, -1 published and -1 adopted would match and pass for a bank in use.
  return s >= 0 && f >= 0 && stringBankAdopted.load(std::memory_order_acquire) == s &&
         attackBankAdopted.load(std::memory_order_acquire) == f;
}

namespace {

// Whether a glide has reached its target within 0.01 dB (a zero target: within 1e-6).
bool glidedTo(float current, float target) noexcept {
  if (target == 0.0f) return std::fabs(current) <= 1e-6f;
  // The ratio is about 0.00115, so a target of 0.5 accepts roughly 0.49942 to 0.50058. A zero
  // target is handled above because it cannot be divided by.
  static const double ratio = std::pow(10.0, 0.01 / 20.0) - 1.0;
  return std::fabs(static_cast<double>(current) / target - 1.0) <= ratio;
}

}  // namespace

bool SynthEngine::settled() const noexcept {
  float ps[3];
  float pf[4];
  stringDesignParamsInForce(ps);
  attackDesignParamsInForce(pf);
  const ReverbNetwork& net = bus.network;
  // A negative pending wet means that no change waits. The cutoff must equal its target exactly,
  // while the gains need only be within the tolerance of glidedTo.
  return banksInUse() && stringBankCurrentFor(ps) && attackBankCurrentFor(pf) &&
         pendingWet_.load(std::memory_order_acquire) < 0.0f && modeFadeState == 0 && modeSwitchRequest.load(std::memory_order_acquire) == 0 &&
         cutoffCurrent == cutoffTarget.load(std::memory_order_relaxed) &&
         glidedTo(gainCurrent, gainTarget.load(std::memory_order_relaxed)) && glidedTo(net.dry, net.dryTarget) &&
         glidedTo(net.wet1, net.wet1Target) && glidedTo(net.wet2, net.wet2Target);
}

bool SynthEngine::banksCurrent() {
  // Holding the worker keeps it from publishing between the two checks, so the answer describes
  // both banks at one moment.
  const std::unique_lock<std::mutex> held = worker.holdBetweenWakes();
  float ps[3];
  float pf[4];
  stringDesignParamsInForce(ps);
  attackDesignParamsInForce(pf);
  return stringBankCurrentFor(ps) && attackBankCurrentFor(pf);
}

void SynthEngine::buildBanksNow() {
  const std::unique_lock<std::mutex> held = worker.holdBetweenWakes();
  makeBanksCurrentHeld();
  adoptPublishedBanksNow();
}

void SynthEngine::makeBanksCurrentHeld() {
  const float fs = currentSampleRate();
  float ps[3];
  stringDesignParamsInForce(ps);
  if (!stringBankCurrentFor(ps)) {
    // Into the slot that is not published; the published bank warm-starts the fits when it
    // was built at this rate, as the worker's builds do.
    const int32_t published = stringBankPublished.load(std::memory_order_relaxed);
    // Published 0 gives slot 1; published 1 or -1 gives slot 0.
    const int target = published == 0 ? 1 : 0;
    const int source = (published >= 0 && published <= 1 && stringBanks[published].sampleRate == fs) ? published : -1;
    // A stopped or failed build leaves the old index in place, so adoption stays with the previous
    // bank.
    if (buildStringBankSlot(target, ps, fs, source)) stringBankPublished.store(target, std::memory_order_release);
  }
  float pf[4];
  attackDesignParamsInForce(pf);
  if (!attackBankCurrentFor(pf)) {
    const int32_t published = attackBankPublished.load(std::memory_order_relaxed);
    const int target = published == 0 ? 1 : 0;
    if (buildAttackBankSlot(target, pf, fs)) attackBankPublished.store(target, std::memory_order_release);
  }
}

bool SynthEngine::buildStringBankSlot(int target, const float ps[3], float fs, int sourceSlot) noexcept {
  if (target < 0 || target > 1) return false;
  // A slot cannot warm-start from itself, since the build overwrites it.
  const StringBank* source = sourceSlot >= 0 && sourceSlot < 2 && sourceSlot != target ? &stringBanks[sourceSlot] : nullptr;
  // The generation is read once, here, and a later increment by reset stops the build. The build
  // that reset itself runs is not stopped by its own increment, which comes before this read.
  const BankBuildStop stop{&resetGeneration, resetGeneration.load(std::memory_order_acquire)};
  try {
    return oblanto::buildStringBank(stringBanks[target], ps, fs, source, stop);
  } catch (...) {
    return false;  // the builders allocate nothing; a failure leaves the slot unpublished
  }
}

bool SynthEngine::buildAttackBankSlot(int target, const float pf[4], float fs) noexcept {
  if (target < 0 || target > 1) return false;
  try {
    oblanto::buildAttackBank(attackBanks[target], pf, fs);
    return true;
  } catch (...) {
    return false;
  }
}

void SynthEngine::adoptStringBank(int32_t slot) noexcept {
  pool.context.stringBank = slot < 0 || slot > 1 ? nullptr : &stringBanks[slot];
  // The context pointer changes before the index is released, so a worker that reads the new index
  // knows that the context has left the other slot.
  stringBankAdopted.store(slot, std::memory_order_release);
}

void SynthEngine::adoptAttackBank(int32_t slot) noexcept {
  pool.context.attackBank = slot < 0 || slot > 1 ? nullptr : &attackBanks[slot];
  attackBankAdopted.store(slot, std::memory_order_release);
}

void SynthEngine::adoptBanks() noexcept {
  const int32_t stringPub = stringBankPublished.load(std::memory_order_acquire);
  // A relaxed load is enough for the adopted index: the audio thread wrote it itself, or the
  // control thread did while no block ran.
  if (stringPub != stringBankAdopted.load(std::memory_order_relaxed)) adoptStringBank(stringPub);
  const int32_t attackPub = attackBankPublished.load(std::memory_order_acquire);
  if (attackPub != attackBankAdopted.load(std::memory_order_relaxed)) adoptAttackBank(attackPub);
}

void SynthEngine::adoptPublishedBanksNow() noexcept {
  adoptStringBank(stringBankPublished.load(std::memory_order_acquire));
  adoptAttackBank(attackBankPublished.load(std::memory_order_acquire));
}

}  // namespace oblanto
