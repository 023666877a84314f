#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

#include "core/framework/iplug_app.h"

// The whole oblanto-render command: options, input, instrument, render loop and output file.
namespace oblanto {

struct RenderInstrument {
  // Builds the instrument the render plays through.
  std::function<std::unique_ptr<IPlugAPP>()> create;
  // Run after the instrument is prepared (rate, reset, preset, parameters) and before the
  // first block; may be empty.
  std::function<void(IPlugAPP&)> beforeFirstBlock;
};

struct RenderConsole {
  std::FILE* out = stdout;  // summary and help
  std::FILE* err = stderr;  // errors and the progress bar
  bool progressIsTerminal = false;  // draw the progress bar on `err` (unless --quiet)
  const std::atomic<bool>* cancel = nullptr;  // set (e.g. by a signal) to stop and clean up
};

// Returns the exit status: 0 success, 1 unreadable input or unwritable output, 2 bad arguments.
int runRenderCommand(int argc, const char* const* argv, const RenderInstrument& instrument,
                     const RenderConsole& console);

}  // namespace oblanto
