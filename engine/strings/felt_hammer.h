#pragma once

#include <cmath>

#include "engine/constants.h"
#include "engine/dsp/positive_pow.h"

namespace oblanto {

// The felt's contact with one string: how far it is compressed and how the hammer moves.
struct HammerContact {
  float compression = 0.0f;     // felt compression
  float velocity = 0.0f;        // hammer velocity towards the string
  float force = 0.0f;           // the felt's force at the last sub-step
  float maxCompression = 0.0f;  // the largest compression of the current contact
  float forceAtMax = 0.0f;      // the force at that compression
};

// The felt's constants for one strike.
struct FeltConstants {
  float mass = 1.0f;            // in per-sample units: grows with the rate
  float invMass = 1.0f;
  float stiffness = 1.0f;       // K
  float exponent = 1.0f;        // p
  float unloadExponent = 1.0f;  // 2.5·p: the felt relaxes along a steeper curve
};

// Eight sub-steps of 1/8 sample of the felt against a string that moves at vs at the strike
// point (held for the sample). The force is K·c^p while the felt is compressed further than
// ever in this contact, (c/cmax)^(2.5·p)·F(cmax) while it relaxes, and 0 once it is clear of
// the string; the force slows the hammer. Returns the sum of the sub-steps' forces.
inline float feltStrike(HammerContact& h, float vs, const FeltConstants& k) noexcept {
  float forceSum = 0.0f;
  for (int step = 0; step < 8; ++step) {
    const float vh = h.velocity;
    h.compression += (vh - (0.5f * h.force + vs)) * 0.125f;
    float f;
    if (h.compression <= 0.0f) {
      h.maxCompression = 0.0f;
      h.forceAtMax = 0.0f;
      f = 0.0f;
    } else if (h.compression >= h.maxCompression) {
      h.maxCompression = h.compression;
      f = positivePowFloat(h.compression, k.exponent) * k.stiffness;
      h.forceAtMax = f;
    } else if (h.maxCompression > 1e-12f) {
      f = positivePowFloat(h.compression / h.maxCompression, k.unloadExponent) * h.forceAtMax;
    } else {
      f = positivePowFloat(h.compression, k.exponent) * k.stiffness;
    }
    h.force = f;
    forceSum += f;
    if (f != 0.0f) h.velocity = vh - 0.125f * f * k.invMass;
  }
  return forceSum;
}

// The felt hammer of a voice: one hammer whose felt meets each string of the key, heavier and
// softer in the bass, stiffer (a lower exponent) in the treble. It runs in per-sample units:
// its mass grows with the rate, so the momentum, the contact time in seconds and the
// stiffness, and with them the note's level and tone, come out the same at every rate.
class FeltHammer {
 public:
  // At rest and off every string.
  void reset() noexcept;
  // A new strike of `note` (fundamental fundamentalHz) at strike position β at rate fs: the
  // felt's constants, and the hammer moving at `speed` towards string 0 and at 0.96·speed
  // towards the others.
  void start(int note, float fundamentalHz, float strikePosition, float speed, float fs) noexcept;
  // The hammer's velocity towards one string (a string met at 0 is never struck).
  void setVelocity(int string, float velocity) noexcept { contacts_[string].velocity = velocity; }
  // The process step: the felt against string i moving at vs (see feltStrike).
  float strike(int string, float vs) noexcept { return feltStrike(contacts_[string], vs, felt_); }

  float speed() const noexcept { return speed_; }
  const FeltConstants& felt() const noexcept { return felt_; }
  const HammerContact& contact(int string) const noexcept { return contacts_[string]; }
  HammerContact& contact(int string) noexcept { return contacts_[string]; }

 private:
  float speed_ = 0.0f;
  FeltConstants felt_;
  HammerContact contacts_[kStringsPerVoice];
};

}  // namespace oblanto
