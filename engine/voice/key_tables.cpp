/*
 * Holds the fixed voicing numbers for each piano key and looks them up by MIDI note. The two gain
 * tables are linear factors that voice.cpp blends by velocity; the attack table is in dB, and
 * voice.cpp turns it into a gain or, at 99, starts no attack layer. Notes outside the keyboard get
 * the value of the nearest end key, so no lookup reads past a table.
 */
#include "engine/constants.h"
#include "engine/voice/voice.h"

// Per-key voicing tables of the 88 keys, A0 (21) to C8 (108).
namespace oblanto {
namespace {

// The index is the note less 21, so a row starts at 21, 33, 45 and so on. Note 60 has index 39:
// 1.0076 here and 1.0731 in the loud table, which at velocity 0.55 blend half and half to about
// 1.040, before the bass lift.
constexpr float kKeyGainSoft[kKeyCount] = {
    1.1255f, 1.1099f, 1.1095f, 1.1052f, 1.1033f, 1.1063f, 1.1089f, 1.1401f, 1.1691f, 1.1928f, 1.2159f, 1.2368f,  // 21-32
    0.9671f, 0.9903f, 1.0184f, 1.0423f, 1.0736f, 1.0954f, 1.0887f, 1.0951f, 1.0998f, 1.1056f, 1.1142f, 1.1061f,  // 33-44
    0.9663f, 0.9731f, 1.0056f, 1.0239f, 1.044f,  1.0618f, 1.0751f, 1.0742f, 1.0506f, 1.034f,  1.032f,  1.0262f,  // 45-56
    1.0334f, 1.0299f, 0.9989f, 1.0076f, 0.9845f, 1.0004f, 1.0436f, 1.0622f, 1.1683f, 1.1822f, 1.2232f, 0.923f,   // 57-68
    0.9833f, 1.1064f, 1.0173f, 1.1412f, 1.3347f, 1.0389f, 1.1158f, 1.3893f, 1.937f,  2.1644f, 1.5433f, 2.2038f,  // 69-80
    1.5761f, 0.9836f, 0.7204f, 0.9057f, 1.356f,  0.9994f, 0.8345f, 0.8263f, 0.97f,   1.3634f, 2.4944f, 1.4563f,  // 81-92
    1.2448f, 1.287f,  1.4389f, 1.9268f, 2.8734f, 2.2901f, 1.5696f, 1.3329f, 1.3794f, 1.5163f, 1.5199f, 1.3604f,  // 93-104
    1.3046f, 1.3116f, 2.5162f, 1.0707f,                                                                          // 105-108
};

// Must keep the same key order as the soft table, since both are read with one index. Loud is not
// always the larger: note 68 has 0.923 soft and 0.8464 loud.
constexpr float kKeyGainLoud[kKeyCount] = {
    1.4207f, 1.3769f, 1.3498f, 1.3207f, 1.2959f, 1.2838f, 1.2691f, 1.2885f, 1.3083f, 1.3265f, 1.3398f, 1.3589f,  // 21-32
    1.0718f, 1.1051f, 1.1456f, 1.1786f, 1.2161f, 1.2436f, 1.2347f, 1.2355f, 1.2315f, 1.2295f, 1.2298f, 1.2194f,  // 33-44
    1.0672f, 1.0766f, 1.108f,  1.1249f, 1.1425f, 1.1572f, 1.1657f, 1.1641f, 1.1417f, 1.1243f, 1.1196f, 1.1095f,  // 45-56
    1.114f,  1.1077f, 1.0706f, 1.0731f, 1.0384f, 1.0461f, 1.0806f, 1.0867f, 1.1835f, 1.1812f, 1.1868f, 0.8464f,  // 57-68
    0.8786f, 0.9633f, 0.8686f, 0.9419f, 1.0556f, 0.8113f, 0.8283f, 0.9488f, 1.194f,  1.6623f, 0.8651f, 1.2198f,  // 69-80
    1.878f,  1.5389f, 0.9495f, 1.3855f, 2.6235f, 1.5554f, 1.0077f, 0.783f,  0.7001f, 0.7898f, 1.0879f, 2.2188f,  // 81-92
    1.3107f, 0.9816f, 0.8249f, 0.8322f, 1.1312f, 1.7721f, 2.6694f, 1.5974f, 1.0916f, 1.0831f, 1.405f,  1.6945f,  // 93-104
    1.4915f, 1.377f,  2.5608f, 1.267f,                                                                           // 105-108
};

// dB; 99 marks a key without an attack layer.
constexpr float kAttackLevelDb[kKeyCount] = {
    -19.7f, -19.7f, -19.6f, -19.5f, -19.0f, -18.5f, -17.9f, -17.3f, -16.8f, -16.5f, -15.9f, -15.1f,  // 21-32
    -14.3f, -13.6f, -12.6f, -11.7f, -10.4f, -9.1f,  -7.8f,  -6.9f,  -5.9f,  -5.5f,  -4.7f,  -3.9f,   // 33-44
    -3.1f,  -2.4f,  -1.8f,  -1.5f,  -1.2f,  -1.0f,  -0.6f,  -0.3f,  -0.1f,  0.0f,   0.2f,   0.3f,    // 45-56
    0.4f,   0.6f,   0.7f,   0.9f,   0.9f,   0.8f,   0.8f,   0.7f,   0.6f,   0.5f,   0.4f,   0.3f,    // 57-68
    0.2f,   0.2f,   0.3f,   0.4f,   0.6f,   0.7f,   0.5f,   0.4f,   -0.2f,  -0.8f,  -1.4f,  -1.5f,   // 69-80
    -1.2f,  1.1f,   3.7f,   6.5f,   10.5f,  14.2f,  16.3f,  17.9f,  18.0f,  18.0f,  18.0f,  18.0f,   // 81-92
    18.0f,  18.0f,  18.0f,  17.5f,  17.5f,  17.5f,  17.5f,  17.3f,  18.0f,  99.0f,  99.0f,  99.0f,   // 93-104
    99.0f,  99.0f,  99.0f,  99.0f,                                                                   // 105-108
};

// Clamps first, then subtracts, so the result stays within 0 to kKeyCount - 1: note 10 gives 0 and
// note 120 gives 87.
int keyIndex(int note) noexcept {
  const int k = note < kFirstKey ? kFirstKey : (note > kLastKey ? kLastKey : note);
  return k - kFirstKey;
}

}  // namespace

float keyGainSoft(int note) noexcept { return kKeyGainSoft[keyIndex(note)]; }

float keyGainLoud(int note) noexcept { return kKeyGainLoud[keyIndex(note)]; }

// The two early returns repeat the table's end values, so a change to either end entry needs the
// same change here. The 99 must stay exact, because the caller tests for a level below 99; keys
// from 102 up carry it.
float attackLevelDb(int note) noexcept {
  if (note < kFirstKey) return -19.7f;
  if (note > kLastKey) return 99.0f;
  return kAttackLevelDb[note - kFirstKey];
}

}  // namespace oblanto
