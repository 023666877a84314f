#include "app/render/midi_sequence.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <queue>
#include <sys/stat.h>
#include <unistd.h>

namespace oblanto {
namespace {

using u128 = unsigned __int128;

constexpr uint32_t kDefaultTempoUs = 500000;  // 120 quarter notes per minute
constexpr size_t kCancelPollEvents = size_t{1} << 16;
constexpr size_t kReadPieceBytes = size_t{1} << 20;

uint32_t be32(const unsigned char* p) noexcept {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t be16(const unsigned char* p) noexcept { return (uint32_t{p[0]} << 8) | p[1]; }

bool cancelled(const std::atomic<bool>* cancel) noexcept {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// One channel message of one track, at its absolute tick.
struct RawEvent {
  uint64_t tick;
  uint8_t status, data1, data2;
};

struct RawTempo {
  uint64_t tick;
  uint32_t usPerQuarter;
};

// Everything odd but harmless that a parse met; turned into warnings at the end.
struct Oddities {
  size_t shortTempos = 0;
  size_t zeroTempos = 0;
};

enum class VarLen { Ok, Ended, TooLong };

// A variable-length quantity of at most four bytes (at most 0x0FFFFFFF).
VarLen readVarLen(const unsigned char*& p, const unsigned char* end, uint32_t& value) noexcept {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return VarLen::Ended;
    const unsigned char b = *p++;
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return VarLen::Ok;
  }
  return VarLen::TooLong;
}

enum class TrackResult { Ok, Failed, Cancelled };

// Walks one track inside its chunk, appending its channel messages and tempo changes at their
// absolute ticks. Running status survives meta and SysEx events, as most players allow; the
// track must end with End of Track.
TrackResult parseTrack(const unsigned char* p, const unsigned char* end, std::vector<RawEvent>& events,
                       std::vector<RawTempo>& tempos, Oddities& odd, std::string& why,
                       const std::atomic<bool>* cancel) {
  const char* const kUnended = "an event runs past the end of the track (no End of Track; truncated?)";
  unsigned char running = 0;
  uint64_t tick = 0;
  size_t count = 0;
  while (p < end) {
    if (++count % kCancelPollEvents == 0 && cancelled(cancel)) return TrackResult::Cancelled;
    uint32_t delta = 0;
    const VarLen d = readVarLen(p, end, delta);
    if (d == VarLen::TooLong) {
      why = "a delta time longer than four bytes";
      return TrackResult::Failed;
    }
    if (d == VarLen::Ended || p >= end) break;
    tick += delta;  // at most 2^28 per event: 64 bits cannot overflow within 64 MiB

    unsigned char status = *p;
    if (status & 0x80) {
      ++p;
    } else if (running) {
      status = running;
    } else {
      why = "data byte without a status";
      return TrackResult::Failed;
    }

    if (status == 0xFF) {
      if (p >= end) break;
      const unsigned char type = *p++;
      uint32_t length = 0;
      const VarLen l = readVarLen(p, end, length);
      if (l == VarLen::TooLong) {
        why = "a meta event length longer than four bytes";
        return TrackResult::Failed;
      }
      if (l == VarLen::Ended || length > static_cast<size_t>(end - p)) break;
      if (type == 0x2F) return TrackResult::Ok;
      if (type == 0x51) {  // Set Tempo: microseconds per quarter note in three bytes
        if (length < 3) {
          ++odd.shortTempos;
        } else {
          const uint32_t us = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
          if (us == 0) {
            ++odd.zeroTempos;
          } else {
            tempos.push_back({tick, us});
          }
        }
      }
      p += length;
    } else if (status == 0xF0 || status == 0xF7) {
      // A SysEx message or a continuation packet (F7): a length and that many bytes.
      uint32_t length = 0;
      const VarLen l = readVarLen(p, end, length);
      if (l == VarLen::TooLong) {
        why = "a SysEx length longer than four bytes";
        return TrackResult::Failed;
      }
      if (l == VarLen::Ended || length > static_cast<size_t>(end - p)) break;
      p += length;
    } else if (status >= 0xF0) {
      why = "system message inside a track";
      return TrackResult::Failed;
    } else {
      running = status;
      const int dataBytes = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change, channel pressure: 1
      if (end - p < dataBytes) break;
      uint8_t data[2] = {0, 0};
      for (int i = 0; i < dataBytes; ++i) {
        if (p[i] & 0x80) {
          why = "status byte where data was expected";
          return TrackResult::Failed;
        }
        data[i] = p[i];
      }
      p += dataBytes;
      events.push_back({tick, status, data[0], data[1]});
    }
  }
  why = kUnended;
  return TrackResult::Failed;
}

// Ticks to seconds through the tempo map, exactly: the microseconds are summed as integers
// (128 bits), so no rounding piles up over long files and no sum can overflow.
class TickClock {
 public:
  // ppqn > 0: musical time; otherwise ticksPerSecond (SMPTE) and no tempo map.
  TickClock(const std::vector<RawTempo>& tempos, int ppqn, double ticksPerSecond)
      : tempos_(tempos), ppqn_(ppqn), ticksPerSecond_(ticksPerSecond) {}

  // Ticks must be asked for in non-decreasing order.
  double secondsAt(uint64_t tick) noexcept {
    if (ppqn_ <= 0) return static_cast<double>(tick) / ticksPerSecond_;
    while (next_ < tempos_.size() && tempos_[next_].tick <= tick) {
      segmentUs_ += static_cast<u128>(tempos_[next_].tick - segmentTick_) * usPerQuarter_;
      segmentTick_ = tempos_[next_].tick;
      usPerQuarter_ = tempos_[next_].usPerQuarter;
      ++next_;
    }
    const u128 quarterUs = segmentUs_ + static_cast<u128>(tick - segmentTick_) * usPerQuarter_;
    return static_cast<double>(quarterUs) / (1e6 * ppqn_);
  }

 private:
  const std::vector<RawTempo>& tempos_;
  int ppqn_;
  double ticksPerSecond_;
  size_t next_ = 0;
  uint64_t segmentTick_ = 0;
  u128 segmentUs_ = 0;  // microseconds times ppqn up to segmentTick_
  uint32_t usPerQuarter_ = kDefaultTempoUs;
};

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

MidiLoadResult failed(const std::string& name, const std::string& message) {
  MidiLoadResult r;
  r.error = name + ": " + message;
  return r;
}

MidiLoadResult wasCancelled(const std::string& name) {
  MidiLoadResult r = failed(name, "reading interrupted");
  r.cancelled = true;
  return r;
}

}  // namespace

MidiLoadResult parseMidiFile(const void* bytes, size_t size, const std::string& name,
                             const std::atomic<bool>* cancel) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  if (data == nullptr || size < 14 || std::memcmp(data, "MThd", 4) != 0) return failed(name, "not a standard MIDI file");
  auto invalid = [&name](const std::string& why) { return failed(name, "not a valid standard MIDI file (" + why + ")"); };

