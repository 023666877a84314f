#pragma once

#include <string>
#include <vector>

namespace oblanto::app {

// The program's options. Every token is looked at: "--screenshot" takes the token after it
// as the picture's path (a non-empty path also means no devices), "--no-io" keeps every
// device closed; other tokens are ignored. "--screenshot" as the last token does nothing.
struct CommandLine {
  std::string screenshotPath;
  bool noIo = false;
  bool help = false;
  bool version = false;

  static CommandLine parse(const std::vector<std::string>& args);
  bool noDevices() const noexcept { return noIo || !screenshotPath.empty(); }
};

std::string usageText();
std::string versionText();

}  // namespace oblanto::app
