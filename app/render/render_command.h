#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/framework/iplug_app.h"

// The whole oblanto-render command: options, input, instrument, render loop and output file.
namespace oblanto {

struct RenderInstrument {
  // Builds the instrument the render plays through (once, or twice with --normalize: the
  // first render measures, the second writes).
  std::function<std::unique_ptr<IPlugAPP>()> create;
  // Run after the instrument is prepared (rate, reset, preset, parameters) and before the
  // first block; may be empty.
  std::function<void(IPlugAPP&)> beforeFirstBlock;
};

struct RenderConsole {
  std::FILE* out = stdout;  // summary, help and version
  std::FILE* err = stderr;  // errors, warnings and the progress bar
  bool progressIsTerminal = false;  // draw the progress bar on `err` (unless --quiet)
  int progressColumns = 0;          // the width the bar must fit; 0: ask the terminal
  const std::atomic<bool>* cancel = nullptr;  // set (e.g. by a signal) to stop and clean up
  // Told the temporary output file's path while one exists, and "" once it is gone (renamed
  // or removed), so that a signal handler can remove it; may be empty.
  std::function<void(const std::string&)> temporaryFile;
};

// Returns the exit status: 0 success, 1 unreadable input or unwritable output, 2 bad arguments
// (or a render longer than --max-length), 130 cancelled.
int runRenderCommand(int argc, const char* const* argv, const RenderInstrument& instrument,
                     const RenderConsole& console);

// "543 days 2 h", "4 h 10 min", "3 min 20 s", "12.5 s": a length for messages.
std::string describeDuration(double seconds);

}  // namespace oblanto
