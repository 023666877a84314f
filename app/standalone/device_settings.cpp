/*
 * Keeps the chosen audio and MIDI devices in an INI file between runs. Loading checks the folder,
 * reads the file up to a size limit, has libinih hand the keys to a callback that fills the
 * settings, and ends with a save. Saving formats the settings into a temporary file and renames it
 * into place. The two share mProtected: a load that finds something it cannot use sets it,
 * automatic saves then do nothing, and a successful save of the user's choice clears it.
 */
#include "app/standalone/device_settings.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/standalone/diagnostics.h"

namespace oblanto::app {
namespace {

constexpr size_t kMaxFileBytes = 1 << 20;  // a settings file is a few hundred bytes

std::string errnoText(int err) { return std::strerror(err); }

bool isDirectory(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling symbolic link counts as present. load() then fails to
// open it and protects it, where stat would report it missing and the closing save would replace
// the link.
bool exists(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0;
}

// mkdir -p; false with errno set.
bool makeFolders(const std::string& folder) {
  std::string partial;
  size_t pos = 0;
  while (pos < folder.size()) {
    // The search starts one past pos, so the separator found last time is not found again: "/a/b/"
    // yields "/a", "/a/b" and finally the whole "/a/b/", which already exists by then.
    const size_t next = folder.find('/', pos + 1);
    partial = folder.substr(0, next == std::string::npos ? folder.size() : next);
    pos = next == std::string::npos ? folder.size() : next;
    if (partial.empty() || partial == "/") continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // EEXIST is also what mkdir gives for a plain file, hence the check. errno is set by hand
    // because callers print it.
    if (!isDirectory(partial)) {
      errno = ENOTDIR;
      return false;
    }
  }
  return true;
}

bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    // i + extra is the index of the last continuation byte and must lie inside the string: a
    // two-byte lead at index 4 of 5 bytes gives 5 >= 5 and is rejected.
    if (extra > 0 && i + static_cast<size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return false;
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// An integer key: the file holds "%u" or "%i" of an int32; a "%u" of a negative value reads
// back as the same int32.
bool parseInt(const char* text, int32_t& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || !end || *end != '\0') return false;
  // Both the signed and the unsigned 32-bit range pass, and the casts wrap the upper half:
  // 4294967295 becomes -1, while 4294967296 is refused.
  if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
  out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  return true;
}

struct ParseState {
  DeviceSettings* out;
  std::string problem;
};

// libinih calls this for each key it reads. A bad number is noted in the ParseState, its field
// keeps the fallback, and the return value stays 1, since 0 would make libinih report the line as
// an error. Only the first problem is kept; unknown sections and keys are ignored.
int onKey(void* user, const char* section, const char* name, const char* value) {
  auto* st = static_cast<ParseState*>(user);
  DeviceSettings& s = *st->out;
  const std::string sec = section ? section : "", key = name ? name : "";
  auto text = [&](std::string& field) { field = value ? value : ""; };
  auto number = [&](int32_t& field) {
    if (!parseInt(value, field) && st->problem.empty()) {
      st->problem = "[" + sec + "] " + key + " is not a number";
    }
  };
  if (sec == "audio") {
    if (key == "driver") number(s.driverType);
    else if (key == "indev") text(s.audioInputDevice);
    else if (key == "outdev") text(s.audioOutputDevice);
    else if (key == "in1") number(s.input1);
    else if (key == "in2") number(s.input2);
    else if (key == "out1") number(s.output1);
    else if (key == "out2") number(s.output2);
    else if (key == "buffer") number(s.bufferSize);
    else if (key == "sr") number(s.sampleRate);
  } else if (sec == "midi") {
    if (key == "indev") text(s.midiInputPort);
    else if (key == "outdev") text(s.midiOutputPort);
    else if (key == "inchan") number(s.midiInputChannel);
    else if (key == "outchan") number(s.midiOutputChannel);
  }
  return 1;
}

// A text value on one line: device names never hold line breaks, but a stray one must not
// split the file.
std::string oneLine(std::string v) {
  for (char& c : v) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return v;
}

}  // namespace

SettingsFile::SettingsFile(std::string folder) : mFolder(std::move(folder)) {
  if (mFolder.empty() || mFolder.back() != '/') mFolder += '/';
}

std::string SettingsFile::defaultFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME counts as unset, since the folder would otherwise depend on the
  // working directory.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/OblantoMiravelle/";
}

bool SettingsFile::parse(const std::string& text, DeviceSettings& out, std::string& problem) {
  // The read fallbacks of keys the file does not hold.
  out = DeviceSettings{};
  // These differ from the initial values in DeviceSettings: with no file at all the input is
  // "Default Device", while an empty file parses and gives "Built-in Input".
  out.audioInputDevice = "Built-in Input";
  out.audioOutputDevice = "Built-in Output";
  out.midiInputPort = "no input";
  out.midiOutputPort = "no output";
  problem.clear();
  // A NUL has to be caught here, because ini_parse_string gets a C string and would stop at it
  // without an error.
  if (text.find('\0') != std::string::npos || !validUtf8(text)) {
    problem = "it is not a text file";
    return false;
  }
  // Values are taken whole: device names hold ';', '#', ':' and ',' and can be long.
  ini_allow_inline_comments = false;
  ini_allow_multiline = false;
  // The line buffer lives on the heap and may grow up to ini_max_line, so a long device name is
  // not cut at a fixed buffer's size.
  ini_use_stack = false;
  ini_allow_realloc = true;
  ini_max_line = 64 * 1024;
  ParseState st{&out, {}};
  const int rc = ini_parse_string(text.c_str(), onKey, &st);
  if (rc != 0) {
    problem = rc > 0 ? "line " + std::to_string(rc) + " is not a setting" : "it cannot be parsed";
    return false;
  }
  if (!st.problem.empty()) {
    problem = st.problem;
    return false;
  }
  return true;
}

std::string SettingsFile::format(const DeviceSettings& s) {
  // Channels and driver are written unsigned: -1 goes out as 4294967295, and parseInt turns that
  // back into -1.
  auto u = [](int32_t v) { return std::to_string(static_cast<uint32_t>(v)); };
  auto i = [](int32_t v) { return std::to_string(v); };
  std::string t = "[audio]\n";
  t += "driver=" + u(s.driverType) + "\n";
  t += "indev=" + oneLine(s.audioInputDevice) + "\n";
  t += "outdev=" + oneLine(s.audioOutputDevice) + "\n";
  t += "in1=" + u(s.input1) + "\n";
  t += "in2=" + u(s.input2) + "\n";
  t += "out1=" + u(s.output1) + "\n";
  t += "out2=" + u(s.output2) + "\n";
  t += "buffer=" + i(s.bufferSize) + "\n";
  t += "sr=" + i(s.sampleRate) + "\n";
  t += "\n[midi]\n";
  t += "indev=" + oneLine(s.midiInputPort) + "\n";
  t += "outdev=" + oneLine(s.midiOutputPort) + "\n";
  t += "inchan=" + u(s.midiInputChannel) + "\n";
  t += "outchan=" + u(s.midiOutputChannel) + "\n";
  return t;
}

DeviceSettings SettingsFile::load() {
  DeviceSettings s;
  mProtected = false;
  const std::string file = path();
  if (!isDirectory(mFolder)) {
    // The trailing slash is dropped because lstat on "name/" fails when name is a plain file, and
    // the obstacle would go unnoticed here.
    if (exists(mFolder.substr(0, mFolder.size() - 1))) {
      reportProblem("the settings folder " + mFolder + " is not a folder; starting with the default devices");
      mProtected = true;
      return s;
    }
    if (!makeFolders(mFolder)) {
      reportProblem("cannot create the settings folder " + mFolder + ": " + errnoText(errno) +
                    "; starting with the default devices, which will not be remembered");
      return s;
    }
  } else if (exists(file)) {
    if (isDirectory(file)) {
      reportProblem(file + " is a folder, not a settings file; starting with the default devices and leaving it alone");
      mProtected = true;
      return s;
    }
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      reportProblem("cannot read " + file + ": " + errnoText(errno) +
                    "; starting with the default devices and leaving the file alone");
      mProtected = true;
      return s;
    }
    std::string text;
    char buf[4096];
    bool tooBig = false, failed = false;
    int err = 0;
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        err = errno;
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > kMaxFileBytes) {
        tooBig = true;
        break;
      }
    }
    close(fd);
    std::string problem;
    DeviceSettings read;
    if (failed) {
      problem = errnoText(err);
    } else if (tooBig) {
      problem = "it is far too large for a settings file";
    } else if (!parse(text, read, problem)) {
      // problem says what is wrong
    }
    if (!problem.empty()) {
      reportProblem("cannot use " + file + " (" + problem +
                    "); starting with the default devices. The file is left as it is until you "
                    "choose devices in File > Preferences");
      mProtected = true;
      return s;
    }
    s = read;
  }
  save(s);
  return s;
}

bool SettingsFile::save(const DeviceSettings& s, Why why) {
  if (mProtected && why == Why::Automatic) return false;
  const std::string file = path();
  if (!isDirectory(mFolder) && !makeFolders(mFolder)) {
    reportProblem("cannot save " + file + ": cannot create the folder (" + errnoText(errno) + ")");
    return false;
  }
  // The temporary file must be in the target's folder because rename cannot cross file systems.
  // mkostemp overwrites the X's in place, hence the writable, NUL-terminated copy.
  std::string tmpl = mFolder + ".settings.ini.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    reportProblem("cannot save " + file + ": " + errnoText(errno));
    return false;
  }
  const std::string text = format(s);
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  fchmod(fd, 0644);
  // fsync comes before rename so that the new name does not point at data still unwritten after a
  // crash. err keeps the first failure, and close runs in any case so that the descriptor is
  // released.
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(name.data(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(name.data());
    reportProblem("cannot save " + file + ": " + errnoText(err));
    return false;
  }
  // Cleared only after the rename: a user's save that failed leaves the old file protected.
  if (why == Why::UserChoice) mProtected = false;
  return true;
}

}  // namespace oblanto::app
