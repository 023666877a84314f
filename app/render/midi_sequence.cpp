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
