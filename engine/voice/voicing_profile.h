#pragma once

// The two voicings of the instrument. Row 0 is PAD, row 1 SOLO.
namespace oblanto {

struct VoicingProfile {
  float attackRef;       // ms of kAttack that give attackFactor 1
  float releaseRef;      // ms of kRelease that give releaseFactor 1
  float outputGain;
  float sustainDecay;    // initial releaseDecay
  float cutoffRef;       // Hz added to the cutoff offset
  float filterQ;
  float velocityCutoff;  // Hz added to the corner at full velocityCurve
  float registerCentre;
  float registerAmount;
  float registerWidth;
};

inline constexpr VoicingProfile kVoicingProfiles[2] = {
    {4.0f, 600.0f, 2.25f, 0.988f, 1900.0f, 0.75f, 450.0f, 0.0f, 0.0f, 1.0f},     // PAD
    {3.0f, 550.0f, 2.45f, 0.977f, 2600.0f, 0.85f, 500.0f, 62.0f, 0.4f, 10.0f},  // SOLO
};

inline const VoicingProfile& voicingProfile(int modeSolo) noexcept {
  return kVoicingProfiles[modeSolo != 0 ? 1 : 0];
}

}  // namespace oblanto
