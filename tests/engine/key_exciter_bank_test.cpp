#include "engine/noise/key_exciter_bank.h"

#include <gtest/gtest.h>

#include "engine/strings/string_lanes.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace oblanto {
namespace {

std::unique_ptr<KeyExciterBank> makeBank(double fs) {
  auto bank = std::make_unique<KeyExciterBank>();
  bank->prepare(fs);
  return bank;
}

// Holds the exciter's modulation at exactly 1 and turns its smoothing off, so that its output
// is the bare pulse plus the two echo reads.
void exposePulseAndEchoes(KeyExciter& k) {
  k.noiseStep = 0.0;
  k.noisePhase = 0.0;
  k.noisePrev = k.noiseNext = 1.0f;
  k.modGain = 1.0f;
  k.modR = k.modA1 = k.modA2 = 0.0f;
  k.coefDirect = k.coefEcho1 = k.coefEcho2 = 1.0f;
}

std::vector<float> render(KeyExciterBank& bank, int note, int n) {
  std::vector<float> out(static_cast<size_t>(n), 123.0f);
  for (int i = 0; i < n; i += 64) bank.renderExciter(note, out.data() + i, std::min(64, n - i));
  return out;
}

// Start and end (exclusive) of every stretch where the signal is above the threshold.
std::vector<std::pair<int, int>> runsAbove(const std::vector<float>& x, float threshold) {
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int i = 0; i < static_cast<int>(x.size()); ++i) {
    const bool on = x[static_cast<size_t>(i)] > threshold;
    if (on && start < 0) start = i;
    if (!on && start >= 0) {
      runs.emplace_back(start, i);
      start = -1;
    }
  }
  if (start >= 0) runs.emplace_back(start, static_cast<int>(x.size()));
  return runs;
}

struct TimingCase {
  double fs;
  int pulse;  // samples
  int echo;   // samples between pulse and first echo, and between the echoes
  size_t ring;
};

TEST(KeyExciterBankTest, PulseAndEchoTiming) {
  const TimingCase cases[] = {
      {44100.0, 132, 2205, 4096},
      {48000.0, 144, 2400, 4096},
      {96000.0, 288, 4800, 8192},
      {8000.0, 24, 400, 512},
  };
  for (const TimingCase& c : cases) {
    auto bank = makeBank(c.fs);
    KeyExciter& k = bank->exciters[60 - kFirstKey];
    EXPECT_EQ(k.echo1.data.size(), c.ring) << c.fs;
    EXPECT_EQ(k.echo2.data.size(), c.ring) << c.fs;
    exposePulseAndEchoes(k);
    bank->noteOn(60, 1.0f);
    const std::vector<float> out = render(*bank, 60, 3 * c.echo + c.pulse);
    const std::vector<std::pair<int, int>> expected = {
        {0, c.pulse}, {c.echo, c.echo + c.pulse}, {2 * c.echo, 2 * c.echo + c.pulse}};
    EXPECT_EQ(runsAbove(out, 0.5f), expected) << c.fs;
    EXPECT_FLOAT_EQ(out[static_cast<size_t>(c.echo + 1)], 1.0f) << c.fs;
    EXPECT_FLOAT_EQ(out[static_cast<size_t>(2 * c.echo + 1)], 1.0f) << c.fs;
  }
}

TEST(KeyExciterBankTest, NoteOffCutsThePulseButNotItsEchoes) {
  auto bank = makeBank(44100.0);
  exposePulseAndEchoes(bank->exciters[64 - kFirstKey]);
  bank->noteOn(64, 1.0f);
  std::vector<float> out = render(*bank, 64, 50);
  bank->noteOff(64);
  const std::vector<float> rest = render(*bank, 64, 4600);
  out.insert(out.end(), rest.begin(), rest.end());
  const std::vector<std::pair<int, int>> expected = {{0, 50}, {2205, 2255}, {4410, 4460}};
  EXPECT_EQ(runsAbove(out, 0.5f), expected);

  // allOff does the same for every key.
  auto all = makeBank(44100.0);
  for (int note : {21, 60, 108}) {
    exposePulseAndEchoes(all->exciters[note - kFirstKey]);
    all->noteOn(note, 0.8f);
    render(*all, note, 10);
  }
  all->allOff();
  for (int note : {21, 60, 108}) {
    const std::vector<float> after = render(*all, note, 2300);
    const std::vector<std::pair<int, int>> cut = {{2195, 2205}};
    EXPECT_EQ(runsAbove(after, 0.3f), cut) << note;
  }
}

