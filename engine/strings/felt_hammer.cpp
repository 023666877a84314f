#include "engine/strings/felt_hammer.h"

#include <algorithm>

namespace oblanto {

void FeltHammer::reset() noexcept {
  speed_ = 0.0f;
  for (HammerContact& c : contacts_) c = HammerContact{};
}

void FeltHammer::start(int note, float fundamentalHz, float strikePosition, float speed, float fs) noexcept {
  speed_ = speed;
  for (int i = 0; i < kStringsPerVoice; ++i) {
    contacts_[i] = HammerContact{};
    contacts_[i].velocity = i == 0 ? speed : 0.96f * speed;
  }
  // Mass from about 93 (A0) to 200 (C8) in 48 kHz units, scaled to the rate; exponent from
  // 3.5 in the bass down to 2.2 from A4 up.
  const float n = static_cast<float>(note);
  const float beta = strikePosition;
  felt_.mass = ((n - 21.0f) * 320.0f / 87.0f + 280.0f) / 3.0f * (fs / kReferenceRate);
  felt_.invMass = 1.0f / felt_.mass;
  felt_.exponent = std::clamp((69.0f - n) * 1.3f / 48.0f + 2.2f, 2.2f, 3.5f);
  felt_.unloadExponent = 2.5f * felt_.exponent;
  // K = (p + 1)·m / (2·X^(p+1)) is the stiffness at which a hammer of mass m arriving at unit
  // speed stops at compression X: its kinetic energy m/2 is then the felt's stored energy
  // K·X^(p+1)/(p + 1). X = √(p(p + 1)·m·(fs/f0)·β(1 − β)/32) grows with the period and with
  // the strike point's distance from the string's ends.
  const float p = felt_.exponent;
  const float mass = felt_.mass;
  const float xc = std::sqrt(p * (p + 1.0f) * mass * (fs / fundamentalHz) * beta * (1.0f - beta) / 32.0f);
  felt_.stiffness = (p + 1.0f) * mass / (2.0f * std::pow(xc, p + 1.0f));
}

}  // namespace oblanto
