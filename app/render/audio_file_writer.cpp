#include "app/render/audio_file_writer.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace oblanto {
namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string cannotWrite(const std::string& path, const std::string& reason) {
  return "cannot write " + path + ": " + reason;
}

}  // namespace

AudioFileWriter::~AudioFileWriter() { discard(); }

bool AudioFileWriter::open(const std::string& outputPath, AudioFileFormat format, int sampleRate, int channels,
                           std::string& error) {
  discard();
  mOutputPath = outputPath;
  mChannels = channels;

  struct stat st {};
  if (::stat(outputPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = cannotWrite(outputPath, std::strerror(EISDIR));
    return false;
  }

  // A hidden sibling with a random suffix; O_EXCL so an existing file is never reused. Mode
  // 0666 lets the umask decide the final permissions, as for any newly created file.
  const std::string stem = folderOf(outputPath) + "/." + baseNameOf(outputPath) + ".";
  std::random_device entropy;
  std::mt19937 gen(entropy() ^ static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 64 && mFd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06x.part", static_cast<unsigned>(gen() & 0xFFFFFF));
    const std::string candidate = stem + suffix;
    mFd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (mFd >= 0) {
      mTempPath = candidate;
    } else if (errno != EEXIST) {
      error = cannotWrite(outputPath, std::strerror(errno));
      return false;
    }
  }
  if (mFd < 0) {
    error = cannotWrite(outputPath, "no free temporary name");
    return false;
  }

  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = (format == AudioFileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
  if (!sf_format_check(&info)) {
    error = cannotWrite(outputPath, "format not supported at this sample rate");
    discard();
    return false;
  }
  mFile = sf_open_fd(mFd, SFM_WRITE, &info, SF_FALSE);
  if (!mFile) {
    error = cannotWrite(outputPath, sf_strerror(nullptr));
    discard();
    return false;
  }
  sf_command(mFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return true;
}

bool AudioFileWriter::write(const double* const* channels, int frames, std::string& error) {
  if (!mFile) {
    error = cannotWrite(mOutputPath, "file is not open");
    return false;
  }
  if (frames <= 0) return true;
  mInterleaved.resize(static_cast<size_t>(frames) * static_cast<size_t>(mChannels));
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < mChannels; ++c) mInterleaved[static_cast<size_t>(f * mChannels + c)] = channels[c][f];
  if (sf_writef_double(mFile, mInterleaved.data(), frames) != frames) {
    error = cannotWrite(mOutputPath, sf_strerror(mFile));
    return false;
  }
  return true;
}

bool AudioFileWriter::commit(std::string& error) {
  if (!mFile) {
    error = cannotWrite(mOutputPath, "file is not open");
    return false;
  }
  sf_write_sync(mFile);
  const int closeResult = sf_close(mFile);
  mFile = nullptr;
  if (closeResult != 0) {
    error = cannotWrite(mOutputPath, sf_error_number(closeResult));
    discard();
    return false;
  }
  // sf_close leaves our descriptor open: flush it so that a full disk shows up here.
  if (::fsync(mFd) != 0 && errno != EINVAL) {
    error = cannotWrite(mOutputPath, std::strerror(errno));
    discard();
    return false;
  }
  const int fd = mFd;
  mFd = -1;
  if (::close(fd) != 0) {
    error = cannotWrite(mOutputPath, std::strerror(errno));
    discard();
    return false;
  }
  if (::rename(mTempPath.c_str(), mOutputPath.c_str()) != 0) {
    error = cannotWrite(mOutputPath, std::strerror(errno));
    discard();
    return false;
  }
  mTempPath.clear();
  return true;
}

void AudioFileWriter::discard() noexcept {
  if (mFile) {
    sf_close(mFile);
    mFile = nullptr;
  }
  if (mFd >= 0) {
    ::close(mFd);
    mFd = -1;
  }
  if (!mTempPath.empty()) {
    ::unlink(mTempPath.c_str());
    mTempPath.clear();
  }
}

}  // namespace oblanto
