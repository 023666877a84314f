#include "engine/bus/output_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "support/golden.h"

namespace oblanto {
namespace {

constexpr int kBlock = 64;

// Runs the bus over a whole stereo signal in 64-frame blocks, in place.
void runBus(OutputBus& rv, std::vector<float>& l, std::vector<float>& r) {
  const int n = static_cast<int>(l.size());
  for (int i = 0; i < n; i += kBlock) rv.processBus(l.data() + i, r.data() + i, std::min(kBlock, n - i));
}

// A bus at fs with pass-through EQ and the given wet setting, mix gains already at their targets.
std::unique_ptr<OutputBus> plainBus(float fs, float wetSetting) {
  auto rv = std::make_unique<OutputBus>();
  rv->setWet(wetSetting);
  rv->prepare(fs);
  return rv;
}

// A bus as the engine sets it up: prepared, limiter reset, voicing preset applied.
std::unique_ptr<OutputBus> presetBus(float fs, int row) {
  auto rv = std::make_unique<OutputBus>();
  rv->prepare(fs);
  rv->resetLimiter();
  rv->applyPreset(kBusPresets[row]);
  return rv;
}

double responseDb(const Biquad& s, double fs, double f) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
  const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z1 * z1;
  const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z1 * z1;
  return 20.0 * std::log10(std::abs(num / den));
}

uint32_t nextRandom(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

float uniform(uint32_t& s) { return static_cast<float>(nextRandom(s) & 0xFFFFFF) / 8388608.0f - 1.0f; }

struct LengthCase {
  float fs;
  size_t comb0, comb8, allpass0, allpass4;
  size_t combTotal, allpassTotal;
};

TEST(OutputBusTest, DelayLinesScaleWithTheRate) {
  const LengthCase cases[] = {
      {44100.0f, 1116, 1139, 556, 579, 22232, 3218},
      {48000.0f, 1214, 1237, 605, 628, 24172, 3492},
      {96000.0f, 2429, 2452, 1210, 1233, 48172, 6894},
  };
  for (const LengthCase& c : cases) {
    auto rv = plainBus(c.fs, 0.35f);
    size_t combTotal = 0, allpassTotal = 0;
    for (const ReverbComb& comb : rv->network.combs) combTotal += comb.buffer.size();
    for (const ReverbAllpass& ap : rv->network.allpasses) allpassTotal += ap.buffer.size();
    EXPECT_EQ(rv->network.combs[0].buffer.size(), c.comb0) << c.fs;
    EXPECT_EQ(rv->network.combs[8].buffer.size(), c.comb8) << c.fs;
    EXPECT_EQ(rv->network.allpasses[0].buffer.size(), c.allpass0) << c.fs;
    EXPECT_EQ(rv->network.allpasses[4].buffer.size(), c.allpass4) << c.fs;
    EXPECT_EQ(combTotal, c.combTotal) << c.fs;
    EXPECT_EQ(allpassTotal, c.allpassTotal) << c.fs;
  }
}

struct WetCase {
  float setting;
  float wet, dry, wet1, wet2;  // wet1/wet2 at width 1 (the unprepared default)
};

TEST(OutputBusTest, WetSettingGlidesTheMixGains) {
  const WetCase cases[] = {
      {0.0f, 0.0f, 2.0f, 0.0f, 0.0f},
      {0.35f, 1.05f, 1.3f, 1.05f, 0.0f},
      {1.0f, 3.0f, 0.0f, 3.0f, 0.0f},
      {1.7f, 3.0f, 0.0f, 3.0f, 0.0f},
      {-0.2f, 0.0f, 2.0f, 0.0f, 0.0f},
  };
  for (const WetCase& c : cases) {
    auto rv = plainBus(48000.0f, 0.5f);  // start from the middle so every case has to glide
    rv->setWet(c.setting);
    EXPECT_FLOAT_EQ(rv->network.wet, c.wet) << c.setting;
    EXPECT_FLOAT_EQ(rv->network.dryTarget, c.dry) << c.setting;
    std::vector<float> l(48000, 0.0f), r(48000, 0.0f);  // one second: 50 time constants
    runBus(*rv, l, r);
    // A float one-pole with a step of 1/960 stops moving once the remaining distance times
    // the step is below half a unit in the last place: about 6e-5 short of 2, 1.2e-4 of 3.
    EXPECT_NEAR(rv->network.wet1, c.wet1, 1.5e-4f) << c.setting;
    EXPECT_NEAR(rv->network.wet2, c.wet2, 1.5e-4f) << c.setting;
    EXPECT_NEAR(rv->network.dry, c.dry, 1.5e-4f) << c.setting;
    if (c.wet1 == 0.0f) {
      EXPECT_LT(rv->network.wet1, 1e-12f) << c.setting;  // towards 0 it settles
    }
  }
}

TEST(OutputBusTest, GlideHasATwentyMillisecondTimeConstant) {
  auto rv = plainBus(48000.0f, 0.0f);  // dry 2
  rv->setWet(1.0f);                    // dry target 0
  std::vector<float> l(960, 0.0f), r(960, 0.0f);  // 20 ms
  runBus(*rv, l, r);
  EXPECT_NEAR(rv->network.dry, 2.0f * std::exp(-1.0f), 1e-3f);
}

TEST(OutputBusTest, WetZeroPassesTwiceTheDryWithoutTail) {
  auto rv = plainBus(48000.0f, 0.0f);
  std::vector<float> l(24000, 0.0f), r(24000, 0.0f);
  l[0] = 0.2f;
  r[0] = -0.1f;
  runBus(*rv, l, r);
  EXPECT_FLOAT_EQ(l[kLimiterLookahead], 0.4f);
  EXPECT_FLOAT_EQ(r[kLimiterLookahead], -0.2f);
  float rest = 0.0f;
  for (size_t i = kLimiterLookahead + 1; i < l.size(); ++i) rest = std::max({rest, std::fabs(l[i]), std::fabs(r[i])});
  EXPECT_EQ(rest, 0.0f);
}

TEST(OutputBusTest, WetOneHasNoDirectSoundButATail) {
  auto rv = plainBus(48000.0f, 1.0f);
  std::vector<float> l(24000, 0.0f), r(24000, 0.0f);
  l[0] = r[0] = 0.2f;
  runBus(*rv, l, r);
  EXPECT_EQ(l[kLimiterLookahead], 0.0f);
  float tail = 0.0f;
  for (float v : l) tail = std::max(tail, std::fabs(v));
  EXPECT_GT(tail, 1e-4f);
}

TEST(OutputBusTest, FullScaleSampleLeavesTheLimiterAtTheCeiling) {
  for (float fs : {44100.0f, 48000.0f}) {
    auto rv = plainBus(fs, 0.5f);  // dry gain 1, and the wet side is silent for the first comb length
    ASSERT_FLOAT_EQ(rv->network.dry, 1.0f);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    l[0] = 1.0f;
    runBus(*rv, l, r);
    for (int i = 0; i < kLimiterLookahead; ++i) ASSERT_EQ(l[i], 0.0f) << i;
    EXPECT_NEAR(l[kLimiterLookahead], 0.966f, 1e-3f) << fs;
    EXPECT_LE(l[kLimiterLookahead], 0.966f * 1.001f) << fs;
  }
}

// Quiet passages broken by sudden loud bursts of noise, louder each time: the worst case for a
// limiter whose gain has to fall from rest within its look-ahead.
std::vector<float> burstyNoise(int n, uint32_t seed) {
  std::vector<float> x(static_cast<size_t>(n), 0.0f);
  uint32_t s = seed;
  for (int i = 0; i < n; ++i) {
    const int burst = i / 9600;  // 100 ms at 96 kHz, 200 ms at 48 kHz
    const bool loud = (i % 9600) < 4800;
    const float level = loud ? 1.0f + 1.5f * static_cast<float>(burst % 4) : 0.01f;
    x[static_cast<size_t>(i)] = level * uniform(s);
  }
  return x;
}

TEST(OutputBusTest, LoudNoiseStaysNearTheCeiling) {
  struct Case {
    float fs;
    float allowedOvershoot;  // fraction above the 0.966 ceiling
  };
  // The gain falls with a 0.4 ms time constant and has 144 samples to do it: 7.5 time
  // constants at 48 kHz but only 3.75 at 96 kHz, where about 2.3 % of a gain step is left
  // when the peak comes out. Measured on this input: 0.044 % (44.1 kHz), 0.018 % (48 kHz),
  // 1.0 % (96 kHz) above the ceiling.
  const Case cases[] = {{44100.0f, 0.001f}, {48000.0f, 0.001f}, {96000.0f, 0.02f}};
  for (const Case& c : cases) {
    auto rv = presetBus(c.fs, 0);
    std::vector<float> l = burstyNoise(96000, 0x1234567u);
    std::vector<float> r = burstyNoise(96000, 0x7654321u);
    runBus(*rv, l, r);
    float peak = 0.0f;
    for (size_t i = 0; i < l.size(); ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    if (gPrintGolden) std::printf("fs %.0f: peak %.6f (overshoot %.4f %%)\n", c.fs, peak, (peak / 0.966f - 1.0f) * 100.0f);
    EXPECT_LE(peak, 0.966f * (1.0f + c.allowedOvershoot)) << c.fs;
    EXPECT_GT(peak, 0.9f) << c.fs;  // it limits, it does not squash
    EXPECT_EQ(rv->compGain, 1.0f);  // ratio 1: the compressor never acts
  }
}

// Energy of the output in consecutive windows, in dB.
std::vector<double> windowEnergyDb(const std::vector<float>& l, const std::vector<float>& r, size_t start,
                                   size_t window) {
  std::vector<double> out;
  for (size_t w = start; w + window <= l.size(); w += window) {
    double e = 0.0;
    for (size_t i = w; i < w + window; ++i) e += double(l[i]) * l[i] + double(r[i]) * r[i];
    out.push_back(10.0 * std::log10(e / double(window) + 1e-30));
  }
  return out;
}

// Least-squares slope of y over equally spaced x.
double slope(const std::vector<double>& y, double dx) {
  const double n = static_cast<double>(y.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    const double x = static_cast<double>(i) * dx;
    sx += x;
    sy += y[i];
    sxx += x * x;
    sxy += x * y[i];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

TEST(OutputBusTest, ImpulseTailDecays) {
  // Expected: the low-frequency decay of a comb of mean length (1378 + 11.5)·48000/44100 =
  // 1512 samples whose loop gain is the feedback roomSize·0.28 + 0.7 (PAD 0.7504, SOLO
  // 0.7308): 60 dB / (20·log10(1/g)) loops of 31.5 ms.
  struct Case {
    int row;
    double expectedT60;  // seconds, measured from the tail between 100 ms and 700 ms
  };
  const Case cases[] = {{0, 0.758}, {1, 0.694}};
  const float fs = 48000.0f;
  for (const Case& c : cases) {
    auto rv = presetBus(fs, c.row);
    std::vector<float> l(48000, 0.0f), r(48000, 0.0f);
    l[0] = r[0] = 0.5f;
    runBus(*rv, l, r);
    const size_t window = 480;  // 10 ms
    std::vector<double> db = windowEnergyDb(l, r, 4800, window);
    db.resize(60);  // 100 .. 700 ms
    for (size_t i = 5; i < db.size(); i += 5) EXPECT_LT(db[i], db[i - 5]) << "window " << i;
    const double t60 = -60.0 / slope(db, 0.01);
    if (gPrintGolden) std::printf("preset %d: T60 %.3f s\n", c.row, t60);
    EXPECT_NEAR(t60, c.expectedT60, 0.05 * c.expectedT60) << c.row;
  }
}

struct EqCase {
  int row;
  int band;  // 0 low, 1 mid, 2 high
  double freq;
  double expectedDb;
  double tolerance;
};

TEST(OutputBusTest, PresetToneEqResponses) {
  const EqCase cases[] = {
      // PAD: +4.5 dB shelf at 160 Hz, +3 dB peak at 950 Hz, Butterworth low-pass at 3200 Hz.
      {0, 0, 10.0, 4.5, 0.02},   {0, 0, 160.0, 2.25, 0.02}, {0, 0, 12000.0, 0.0, 0.02},
      {0, 1, 950.0, 3.0, 0.01},  {0, 1, 20.0, 0.0, 0.02},   {0, 2, 3200.0, -3.01, 0.02},
      {0, 2, 100.0, 0.0, 0.01},  {0, 2, 10000.0, -22.33, 0.05},
      // SOLO: +1.5 dB shelf at 130 Hz, +2.5 dB peak at 1100 Hz, low-pass at 5200 Hz.
      {1, 0, 10.0, 1.5, 0.02},   {1, 0, 130.0, 0.75, 0.02}, {1, 1, 1100.0, 2.5, 0.01},
      {1, 2, 5200.0, -3.01, 0.02}, {1, 2, 3200.0, -0.53, 0.05}, {1, 2, 100.0, 0.0, 0.01},
  };
  const float fs = 48000.0f;
  for (const EqCase& c : cases) {
    auto rv = presetBus(fs, c.row);
    const Biquad* bands[3][2] = {{&rv->eqLowL, &rv->eqLowR}, {&rv->eqMidL, &rv->eqMidR}, {&rv->eqHighL, &rv->eqHighR}};
    const double dbL = responseDb(*bands[c.band][0], fs, c.freq);
    const double dbR = responseDb(*bands[c.band][1], fs, c.freq);
    if (gPrintGolden) std::printf("row %d band %d %.0f Hz: %.3f dB\n", c.row, c.band, c.freq, dbL);
    EXPECT_NEAR(dbL, c.expectedDb, c.tolerance) << "row " << c.row << " band " << c.band << " at " << c.freq;
    EXPECT_EQ(dbL, dbR);
  }
}

TEST(OutputBusTest, PresetSetsTheMixAndRoom) {
  auto pad = presetBus(48000.0f, 0);
  EXPECT_FLOAT_EQ(pad->network.wet, 0.9f);
  EXPECT_FLOAT_EQ(pad->network.dryTarget, 1.4f);
  EXPECT_FLOAT_EQ(pad->network.wet1Target, 0.9f * 0.9f);
  EXPECT_FLOAT_EQ(pad->network.wet2Target, 0.9f * 0.1f);
  EXPECT_FLOAT_EQ(pad->network.combs[5].feedback, 0.18f * 0.28f + 0.7f);
  EXPECT_FLOAT_EQ(pad->network.combs[12].damp1, 0.78f * 0.4f);
  EXPECT_FLOAT_EQ(pad->rightSmooth, 0.02f);
  auto solo = presetBus(48000.0f, 1);
  EXPECT_FLOAT_EQ(solo->network.wet1Target, 0.84f * 0.75f);
  EXPECT_FLOAT_EQ(solo->network.combs[0].feedback, 0.11f * 0.28f + 0.7f);
  EXPECT_EQ(solo->rightSmooth, 0.0f);
}

TEST(OutputBusTest, ClearMemoriesSilencesTheTail) {
  const float fs = 48000.0f;
  auto ringing = presetBus(fs, 0);
  auto cleared = presetBus(fs, 0);
  std::vector<float> l(9600, 0.0f), r(9600, 0.0f);
  l[0] = r[0] = 0.5f;
  std::vector<float> l2 = l, r2 = r;
  runBus(*ringing, l, r);
  runBus(*cleared, l2, r2);
  cleared->clearMemories();

  std::vector<float> a(4800, 0.0f), b(4800, 0.0f), c(4800, 0.0f), d(4800, 0.0f);
  runBus(*ringing, a, b);
  runBus(*cleared, c, d);
  // Skip the look-ahead line and the DC blockers' own short ring-out.
  float tailRinging = 0.0f, tailCleared = 0.0f;
  for (size_t i = 1440; i < a.size(); ++i) {
    tailRinging = std::max({tailRinging, std::fabs(a[i]), std::fabs(b[i])});
    tailCleared = std::max({tailCleared, std::fabs(c[i]), std::fabs(d[i])});
  }
  EXPECT_GT(tailRinging, 1e-3f);
  EXPECT_LT(tailCleared, 1e-7f);
}

// The bloom after a strummed note lifts the wet by 0.32 and fades with a 30 ms time constant
// (0.9993 per sample at 48 kHz) at every rate.
TEST(OutputBusTest, BloomLiftsTheWetAndFadesOut) {
  for (const float fs : {48000.0f, 96000.0f, 44100.0f}) {
    SCOPED_TRACE(fs);
    auto plain = plainBus(fs, 1.0f);  // wet only: the output is the network's alone
    auto bloomed = plainBus(fs, 1.0f);
    bloomed->network.bloom = 0.32f;
    const size_t n = static_cast<size_t>(fs * 0.25f);
    std::vector<float> l(n, 0.0f), r(n, 0.0f);
    l[0] = r[0] = 0.05f;  // quiet: the limiter stays at unity
    std::vector<float> l2 = l, r2 = r;
    runBus(*plain, l, r);
    runBus(*bloomed, l2, r2);
    for (double seconds : {2000.0 / 48000.0, 4000.0 / 48000.0, 6000.0 / 48000.0}) {
      const size_t i = static_cast<size_t>(std::lround(seconds * fs));
      ASSERT_GT(std::fabs(l[i]), 1e-6f);
      const double k = static_cast<double>(i) - kLimiterLookahead;  // samples of bloom decay before it
      EXPECT_NEAR(l2[i] / l[i], 1.0 + 0.32 * std::pow(0.9993, k * 48000.0 / fs), 1e-3) << i;
      EXPECT_NEAR(l2[i] / l[i], 1.0 + 0.32 * std::exp(-(k / fs) / 0.0298), 2e-3) << i;
    }
    EXPECT_EQ(bloomed->network.bloom, 0.0f);  // below 0.001 after about 172 ms
  }
}

// The PAD voicing's right-channel smear (0.85 of the sample and 0.15 of the one 1/48000 s
// before it) has the same response at every rate: at 48 kHz that of the two taps, a cut of
// 0.5 dB at 8 kHz.
TEST(OutputBusTest, TheRightChannelSmearSoundsTheSameAtEveryRate) {
  const double f = 8000.0;
  auto gainDb = [&](float fs) {
    RightChannelSmear smear;
    smear.prepare(fs);
    double in = 0.0, out = 0.0;
    const int n = static_cast<int>(fs * 0.1f);
    for (int i = 0; i < n; ++i) {
      const float x = static_cast<float>(std::sin(2.0 * M_PI * f * i / fs));
      const float y = smear.process(x);
      if (i > n / 2) {
        in += static_cast<double>(x) * x;
        out += static_cast<double>(y) * y;
      }
    }
    return 10.0 * std::log10(out / in);
  };
  const double w = 2.0 * M_PI * f / 48000.0;
  const double twoTaps = 20.0 * std::log10(std::abs(0.85 + 0.15 * std::polar(1.0, -w)));
  EXPECT_NEAR(gainDb(48000.0f), twoTaps, 0.01);
  for (const float fs : {96000.0f, 192000.0f, 384000.0f}) EXPECT_NEAR(gainDb(fs), twoTaps, 0.01) << fs;
  // Between two samples the interpolation loses a little more (the fixed previous sample
  // the smear took before was 0.11 dB off at 44.1 kHz).
  EXPECT_NEAR(gainDb(44100.0f), twoTaps, 0.06);
  EXPECT_NEAR(gainDb(88200.0f), twoTaps, 0.06);
}

// The bus one sample at a time, every stage in turn, as the plain description of it reads:
// the reference the block-wise bus must match to the bit.
void plainBusSample(OutputBus& b, float& left, float& right) {
  auto eq = [](Biquad& q, float x) {
    const float y = q.b0 * x + q.b1 * q.x1 + q.b2 * q.x2 - q.a1 * q.y1 - q.a2 * q.y2;
    q.x2 = q.x1;
    q.x1 = x;
    q.y2 = q.y1;
    q.y1 = y;
    return y;
  };
  const float l = eq(b.eqHighL, eq(b.eqMidL, eq(b.eqLowL, left)));
  const float r = eq(b.eqHighR, eq(b.eqMidR, eq(b.eqLowR, right)));
  const float p = std::fmax(std::fabs(l), std::fabs(r));
  float target = 1.0f, k = b.compRelease;
  if (p > b.compThreshold) {
    target = std::pow(10.0f, -(20.0f * std::log10(p / b.compThreshold) * (1.0f - 1.0f / b.compRatio)) / 20.0f);
    k = b.compAttack;
  }
  b.compGain = target + (b.compGain - target) * k;
  float L = b.compGain * l;
  float R = b.rightSmooth > 0.0f ? b.rightSmear.process(b.compGain * r) : b.compGain * r;

  ReverbNetwork& net = b.network;
  net.send1 += ((L + R) * 0.015f - net.send1) * net.sendCoef;
  net.send2 += (net.send1 - net.send2) * net.sendCoef;
  float side[2] = {0.0f, 0.0f};
  for (int c = 0; c < 16; ++c) {
    ReverbComb& comb = net.combs[c];
    const float o = comb.buffer[static_cast<size_t>(comb.pos)];
    comb.filterState = comb.damp1 * comb.filterState + comb.damp2 * o;
    if (std::fabs(comb.filterState) < 1e-20f) comb.filterState = 0.0f;
    comb.buffer[static_cast<size_t>(comb.pos)] = comb.filterState * comb.feedback + net.send2;
    comb.pos = (comb.pos + 1) % static_cast<int32_t>(comb.buffer.size());
    side[c / 8] += o;
  }
  for (int a = 0; a < 8; ++a) {
    ReverbAllpass& ap = net.allpasses[a];
    float& v = side[a / 4];
    const float o = ap.buffer[static_cast<size_t>(ap.pos)];
    ap.buffer[static_cast<size_t>(ap.pos)] = v + 0.5f * o;
    v = o - v;
    ap.pos = (ap.pos + 1) % static_cast<int32_t>(ap.buffer.size());
  }
  const float yA = side[0] - net.dcInA + net.dcCoef * net.dcOutA;
  net.dcInA = side[0];
  net.dcOutA = yA;
  const float yB = side[1] - net.dcInB + net.dcCoef * net.dcOutB;
  net.dcInB = side[1];
  net.dcOutB = yB;
  const float boost = 1.0f + net.bloom;
  net.bloom *= net.bloomDecay;
  if (net.bloom < 0.001f) net.bloom = 0.0f;
  net.wet1 += (net.wet1Target - net.wet1) * net.mixCoef;
  net.wet2 += (net.wet2Target - net.wet2) * net.mixCoef;
  net.dry += (net.dryTarget - net.dry) * net.mixCoef;
  L = boost * (net.wet1 * yA + net.wet2 * yB) + net.dry * L;
  R = boost * (net.wet1 * yB + net.wet2 * yA) + net.dry * R;

  const float q = std::fmax(std::fabs(L), std::fabs(R));
  if (q >= b.limEnvelope) {
    b.limHold = b.limHoldLength;
    b.limEnvelope = q;
  } else if (b.limHold > 0.0f) {
    b.limHold -= 1.0f;
  } else {
    b.limEnvelope += (q - b.limEnvelope) * b.limRelease;
  }
  const float limTarget = b.limEnvelope > b.limCeiling ? b.limCeiling / b.limEnvelope : 1.0f;
  b.limGain = limTarget + (b.limGain - limTarget) * (b.limGain > limTarget ? b.limAttack : b.limRelease);
  left = b.limDelayL[b.limDelayPos] * b.limGain;
  right = b.limDelayR[b.limDelayPos] * b.limGain;
  b.limDelayL[b.limDelayPos] = L;
  b.limDelayR[b.limDelayPos] = R;
  b.limDelayPos = (b.limDelayPos + 1) % kLimiterLookahead;
}

// However a host cuts the signal into blocks, and at rates where a delay line is shorter than
// the bus's own working chunk, the bus gives the same samples as the plain one-sample-at-a-time
// bus: both voicings (the PAD's smeared right channel), a working compressor, loud bursts into
// the limiter, a bloom, and a tail running on into silence.
TEST(OutputBusTest, BlockWiseBusMatchesThePlainOneToTheBit) {
  struct Case {
    float fs;
    int row;
    std::vector<int> blocks;  // block sizes, taken in turn
  };
  const Case cases[] = {
      {48000.0f, 0, {64}},
      {48000.0f, 1, {1, 17, 64, 200, 3}},
      {96000.0f, 0, {4096, 5}},
      {44100.0f, 1, {63, 65}},
      {22050.0f, 0, {128, 1, 2}},
      {8000.0f, 0, {64, 333}},  // shortest all-pass 40 samples
      {2000.0f, 1, {64, 7}},    // shortest comb 50 samples, shortest all-pass 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fs);
    SCOPED_TRACE(c.row);
    auto blockWise = presetBus(c.fs, c.row);
    auto plain = presetBus(c.fs, c.row);
    for (OutputBus* b : {blockWise.get(), plain.get()}) {
      b->compRatio = 4.0f;  // the presets' compressor is idle; make it work
      b->compThreshold = 0.3f;
      b->network.bloom = 0.32f;
    }
    const int n = static_cast<int>(c.fs * 0.6f);
    std::vector<float> l = burstyNoise(n, 0x2468ACEu), r = burstyNoise(n, 0x13579BDu);
    for (int i = n / 2; i < n; ++i) l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = 0.0f;
    std::vector<float> pl = l, pr = r;
    for (int i = 0, b = 0; i < n; ++b) {
      const int m = std::min(c.blocks[static_cast<size_t>(b) % c.blocks.size()], n - i);
      blockWise->processBus(l.data() + i, r.data() + i, m);
      i += m;
    }
    for (int i = 0; i < n; ++i) plainBusSample(*plain, pl[static_cast<size_t>(i)], pr[static_cast<size_t>(i)]);
    float tail = 0.0f;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(l[static_cast<size_t>(i)], pl[static_cast<size_t>(i)]) << i;
      ASSERT_EQ(r[static_cast<size_t>(i)], pr[static_cast<size_t>(i)]) << i;
      if (i > n * 3 / 4) tail = std::max(tail, std::fabs(l[static_cast<size_t>(i)]));
    }
    EXPECT_GT(tail, 1e-4f);  // the comparison reached into the reverb's tail
    EXPECT_EQ(blockWise->compGain, plain->compGain);
  }
}

TEST(OutputBusTest, ModeSwitchCleanStart) {
  auto rv = presetBus(48000.0f, 0);
  std::vector<float> l = burstyNoise(4800, 1u), r = burstyNoise(4800, 2u);
  runBus(*rv, l, r);
  ASSERT_LT(rv->limGain, 0.9f);
  rv->clearToneAndDynamics();
  rv->clearMemories();
  EXPECT_EQ(rv->limGain, 1.0f);
  EXPECT_EQ(rv->compGain, 1.0f);
  std::vector<float> z1(kLimiterLookahead, 0.0f), z2(kLimiterLookahead, 0.0f);
  rv->processBus(z1.data(), z2.data(), kLimiterLookahead);
  for (int i = 0; i < kLimiterLookahead; ++i) {
    ASSERT_EQ(z1[i], 0.0f) << i;
    ASSERT_EQ(z2[i], 0.0f) << i;
  }
}

}  // namespace
}  // namespace oblanto
