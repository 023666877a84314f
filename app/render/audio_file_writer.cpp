/*
 * Streams blocks of doubles through libsndfile into a uniquely named sibling of the output. After
 * open, each write interleaves a block into a shared buffer, flush passes that buffer on once
 * enough has gathered, and commit drains it, closes the file and renames it. The handle,
 * descriptor and temporary name together record what is still pending; discard releases whichever
 * of them are set, so failure paths, reopening and the destructor can share it.
 */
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

// "out/a.wav" gives "out", "/a.wav" gives "/" and a bare "a.wav" gives ".", so the result is
// always a usable folder for pathconf.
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

constexpr int kBytesPerSample = 3;  // 24-bit PCM

}  // namespace

std::string temporaryNameFor(const std::string& outputPath, const std::string& suffix, long nameMax) {
  std::string base = baseNameOf(outputPath);
  const size_t extra = 2 + suffix.size();  // the leading dot and the dot before the suffix
  // With a limit of 255 and an 11-byte suffix such as "00ab12.part", 13 bytes are taken and 242
  // remain for the name. A limit too small for the extras still leaves room for one byte.
  const size_t room = nameMax > static_cast<long>(extra) ? static_cast<size_t>(nameMax) - extra : 1;
  if (base.size() > room) {
    size_t cut = room;
    // Never split a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return folderOf(outputPath) + "/." + base + "." + suffix;
}

AudioFileWriter::~AudioFileWriter() { discard(); }

bool AudioFileWriter::open(const std::string& outputPath, AudioFileFormat format, int sampleRate, int channels,
                           int64_t expectedFrames, std::string& error) {
  // Drops any uncommitted file from an earlier open; this also resets mFd to -1, which the naming
  // loop below needs in order to run.
  discard();
  mOutputPath = outputPath;
  mChannels = channels;
  mInterleaved.clear();
  mDataBytes = 0;
  const uint64_t expectedBytes =
      expectedFrames > 0 ? static_cast<uint64_t>(expectedFrames) * static_cast<uint64_t>(channels) * kBytesPerSample : 0;
  // At two channels a frame takes 6 bytes, so with the default limit of 4294963199 bytes,
  // 715827199 frames stay plain WAV and one more selects RF64. An unknown length counts as 0 bytes
  // and so stays plain WAV.
  mRf64 = format == AudioFileFormat::Wav && expectedBytes > mWavDataLimit;
  mLimited = format == AudioFileFormat::Wav && !mRf64;

  struct stat st {};
  // Renaming a file onto a directory fails, so this is caught before the render rather than at
  // commit.
  if (::stat(outputPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = cannotWrite(outputPath, std::strerror(EISDIR));
    return false;
  }

  // A hidden sibling with a random suffix; O_EXCL so an existing file is never reused. Mode
  // 0666 lets the umask decide the final permissions, as for any newly created file.
  // The name stays within the folder's limit on name length, however long the output's is.
  const long nameMax = ::pathconf(folderOf(outputPath).c_str(), _PC_NAME_MAX);
  if (nameMax > 0 && baseNameOf(outputPath).size() > static_cast<size_t>(nameMax)) {
    error = cannotWrite(outputPath, std::strerror(ENAMETOOLONG));  // found now, not at the rename
    return false;
  }
  std::random_device entropy;
  std::mt19937 gen(entropy() ^ static_cast<unsigned>(::getpid()));
  // Only a name collision leads to another attempt; any other error ends the search at once.
  for (int attempt = 0; attempt < 64 && mFd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06x.part", static_cast<unsigned>(gen() & 0xFFFFFF));
    // pathconf gives -1 when there is no limit or it cannot tell; 255 is used then.
    const std::string candidate = temporaryNameFor(outputPath, suffix, nameMax > 0 ? nameMax : 255);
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
  const int container = format == AudioFileFormat::Flac ? SF_FORMAT_FLAC : mRf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
  info.format = container | SF_FORMAT_PCM_24;
  if (!sf_format_check(&info)) {
    error = cannotWrite(outputPath, "format not supported at this sample rate");
    discard();
    return false;
  }
  mFile = sf_open_fd(mFd, SFM_WRITE, &info, SF_FALSE);
  if (!mFile) {
    // There is no handle to ask after a failed open, so the null argument fetches libsndfile's
    // last open error.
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
  const uint64_t bytes = static_cast<uint64_t>(frames) * static_cast<uint64_t>(mChannels) * kBytesPerSample;
  // Checked before anything is buffered or counted, so a refused block is left out whole and the
  // frames accepted earlier remain intact.
  if (mLimited && mDataBytes + bytes > mWavDataLimit) {
    error = cannotWrite(mOutputPath, "more sound than a WAV file can hold");
    return false;
  }
  mDataBytes += bytes;
  // Frames are gathered and handed to the file a few thousand at a time: one write call per
  // 64-frame block made one system call per block.
  const size_t start = mInterleaved.size();
  mInterleaved.resize(start + static_cast<size_t>(frames) * static_cast<size_t>(mChannels));
  // Taken after the resize, which may move the buffer. In stereo, channel 1 of frame 3 lands at
  // offset 7 from here.
  double* out = mInterleaved.data() + start;
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < mChannels; ++c) out[static_cast<size_t>(f * mChannels + c)] = channels[c][f];
  // With 64-frame blocks, every 64th call reaches 4096 frames and flushes, so a disk error may
  // surface several blocks after the one that caused it.
  if (mInterleaved.size() >= static_cast<size_t>(kGatherFrames) * static_cast<size_t>(mChannels)) return flush(error);
  return true;
}

// A short write counts as failure. The buffer is emptied either way, so failed frames are not
// retried.
bool AudioFileWriter::flush(std::string& error) {
  if (mChannels <= 0) return true;
  const auto frames = static_cast<sf_count_t>(mInterleaved.size() / static_cast<size_t>(mChannels));
  const bool written = frames == 0 || sf_writef_double(mFile, mInterleaved.data(), frames) == frames;
  mInterleaved.clear();
  if (!written) error = cannotWrite(mOutputPath, sf_strerror(mFile));
  return written;
}

// Each step must succeed before the next, with the rename last; a failure after the open check
// discards the temporary file and leaves the output path as it was.
bool AudioFileWriter::commit(std::string& error) {
  if (!mFile) {
    error = cannotWrite(mOutputPath, "file is not open");
    return false;
  }
  if (!flush(error)) {
    discard();
    return false;
  }
  sf_write_sync(mFile);
  const int closeResult = sf_close(mFile);
  // The handle is gone even when sf_close reports an error, so it is cleared before discard could
  // close it again.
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
  // Cleared before the close is checked, so that discard does not close the same descriptor number
  // twice.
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
  // The temporary name no longer exists after the rename; forgetting it makes a later discard do
  // nothing.
  mTempPath.clear();
  return true;
}

// The order matters: sf_close may still write through the descriptor, so it comes before the
// close, and the unlink follows. Each field is reset once released, which makes repeated calls
// harmless.
void AudioFileWriter::discard() noexcept {
  mInterleaved.clear();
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