  const uint32_t headerLength = be32(data + 4);
  if (headerLength < 6 || headerLength > size - 8) return invalid("bad header");
  const uint32_t format = be16(data + 8);
  const uint32_t declaredTracks = be16(data + 10);
  const uint32_t division = be16(data + 12);
  if (division == 0) return invalid("zero time division");

  int ppqn = 0;
  double ticksPerSecond = 0.0;
  if (division & 0x8000) {
    // SMPTE: frames per second as a negative byte, then ticks per frame.
    const int fps = -static_cast<int>(static_cast<int8_t>(division >> 8));
    const int ticksPerFrame = static_cast<int>(division & 0xFF);
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticksPerFrame == 0)
      return invalid("bad SMPTE time division");
    ticksPerSecond = (fps == 29 ? 30000.0 / 1001.0 : fps) * ticksPerFrame;
  } else {
    ppqn = static_cast<int>(division);
  }

  MidiLoadResult result;
  if (format > 2) {
    result.warnings.push_back(name + ": unknown format " + std::to_string(format) +
                              "; its tracks are played together");
  }

  // Every track's events in one list, each track's stretch in file order (and so in time).
  std::vector<RawEvent> events;
  std::vector<size_t> trackStarts;
  std::vector<RawTempo> tempos;
  Oddities odd;
  size_t pos = 8 + size_t{headerLength};
  uint32_t tracks = 0;
  while (pos < size) {
    if (size - pos < 8) {
      if (tracks >= declaredTracks) {
        result.warnings.push_back(name + ": " + plural(size - pos, "stray byte", "stray bytes") +
                                  " after the last chunk ignored");
        break;
      }
      return invalid("truncated: a partial chunk header at the end");
    }
    const uint32_t length = be32(data + pos + 4);
    if (length > size - pos - 8) return invalid("truncated: a chunk runs past the end of the file");
    if (std::memcmp(data + pos, "MTrk", 4) == 0) {
      ++tracks;
      trackStarts.push_back(events.size());
      std::string why;
      const TrackResult t =
          parseTrack(data + pos + 8, data + pos + 8 + length, events, tempos, odd, why, cancel);
      if (t == TrackResult::Cancelled) return wasCancelled(name);
      if (t == TrackResult::Failed) return invalid("track " + std::to_string(tracks) + ": " + why);
    }
    // Any other chunk type is skipped, as the format asks of readers.
    pos += 8 + size_t{length};
    if (cancelled(cancel)) return wasCancelled(name);
  }
  if (tracks < declaredTracks) {
    return invalid("truncated: " + std::to_string(declaredTracks) + " tracks declared, " + std::to_string(tracks) +
                   " found");
  }
  if (tracks > declaredTracks) {
    result.warnings.push_back(name + ": " + plural(tracks - declaredTracks, "track chunk", "track chunks") +
                              " beyond the " + std::to_string(declaredTracks) + " the header declares, read as well");
  }
  if (odd.shortTempos > 0) {
    result.warnings.push_back(name + ": " + plural(odd.shortTempos, "Set Tempo event", "Set Tempo events") +
                              " shorter than 3 bytes ignored");
  }
  if (odd.zeroTempos > 0) {
    result.warnings.push_back(name + ": " + plural(odd.zeroTempos, "Set Tempo event", "Set Tempo events") +
                              " of zero ignored");
  }

