#include "app/render/midi_sequence.h"

#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>

namespace oblanto {
namespace {

// libsmf reports problems through glib's log; keep the first one for our own message and
// print nothing. The handler is swapped in only for the duration of a parse.
struct SmfLogCapture {
  std::string firstMessage;

  static void handler(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* capture = static_cast<SmfLogCapture*>(self);
    if (capture->firstMessage.empty() && message) capture->firstMessage = message;
  }
};

std::mutex gSmfLogMutex;  // the glib default handler is process-wide

// libsmf messages sometimes carry a "libsmf: " prefix or a trailing period; keep them short.
std::string tidy(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.size() > 120) text.resize(120);
  return text;
}

uint32_t be32(const unsigned char* p) noexcept {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A variable-length quantity of at most four bytes that ends before `end`.
bool readVarLen(const unsigned char*& p, const unsigned char* end, uint32_t& value) noexcept {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return false;
    const unsigned char b = *p++;
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Walks one track's events inside its chunk; the track must end with End of Track.
bool scanTrack(const unsigned char* p, const unsigned char* end, std::string& why) {
  unsigned char running = 0;
  while (p < end) {
    uint32_t delta = 0;
    if (!readVarLen(p, end, delta) || p >= end) break;
    unsigned char status = *p;
    if (status & 0x80) {
      ++p;
    } else if (running) {
      status = running;
    } else {
      why = "data byte without a status";
      return false;
    }
    if (status == 0xFF) {
      if (p >= end) break;
      const unsigned char type = *p++;
      uint32_t length = 0;
      if (!readVarLen(p, end, length) || length > static_cast<uint32_t>(end - p)) break;
      p += length;
      if (type == 0x2F) return true;
    } else if (status == 0xF0 || status == 0xF7) {
      uint32_t length = 0;
      if (!readVarLen(p, end, length) || length > static_cast<uint32_t>(end - p)) break;
      p += length;
    } else if (status >= 0xF0) {
      why = "system message inside a track";
      return false;
    } else {
      running = status;
      const int dataBytes = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change, channel pressure: 1
      if (end - p < dataBytes) break;
      for (int i = 0; i < dataBytes; ++i)
        if (*p++ & 0x80) {
          why = "status byte where data was expected";
          return false;
        }
    }
  }
  why = "no End of Track (truncated?)";
  return false;
}

// Checks the chunk structure before libsmf sees the bytes: libsmf trusts the declared chunk
// lengths and reads past the end of a truncated buffer.
bool validateStructure(const unsigned char* data, size_t size, std::string& why) {
  const uint32_t headerLength = be32(data + 4);
  if (headerLength < 6 || headerLength > size - 8) {
    why = "bad header";
    return false;
  }
  const int declaredTracks = (data[10] << 8) | data[11];
  if (((data[12] << 8) | data[13]) == 0) {
    why = "zero time division";
    return false;
  }
  size_t pos = 8 + size_t{headerLength};
  int tracks = 0;
  while (pos < size) {
    if (size - pos < 8) {
      why = "truncated: a partial chunk header at the end";
      return false;
    }
    const uint32_t length = be32(data + pos + 4);
    if (length > size - pos - 8) {
      why = "truncated: a chunk runs past the end of the file";
      return false;
    }
    if (std::memcmp(data + pos, "MTrk", 4) == 0) {
      ++tracks;
      if (!scanTrack(data + pos + 8, data + pos + 8 + length, why)) {
        why = "track " + std::to_string(tracks) + ": " + why;
        return false;
      }
    }
    pos += 8 + size_t{length};
  }
  if (tracks < declaredTracks) {
    why = "truncated: " + std::to_string(declaredTracks) + " tracks declared, " + std::to_string(tracks) + " found";
    return false;
  }
  return true;
}

}  // namespace

MidiLoadResult parseMidiFile(const void* data, size_t size, const std::string& name) {
  MidiLoadResult result;
  if (size < 14 || std::memcmp(data, "MThd", 4) != 0) {
    result.error = name + ": not a standard MIDI file";
    return result;
  }
  if (size > static_cast<size_t>(INT32_MAX)) {
    result.error = name + ": file too large";
    return result;
  }

  std::string why;
  if (!validateStructure(static_cast<const unsigned char*>(data), size, why)) {
    result.error = name + ": not a valid standard MIDI file (" + why + ")";
    return result;
  }

  std::lock_guard<std::mutex> lock(gSmfLogMutex);
  SmfLogCapture capture;
  const GLogFunc previous = g_log_set_default_handler(&SmfLogCapture::handler, &capture);
  smf_t* smf = smf_load_from_memory(data, static_cast<int>(size));
  if (!smf) {
    g_log_set_default_handler(previous, nullptr);
    result.error = name + ": not a valid standard MIDI file";
    if (!capture.firstMessage.empty()) result.error += " (" + tidy(capture.firstMessage) + ")";
    return result;
  }

  MidiSequence& seq = result.sequence;
  seq.ppqn = smf->ppqn;
  smf_rewind(smf);
  while (smf_event_t* event = smf_get_next_event(smf)) {
    const unsigned char* b = event->midi_buffer;
    const int len = event->midi_buffer_length;
    if (!b || len < 1) continue;
    if (b[0] == 0xFF) {
      // Set Tempo: FF 51 03 tt tt tt, microseconds per quarter note.
      if (len >= 6 && b[1] == 0x51 && b[2] == 0x03) {
        const int us = (b[3] << 16) | (b[4] << 8) | b[5];
        if (us > 0) seq.tempos.push_back({event->time_seconds, 60.0e6 / us});
      }
      continue;
    }
    if (b[0] < 0x80 || b[0] >= 0xF0) continue;  // system messages and sysex do not reach the instrument
    TimedMidiEvent e;
    e.seconds = event->time_seconds;
    e.status = b[0];
    e.data1 = len > 1 ? static_cast<uint8_t>(b[1] & 0x7F) : 0;
    e.data2 = len > 2 ? static_cast<uint8_t>(b[2] & 0x7F) : 0;
    seq.events.push_back(e);
    seq.lengthSeconds = std::max(seq.lengthSeconds, e.seconds);
    seq.lengthPulses = std::max(seq.lengthPulses, event->time_pulses);
  }
  smf_delete(smf);
  g_log_set_default_handler(previous, nullptr);

  // libsmf already merges the tracks by time; a stable sort keeps that order for equal times
  // and guards against rounding in its seconds.
  auto byTime = [](const auto& a, const auto& b) { return a.seconds < b.seconds; };
  std::stable_sort(seq.events.begin(), seq.events.end(), byTime);
  std::stable_sort(seq.tempos.begin(), seq.tempos.end(), byTime);
  result.ok = true;
  return result;
}

MidiLoadResult loadMidiFile(const std::string& path) {
  MidiLoadResult result;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    result.error = "cannot read " + path + ": " + std::strerror(errno);
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    result.error = "cannot read " + path + ": " + std::strerror(EISDIR);
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.error = "cannot read " + path + ": " + std::strerror(errno ? errno : EACCES);
    return result;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    result.error = "cannot read " + path;
    return result;
  }
  return parseMidiFile(bytes.data(), bytes.size(), path);
}

}  // namespace oblanto
