#pragma once

#include <string>
#include <vector>

#include "app/render/render_options.h"

typedef struct sf_private_tag SNDFILE;

// Writes a render into a temporary file beside the output and renames it into place only
// when everything has been written, so a failed render never leaves a partial output.
namespace oblanto {

class AudioFileWriter {
 public:
  AudioFileWriter() = default;
  ~AudioFileWriter();  // discards an uncommitted file
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Creates the temporary file in the output's folder. .wav: 24-bit PCM; .flac: 24-bit FLAC.
  // Samples beyond ±1 are clipped. On failure `error` names the output file.
  bool open(const std::string& outputPath, AudioFileFormat format, int sampleRate, int channels,
            std::string& error);
  // Appends frames from one buffer per channel.
  bool write(const double* const* channels, int frames, std::string& error);
  // Finishes the file, flushes it to disk and renames it to the output path.
  bool commit(std::string& error);
  // Removes the temporary file; the output path is left untouched.
  void discard() noexcept;

  const std::string& temporaryPath() const noexcept { return mTempPath; }

 private:
  std::string mOutputPath;
  std::string mTempPath;
  SNDFILE* mFile = nullptr;
  int mFd = -1;
  int mChannels = 0;
  std::vector<double> mInterleaved;
};

}  // namespace oblanto
