#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

#include "app/render/audio_file_writer.h"
#include "app_test_support.h"

namespace oblanto {
namespace {

struct ReadBack {
  SF_INFO info{};
  std::vector<double> samples;  // interleaved
};

ReadBack readBack(const std::string& path) {
  ReadBack r;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
  if (!f) return r;
  r.samples.resize(static_cast<size_t>(r.info.frames * r.info.channels));
  sf_readf_double(f, r.samples.data(), r.info.frames);
  sf_close(f);
  return r;
}

TEST(AudioFileWriter, WritesWavAndFlacThatReadBackSampleForSample) {
  const std::vector<std::tuple<AudioFileFormat, const char*, int, int>> cases = {
      {AudioFileFormat::Wav, "out.wav", 48000, SF_FORMAT_WAV},
      {AudioFileFormat::Flac, "out.flac", 44100, SF_FORMAT_FLAC},
      {AudioFileFormat::Wav, "fast.wav", 384000, SF_FORMAT_WAV},
      {AudioFileFormat::Flac, "slow.flac", 8000, SF_FORMAT_FLAC},
  };
  for (const auto& [format, name, rate, major] : cases) {
    SCOPED_TRACE(name);
    test::ScratchDir dir;
    const std::string path = dir.file(name);
    AudioFileWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path, format, rate, 2, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing at the output path before commit";
    // 100 blocks of 64 frames: a sine left, its negation right, plus two overs that clip.
    std::vector<double> l(64), r(64);
    const int frames = 6400;
    for (int b = 0; b < frames / 64; ++b) {
      for (int i = 0; i < 64; ++i) {
        const int n = b * 64 + i;
        l[static_cast<size_t>(i)] = 0.8 * std::sin(0.01 * n);
        r[static_cast<size_t>(i)] = -l[static_cast<size_t>(i)];
      }
      if (b == 10) {
        l[0] = 1.7;
        r[0] = -3.0;
      }
      const double* ch[2] = {l.data(), r.data()};
      ASSERT_TRUE(w.write(ch, 64, error)) << error;
    }
    ASSERT_TRUE(w.commit(error)) << error;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name}) << "no temporary file left";

    const ReadBack got = readBack(path);
    EXPECT_EQ(got.info.frames, frames);
    EXPECT_EQ(got.info.channels, 2);
    EXPECT_EQ(got.info.samplerate, rate);
    EXPECT_EQ(got.info.format & SF_FORMAT_TYPEMASK, major);
    EXPECT_EQ(got.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    ASSERT_EQ(got.samples.size(), static_cast<size_t>(2 * frames));
    double worst = 0.0;
    for (int n = 0; n < frames; ++n) {
      if (n == 640) continue;
      const double want = 0.8 * std::sin(0.01 * n);
      worst = std::max({worst, std::fabs(got.samples[static_cast<size_t>(2 * n)] - want),
                        std::fabs(got.samples[static_cast<size_t>(2 * n + 1)] + want)});
    }
    EXPECT_LT(worst, 2.0 / 8388608.0);  // within 24-bit quantisation
    EXPECT_NEAR(got.samples[1280], 1.0, 1e-6);   // clipped, not wrapped
    EXPECT_NEAR(got.samples[1281], -1.0, 1e-6);
  }
}

TEST(AudioFileWriter, UnwritableOutputsFailNamingTheFile) {
  test::ScratchDir dir;
  dir.write("plainfile", {1, 2, 3});
  std::filesystem::create_directory(dir.file("folder.wav"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.file("missing/out.wav"), "No such file or directory"},
      {dir.file("plainfile/out.wav"), "Not a directory"},
      {dir.file("folder.wav"), "Is a directory"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    AudioFileWriter w;
    std::string error;
    EXPECT_FALSE(w.open(path, AudioFileFormat::Wav, 48000, 2, error));
    EXPECT_EQ(error, "cannot write " + path + ": " + reason);
  }
  std::vector<std::string> names = dir.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.wav", "plainfile"}));
}

TEST(AudioFileWriter, AFailedRenameOrADiscardLeavesNothingBehind) {
  test::ScratchDir dir;
  const std::string path = dir.file("late.flac");
  std::string error;
  {
    AudioFileWriter w;
    ASSERT_TRUE(w.open(path, AudioFileFormat::Flac, 48000, 2, error)) << error;
    // The output path turns into a non-empty folder while rendering: the rename must fail.
    std::filesystem::create_directory(path);
    dir.write("late.flac/keep", {1});
    std::vector<double> z(64, 0.25);
    const double* ch[2] = {z.data(), z.data()};
    ASSERT_TRUE(w.write(ch, 64, error));
    EXPECT_FALSE(w.commit(error));
    EXPECT_EQ(error.rfind("cannot write " + path + ": ", 0), 0u) << error;
    EXPECT_TRUE(w.temporaryPath().empty());
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"late.flac"});
  {
    AudioFileWriter w;
    ASSERT_TRUE(w.open(dir.file("gone.wav"), AudioFileFormat::Wav, 48000, 2, error)) << error;
    EXPECT_EQ(dir.entries().size(), 2u);  // the hidden temporary file
  }  // destroyed without commit
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"late.flac"});
}

TEST(AudioFileWriter, CommitReplacesAnExistingOutput) {
  test::ScratchDir dir;
  const std::string path = dir.write("old.wav", {'o', 'l', 'd'});
  AudioFileWriter w;
  std::string error;
  ASSERT_TRUE(w.open(path, AudioFileFormat::Wav, 22050, 2, error)) << error;
  std::vector<double> z(10, 0.5);
  const double* ch[2] = {z.data(), z.data()};
  ASSERT_TRUE(w.write(ch, 10, error));
  ASSERT_TRUE(w.commit(error)) << error;
  const ReadBack got = readBack(path);
  EXPECT_EQ(got.info.frames, 10);
  EXPECT_EQ(got.info.samplerate, 22050);
}

}  // namespace
}  // namespace oblanto
