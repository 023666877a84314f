#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/render/render_options.h"

typedef struct sf_private_tag SNDFILE;

// Writes a render into a temporary file beside the output and renames it into place only
// when everything has been written, so a failed render never leaves a partial output.
namespace oblanto {

// The most sample data a plain WAV file holds: its size fields are 32 bits. A little is kept
// back for the header and its chunks.
inline constexpr uint64_t kWavDataLimitBytes = 0xFFFFFFFFull - 4096;

class AudioFileWriter {
 public:
  AudioFileWriter() = default;
  ~AudioFileWriter();  // discards an uncommitted file
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Creates the temporary file in the output's folder. .wav: 24-bit PCM, as RF64 when
  // `expectedFrames` would take it past what a WAV file holds (-1: unknown, plain WAV);
  // .flac: 24-bit FLAC. Samples beyond ±1 are clipped. On failure `error` names the output.
  bool open(const std::string& outputPath, AudioFileFormat format, int sampleRate, int channels,
            int64_t expectedFrames, std::string& error);
  bool open(const std::string& outputPath, AudioFileFormat format, int sampleRate, int channels,
            std::string& error) {
    return open(outputPath, format, sampleRate, channels, -1, error);
  }
  // Appends frames from one buffer per channel. A plain WAV file refuses to grow past its
  // limit rather than wrap its size fields.
  bool write(const double* const* channels, int frames, std::string& error);
  // Finishes the file, flushes it to disk and renames it to the output path.
  bool commit(std::string& error);
  // Removes the temporary file; the output path is left untouched.
  void discard() noexcept;

  const std::string& temporaryPath() const noexcept { return mTempPath; }
  // True when the file is written as RF64 (a WAV past 4 GiB).
  bool rf64() const noexcept { return mRf64; }

  // For tests: the data size past which a .wav becomes RF64 (kWavDataLimitBytes by default).
  void setWavDataLimitForTesting(uint64_t bytes) noexcept { mWavDataLimit = bytes; }

 private:
  std::string mOutputPath;
  std::string mTempPath;
  SNDFILE* mFile = nullptr;
  int mFd = -1;
  int mChannels = 0;
  bool mRf64 = false;
  bool mLimited = false;     // plain WAV: refuses data past mWavDataLimit
  uint64_t mDataBytes = 0;   // sample data written so far
  uint64_t mWavDataLimit = kWavDataLimitBytes;
  std::vector<double> mInterleaved;  // frames gathered for the next write to the file

  static constexpr int kGatherFrames = 4096;
  // Hands the gathered frames to the file.
  bool flush(std::string& error);
};

// The hidden temporary name beside `outputPath`: "." + its name + "." + `suffix`, with the
// name shortened (at a character boundary) so that the whole stays within `nameMax` bytes.
std::string temporaryNameFor(const std::string& outputPath, const std::string& suffix, long nameMax);

}  // namespace oblanto
