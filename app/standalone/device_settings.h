#pragma once

#include <cstdint>
#include <string>

namespace oblanto::app {

// The device choice the standalone program remembers. The four channel numbers and the two
// MIDI channels are stored and shown only: the stream always uses the device's first two
// channels, and incoming MIDI is not filtered by channel.
struct DeviceSettings {
  std::string audioInputDevice = "Default Device";
  std::string audioOutputDevice = "Default Device";
  std::string midiInputPort = "off";
  std::string midiOutputPort = "off";
  int32_t driverType = 0;  // 0 PulseAudio, 1 JACK, 2 ALSA
  int32_t sampleRate = 44100;
  int32_t bufferSize = 512;
  int32_t midiInputChannel = 0;  // 0 = all, 1..16
  int32_t midiOutputChannel = 0;
  int32_t input1 = 1;  // 1-based device channels
  int32_t input2 = 2;
  int32_t output1 = 1;
  int32_t output2 = 2;

  bool operator==(const DeviceSettings&) const = default;
};

// "settings.ini" in $XDG_CONFIG_HOME/OblantoMiravelle/ (~/.config when unset): sections
// [audio] and [midi], thirteen keys. Read with libinih; written whole to a temporary file in
// the same folder that is then renamed over the old one, so an interrupted write never
// leaves a truncated file.
//
// A file that cannot be used (binary, damaged, unreadable, or a folder in its place) is
// reported on the diagnostic output and left as it is: the program starts with the default
// devices, and only a choice the user makes in the Preferences dialog replaces the file.
class SettingsFile {
 public:
  // folder ends with '/'.
  explicit SettingsFile(std::string folder);
  // $XDG_CONFIG_HOME/OblantoMiravelle/, or ~/.config/OblantoMiravelle/ when it is unset.
  static std::string defaultFolder();

  const std::string& folder() const noexcept { return mFolder; }
  std::string path() const { return mFolder + "settings.ini"; }

  // At launch: creates the folder when it is missing (keeping the initial values), reads
  // every key (a missing key takes its read fallback), then saves so that the file holds
  // every key.
  DeviceSettings load();

  enum class Why { Automatic, UserChoice };
  // Writes all thirteen keys. An automatic save (a missing port switched off, a default
  // device substituted) is skipped while the file found at launch could not be used, so that
  // it is never replaced without the user's say. False, with a diagnostic, on failure.
  bool save(const DeviceSettings& s, Why why = Why::Automatic);

  // The file found at launch could not be used; automatic saves leave it alone.
  bool fileProtected() const noexcept { return mProtected; }

  // Parses the text of a settings file. False with a description of the first problem when
  // the text is not a settings file (binary, a line that is not a key, a number that is not
  // one); out then holds what was read.
  static bool parse(const std::string& text, DeviceSettings& out, std::string& problem);
  static std::string format(const DeviceSettings& s);

 private:
  std::string mFolder;
  bool mProtected = false;
};

}  // namespace oblanto::app