TEST(KeyExciterBankTest, VelocityToPulseLevel) {
  const std::pair<float, float> cases[] = {
      {0.0f, 1.0f / 127.0f}, {-1.0f, 1.0f / 127.0f}, {NAN, 1.0f / 127.0f}, {0.5f, 64.0f / 127.0f},
      {1.0f, 1.0f},          {3.0f, 1.0f},           {0.004f, 1.0f / 127.0f}, {0.1f, 13.0f / 127.0f},
  };
  for (const auto& [x, level] : cases) {
    auto bank = makeBank(44100.0);
    bank->noteOn(60, x);
    EXPECT_FLOAT_EQ(bank->exciters[60 - kFirstKey].exciteLevel, level) << x;
    EXPECT_EQ(bank->exciters[60 - kFirstKey].exciteCountdown, 132) << x;
  }
}

TEST(KeyExciterBankTest, KeysOutsideTheRangeAreIgnored) {
  auto bank = makeBank(44100.0);
  for (int note : {20, 109, -5, 200}) {
    bank->noteOn(note, 1.0f);
    bank->noteOff(note);
    const std::vector<float> out = render(*bank, note, 256);
    for (float v : out) ASSERT_EQ(v, 0.0f) << note;
  }
  for (int i = 0; i < kKeyCount; ++i) {
    const KeyExciter& k = bank->exciters[i];
    EXPECT_EQ(k.exciteCountdown, 0) << kFirstKey + i;
    EXPECT_EQ(k.exciteLevel, 0.0f) << kFirstKey + i;
  }
  // Empty requests leave the buffer alone.
  float keep[4] = {1, 2, 3, 4};
  bank->renderExciter(60, keep, 0);
  bank->renderExciter(60, nullptr, 4);
  EXPECT_EQ(keep[0], 1.0f);
}

TEST(KeyExciterBankTest, ExciterSignalIsModulatedNoiseThatRingsOut) {
  const double fs = 44100.0;
  auto bank = makeBank(fs);
  // Silent until a key goes down.
  for (float v : render(*bank, 60, 1024)) ASSERT_EQ(v, 0.0f);

  bank->noteOn(60, 1.0f);
  bank->noteOn(61, 1.0f);
  const std::vector<float> a = render(*bank, 60, static_cast<int>(1.5 * fs));
  const std::vector<float> b = render(*bank, 61, static_cast<int>(1.5 * fs));
  auto rms = [](const std::vector<float>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
    return std::sqrt(e / double(to - from));
  };
  const size_t w = static_cast<size_t>(0.05 * fs);
  const double early = rms(a, 0, 3 * w);  // the pulse and its two echoes
  const double late = rms(a, a.size() - w, a.size());
  for (float v : a) ASSERT_TRUE(std::isfinite(v));
  EXPECT_GT(early, 1e-3);
  EXPECT_LT(late, early * 1e-3);  // the 4 Hz smoothing has rung out after 1.5 s
  // Every key has its own noise.
  double diff = 0;
  for (size_t i = 0; i < 3 * w; ++i) diff += std::fabs(double(a[i]) - b[i]);
  EXPECT_GT(diff, 0.1 * early * double(3 * w));
}

TEST(KeyExciterBankTest, PrepareStartsEveryKeyFromSilence) {
  auto bank = makeBank(48000.0);
  bank->noteOn(70, 1.0f);
  render(*bank, 70, 3000);
  bank->prepare(44100.0);
  EXPECT_EQ(bank->sampleRate, 44100.0);
  for (int i = 0; i < kKeyCount; ++i) {
    const KeyExciter& k = bank->exciters[i];
    EXPECT_EQ(&bank->exciterFor(kFirstKey + i), &k);
    EXPECT_EQ(k.rngState, (static_cast<uint32_t>(i) * 0x9E3779B1u) ^ 0x9E3779B9u);
    EXPECT_EQ(k.exciteCountdown, 0);
    EXPECT_DOUBLE_EQ(k.echoDelay1, 2205.0);
  }
  for (float v : render(*bank, 70, 512)) ASSERT_EQ(v, 0.0f);
  // Rates below 8 kHz are held there.
  bank->prepare(1000.0);
  EXPECT_EQ(bank->sampleRate, 8000.0);
  EXPECT_EQ(bank->exciters[0].echo1.data.size(), 512u);
}