  // The tempo map from every track, in time order (equal ticks keep file order).
  std::stable_sort(tempos.begin(), tempos.end(), [](const RawTempo& a, const RawTempo& b) { return a.tick < b.tick; });

  MidiSequence& seq = result.sequence;
  seq.ppqn = ppqn;
  TickClock tempoClock(tempos, ppqn, ticksPerSecond);
  seq.tempos.reserve(tempos.size());
  for (const RawTempo& t : tempos) seq.tempos.push_back({tempoClock.secondsAt(t.tick), 60.0e6 / t.usPerQuarter});

  // Merge the tracks: a heap holds each track's next event, ordered by tick, then by track,
  // so equal times keep the file's order. n events from k tracks cost n log k.
  struct Head {
    uint64_t tick;
    size_t track;
    size_t index;
  };
  auto later = [](const Head& a, const Head& b) { return a.tick != b.tick ? a.tick > b.tick : a.track > b.track; };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  trackStarts.push_back(events.size());
  for (size_t t = 0; t + 1 < trackStarts.size(); ++t) {
    if (trackStarts[t] < trackStarts[t + 1]) heads.push({events[trackStarts[t]].tick, t, trackStarts[t]});
  }
  TickClock eventClock(tempos, ppqn, ticksPerSecond);
  seq.events.reserve(events.size());
  while (!heads.empty()) {
    if (seq.events.size() % kCancelPollEvents == kCancelPollEvents - 1 && cancelled(cancel)) return wasCancelled(name);
    const Head h = heads.top();
    heads.pop();
    const RawEvent& e = events[h.index];
    seq.events.push_back({eventClock.secondsAt(e.tick), e.status, e.data1, e.data2});
    seq.lengthPulses = static_cast<int64_t>(std::min<uint64_t>(e.tick, INT64_MAX));
    if (h.index + 1 < trackStarts[h.track + 1]) heads.push({events[h.index + 1].tick, h.track, h.index + 1});
  }
  if (!seq.events.empty()) seq.lengthSeconds = seq.events.back().seconds;
  result.ok = true;
  return result;
}

namespace {

// Reads a file through its descriptor, never more than the limit, retrying reads that a
// signal interrupted unless the cancel flag is set.
class BoundedInput {
 public:
  BoundedInput(int fd, const std::atomic<bool>* cancel) : fd_(fd), cancel_(cancel) {}

