/*
 * Turns the program's arguments into a set of options and supplies the texts for --help and
 * --version. Parsing is one pass that reports no errors and only collects: the caller decides
 * which option wins when several are given.
 */
#include "app/standalone/command_line.h"

namespace oblanto::app {

CommandLine CommandLine::parse(const std::vector<std::string>& args) {
  CommandLine c;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& t = args[i];
    // The index is not advanced past the path, so that token is also tested as an option:
    // "--screenshot --help" sets the path to "--help" and help to true. When the option is
    // repeated, the last path stays.
    if (t == "--screenshot" && i + 1 < args.size()) c.screenshotPath = args[i + 1];
    if (t == "--no-io") c.noIo = true;
    if (t == "--help" || t == "-h") c.help = true;
    if (t == "--version") c.version = true;
  }
  return c;
}

std::string usageText() {
  return "Usage: oblanto-miravelle [--no-io] [--screenshot PATH] [--help] [--version]\n"
         "\n"
         "Oblanto Miravelle, a physically modelled piano. Play it from a MIDI keyboard, the\n"
         "on-screen keyboard or the T key; choose the audio and MIDI devices in\n"
         "File > Preferences (Ctrl+,). The choice is kept in\n"
         "$XDG_CONFIG_HOME/OblantoMiravelle/settings.ini (~/.config when unset).\n"
         "\n"
         "  --no-io            open the window without any audio device or MIDI port\n"
         "  --screenshot PATH  start without devices, save a PNG picture of the window to\n"
         "                     PATH after half a second, and quit\n"
         "  --help             show this text and quit\n"
         "  --version          show the version and quit\n"
         "\n"
         "Only one instance runs at a time: starting it again brings its window to the front.\n";
}

std::string versionText() { return "oblanto-miravelle 1.0.0\n"; }

}  // namespace oblanto::app