// Where the echo delay is a whole number of samples the echoes are read as whole samples,
// which sounds, to the bit, as the interpolating read; where it is not (22.05 kHz: 1102.5
// samples) the interpolating read stays.
TEST(KeyExciterBankTest, WholeSampleEchoesSoundAsInterpolatedOnes) {
  for (double rate : {48000.0, 44100.0, 22050.0}) {
    auto whole = std::make_unique<KeyExciterBank>();
    auto interpolated = std::make_unique<KeyExciterBank>();
    whole->prepare(rate);
    interpolated->prepare(rate);
    KeyExciter& k = whole->exciters[60 - kFirstKey];
    EXPECT_EQ(k.echoWhole1 >= 0, rate != 22050.0) << rate;
    KeyExciter& forced = interpolated->exciters[60 - kFirstKey];
    forced.echoWhole1 = forced.echoWhole2 = -1;
    whole->noteOn(60, 1.0f);
    interpolated->noteOn(60, 1.0f);
    const std::vector<float> a = render(*whole, 60, static_cast<int>(0.2 * rate));
    const std::vector<float> b = render(*interpolated, 60, static_cast<int>(0.2 * rate));
    float peak = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
      peak = std::max(peak, std::fabs(a[i]));
      ASSERT_EQ(a[i], b[i]) << rate << " Hz, sample " << i;
    }
    EXPECT_GT(peak, 0.0f);
  }
}

// Several voices' keys rendered together give each voice the samples that one call after
// another gives: keys side by side in lanes, a key two or three voices hold handing out its
// samples in voice order, keys outside the range silent, at whole and fractional echo
// delays, in blocks shorter and longer than the echo delay, through pulses, echoes and
// note-offs; on every instruction set (four keys to an SSE register, eight to an AVX2 one,
// eight or sixteen to an AVX-512 one).
TEST(KeyExciterBankTest, KeysRenderedTogetherSoundAsOneAfterAnother) {
  using Set = StringLanes::InstructionSet;
  const Set before = StringLanes::instructionSet();
  struct Case {
    double fs;
    std::vector<int> notes;
    int block;
  };
  const Case cases[] = {
      {48000.0, {60}, 64},
      {48000.0, {21, 108, 60, 61, 62}, 64},
      {48000.0, {60, 60, 64, 67, 60, 30, 31, 32, 33, 34}, 64},
      {22050.0, {40, 41, 42, 43, 44, 45, 46}, 37},  // echoes between two samples
      {44100.0, {70, 20, 71, 109, 72}, 1},
      {8000.0, {50, 51, 50, 52, 53, 54}, 1000},  // blocks longer than the 400-sample delay
      {96000.0, {36, 48, 60, 72, 84, 96, 100, 101, 102}, 128},
  };
  for (Set set : {Set::Sse2, Set::Avx2, Set::Avx512}) {
    if (!StringLanes::available(set)) continue;
    StringLanes::useForTesting(set);
    SCOPED_TRACE(static_cast<int>(set));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.fs);
      SCOPED_TRACE(c.notes.size());
      auto together = makeBank(c.fs);
      auto oneByOne = makeBank(c.fs);
      const int count = static_cast<int>(c.notes.size());
      const int n = static_cast<int>(0.3 * c.fs);
      std::vector<std::vector<float>> a(static_cast<size_t>(count), std::vector<float>(static_cast<size_t>(n)));
      std::vector<std::vector<float>> b = a;
      for (KeyExciterBank* bank : {together.get(), oneByOne.get()}) {
        for (int i = 0; i < count; ++i) bank->noteOn(c.notes[static_cast<size_t>(i)], 0.2f + 0.08f * static_cast<float>(i));
      }
      float peak = 0.0f;
      for (int pos = 0; pos < n; pos += c.block) {
        const int m = std::min(c.block, n - pos);
        if (pos <= n / 3 && n / 3 < pos + m) {  // the first two keys come up, then all of them
          for (KeyExciterBank* bank : {together.get(), oneByOne.get()}) {
            bank->noteOff(c.notes[0]);
            bank->noteOff(c.notes[std::min<size_t>(1, c.notes.size() - 1)]);
          }
        }
        if (pos <= 2 * n / 3 && 2 * n / 3 < pos + m) {
          together->allOff();
          oneByOne->allOff();
        }
        float* dsts[KeyExciterBank::kMaxExcitersAtOnce];
        for (int i = 0; i < count; ++i) dsts[i] = a[static_cast<size_t>(i)].data() + pos;
        together->renderExciters(c.notes.data(), dsts, count, m);
        for (int i = 0; i < count; ++i) oneByOne->renderExciter(c.notes[static_cast<size_t>(i)], b[static_cast<size_t>(i)].data() + pos, m);
      }
      for (int i = 0; i < count; ++i) {
        for (int j = 0; j < n; ++j) {
          ASSERT_EQ(a[static_cast<size_t>(i)][static_cast<size_t>(j)], b[static_cast<size_t>(i)][static_cast<size_t>(j)])
              << "voice " << i << " (note " << c.notes[static_cast<size_t>(i)] << "), sample " << j;
          peak = std::max(peak, std::fabs(a[static_cast<size_t>(i)][static_cast<size_t>(j)]));
        }
      }
      EXPECT_GT(peak, 0.0f);
    }
  }
  StringLanes::useForTesting(before);
}

}  // namespace
}  // namespace oblanto
