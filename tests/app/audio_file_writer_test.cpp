#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/render/audio_file_writer.h"
#include "app_test_support.h"
#include "audio_read_back.h"

namespace oblanto {
namespace {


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

    const test::ReadBack got = test::readBack(path);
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
  const test::ReadBack got = test::readBack(path);
  EXPECT_EQ(got.info.frames, 10);
  EXPECT_EQ(got.info.samplerate, 22050);
}

}  // namespace
}  // namespace oblanto

namespace oblanto {
namespace {

// Writes `frames` frames of a known ramp through the writer.
bool writeRamp(AudioFileWriter& w, int frames, std::string& error) {
  std::vector<double> l(64), r(64);
  for (int done = 0; done < frames; done += 64) {
    const int n = std::min(64, frames - done);
    for (int i = 0; i < n; ++i) {
      l[static_cast<size_t>(i)] = (done + i) / 8192.0 - 0.5;
      r[static_cast<size_t>(i)] = -l[static_cast<size_t>(i)];
    }
    const double* ch[2] = {l.data(), r.data()};
    if (!w.write(ch, n, error)) return false;
  }
  return true;
}

// A WAV file's size fields are 32 bits: a render that would pass that is written as RF64,
// an ordinary one stays a plain WAV. The limit is lowered here so that a few kilobytes show
// what 4 GiB would.
TEST(AudioFileWriter, SwitchesToRf64WhenTheRenderWouldPassWhatWavHolds) {
  struct Case {
    int frames;
    bool rf64;
  };
  const uint64_t limit = 6000;  // bytes of sample data: 1000 stereo 24-bit frames
  const Case cases[] = {{999, false}, {1000, false}, {1001, true}, {4000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    test::ScratchDir dir;
    const std::string path = dir.file("long.wav");
    AudioFileWriter w;
    w.setWavDataLimitForTesting(limit);
    std::string error;
    ASSERT_TRUE(w.open(path, AudioFileFormat::Wav, 48000, 2, c.frames, error)) << error;
    EXPECT_EQ(w.rf64(), c.rf64);
    ASSERT_TRUE(writeRamp(w, c.frames, error)) << error;
    ASSERT_TRUE(w.commit(error)) << error;

    std::ifstream raw(path, std::ios::binary);
    char magic[4] = {};
    raw.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), c.rf64 ? "RF64" : "RIFF");
    const test::ReadBack got = test::readBack(path);
    EXPECT_EQ(got.info.format & SF_FORMAT_TYPEMASK, c.rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
    ASSERT_EQ(got.info.frames, c.frames);
    EXPECT_NEAR(got.samples[2 * static_cast<size_t>(c.frames - 1)], (c.frames - 1) / 8192.0 - 0.5, 1e-6);
  }
}

// Frames are handed to the file in batches: a render of several batches and a part reads
// back frame for frame, in order, and nothing is lost at the end.
TEST(AudioFileWriter, ARenderOfManyBlocksReadsBackFrameForFrame) {
  for (const int frames : {4095, 4096, 4097, 10000}) {
    SCOPED_TRACE(frames);
    test::ScratchDir dir;
    const std::string path = dir.file("long.wav");
    AudioFileWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path, AudioFileFormat::Wav, 48000, 2, frames, error)) << error;
    ASSERT_TRUE(writeRamp(w, frames, error)) << error;
    ASSERT_TRUE(w.commit(error)) << error;
    const test::ReadBack got = test::readBack(path);
    ASSERT_EQ(got.info.frames, frames);
    for (int i = 0; i < frames; ++i) {
      const double l = i / 8192.0 - 0.5;
      ASSERT_NEAR(got.samples[2 * static_cast<size_t>(i)], l, 1e-6) << i;
      ASSERT_NEAR(got.samples[2 * static_cast<size_t>(i) + 1], -l, 1e-6) << i;
    }
  }
}

TEST(AudioFileWriter, APlainWavRefusesToGrowPastItsSizeFields) {
  test::ScratchDir dir;
  AudioFileWriter w;
  w.setWavDataLimitForTesting(6000);
  std::string error;
  ASSERT_TRUE(w.open(dir.file("grown.wav"), AudioFileFormat::Wav, 48000, 2, 1000, error)) << error;
  EXPECT_FALSE(writeRamp(w, 1064, error));  // more than announced
  EXPECT_EQ(error, "cannot write " + dir.file("grown.wav") + ": more sound than a WAV file can hold");
}

// The hidden temporary name adds 13 bytes to the output's: it is shortened instead, so any
// name the folder allows can be written, and a longer one fails at once, not after the render.
TEST(AudioFileWriter, OutputNamesUpToTheFoldersLimitCanBeWritten) {
  test::ScratchDir dir;
  const long nameMax = ::pathconf(dir.path.c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 20);
  for (long length : {nameMax - 20, nameMax - 12, nameMax - 4, nameMax, nameMax + 1}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(static_cast<size_t>(length) - 4, 'n') + ".wav";
    const std::string path = dir.file(name);
    AudioFileWriter w;
    std::string error;
    const bool opened = w.open(path, AudioFileFormat::Wav, 48000, 2, 100, error);
    if (length > nameMax) {
      EXPECT_FALSE(opened);
      EXPECT_EQ(error, "cannot write " + path + ": File name too long");
      continue;
    }
    ASSERT_TRUE(opened) << error;
    EXPECT_LE(static_cast<long>(std::filesystem::path(w.temporaryPath()).filename().string().size()), nameMax);
    ASSERT_TRUE(writeRamp(w, 100, error)) << error;
    ASSERT_TRUE(w.commit(error)) << error;
    EXPECT_EQ(test::readBack(path).info.frames, 100);
    std::filesystem::remove(path);
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(AudioFileWriter, AShortenedTemporaryNameKeepsWholeCharacters) {
  // "é" is two bytes; a cut inside it would leave half a character.
  const std::string name = std::string(6, 'a') + "\xC3\xA9\xC3\xA9" + ".wav";  // 14 bytes
  struct Case {
    long nameMax;
    std::string expected;
  };
  const Case cases[] = {
      {30, "/dir/." + name + ".abc.part"},
      {18, "/dir/.aaaaaa\xC3\xA9.abc.part"},  // 8 bytes of the name fit (18 - 2 dots - 8)
      {17, "/dir/.aaaaaa.abc.part"},          // 7 would split the first "é": 6
  };
  for (const Case& c : cases) EXPECT_EQ(temporaryNameFor("/dir/" + name, "abc.part", c.nameMax), c.expected) << c.nameMax;
}

}  // namespace
}  // namespace oblanto