  enum class Status { Ok, Failed, Cancelled };

  // Appends up to n bytes to buf; fewer only at the end of the file.
  Status append(std::vector<unsigned char>& buf, size_t n, int& error) {
    while (n > 0) {
      const size_t piece = std::min(n, kReadPieceBytes);
      const size_t at = buf.size();
      buf.resize(at + piece);
      const ssize_t got = ::read(fd_, buf.data() + at, piece);
      if (got < 0) {
        buf.resize(at);
        if (errno == EINTR) {
          if (cancelled(cancel_)) return Status::Cancelled;
          continue;
        }
        error = errno;
        return Status::Failed;
      }
      buf.resize(at + static_cast<size_t>(got));
      if (got == 0) return Status::Ok;  // end of file
      n -= static_cast<size_t>(got);
    }
    return Status::Ok;
  }

 private:
  int fd_;
  const std::atomic<bool>* cancel_;
};

std::string cannotRead(const std::string& path, int error) { return "cannot read " + path + ": " + std::strerror(error); }

std::string tooLarge(const std::string& path) {
  return path + ": larger than " + std::to_string(kMaxMidiFileBytes >> 20) + " MiB, too large for a MIDI file";
}

}  // namespace

MidiLoadResult loadMidiFile(const std::string& path, const std::atomic<bool>* cancel) {
  MidiLoadResult result;
  int fd = -1;
  for (;;) {
    // A FIFO blocks here until a writer comes; a signal ends the wait.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) break;
    if (errno == EINTR && !cancelled(cancel)) continue;
    if (errno == EINTR) return wasCancelled(path);
    result.error = cannotRead(path, errno);
    return result;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = cannotRead(path, errno);
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    result.error = cannotRead(path, EISDIR);
    return result;
  }
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxMidiFileBytes) {
    result.error = tooLarge(path);
    return result;
  }

  // The header, then chunk after chunk, each exactly as long as it says.
  std::vector<unsigned char> buf;
  BoundedInput in(fd, cancel);
  int error = 0;
  auto take = [&](size_t n) {
    const BoundedInput::Status s = in.append(buf, n, error);
    if (s == BoundedInput::Status::Ok && cancelled(cancel)) return BoundedInput::Status::Cancelled;
    return s;
  };
  auto stop = [&](BoundedInput::Status s) {
    if (s == BoundedInput::Status::Cancelled) return wasCancelled(path);
    MidiLoadResult r;
    r.error = cannotRead(path, error);
    return r;
  };

  // A length that promises more than the limit: a regular file (known to be within the
  // limit) simply ends early, which the parser reports; any other input is refused.
  const bool regular = S_ISREG(st.st_mode);
  auto promised = [&](uint64_t length, size_t& n) {
    if (buf.size() + length <= kMaxMidiFileBytes) {
      n = static_cast<size_t>(length);
      return true;
    }
    n = regular ? static_cast<size_t>(kMaxMidiFileBytes - buf.size()) : 0;
    return regular;
  };

  BoundedInput::Status s = take(8);
  if (s != BoundedInput::Status::Ok) return stop(s);
  if (buf.size() == 8 && std::memcmp(buf.data(), "MThd", 4) == 0) {
    const uint64_t headerLength = be32(buf.data() + 4);
    size_t n = 0;
    if (!promised(headerLength, n)) {
      result.error = tooLarge(path);
      return result;
    }
    s = take(n);
    if (s != BoundedInput::Status::Ok) return stop(s);
    while (buf.size() >= 8 + headerLength) {  // stops at the end of the file
      const size_t chunkAt = buf.size();
      s = take(8);
      if (s != BoundedInput::Status::Ok) return stop(s);
      if (buf.size() < chunkAt + 8) break;  // end of file (or a partial chunk header)
      const uint64_t length = be32(buf.data() + chunkAt + 4);
      if (!promised(length, n)) {
        result.error = tooLarge(path);
        return result;
      }
      s = take(n);
      if (s != BoundedInput::Status::Ok) return stop(s);
      if (buf.size() < chunkAt + 8 + length) break;  // truncated: the parser says so
    }
  }
  return parseMidiFile(buf.data(), buf.size(), path, cancel);
}

}  // namespace oblanto
