// oblanto-render: plays a standard MIDI file (or the built-in demo piece) through Oblanto
// Miravelle and writes the sound to a WAV or FLAC file.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "app/render/offline_instrument.h"
#include "app/render/render_command.h"
#include "core/oblanto_miravelle.h"

namespace {

std::atomic<bool> gCancel{false};  // written by the signal handler, read by the render loop

extern "C" void onSignal(int) { gCancel.store(true, std::memory_order_relaxed); }

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  oblanto::RenderInstrument instrument;
  instrument.create = [] { return std::make_unique<oblanto::OblantoMiravelle>(); };
  instrument.beforeFirstBlock = [](oblanto::IPlugAPP& app) {
    const oblanto::OfflinePreparation prep =
        oblanto::prepareOfflineInstrument(static_cast<oblanto::OblantoMiravelle&>(app));
    if (!prep.banksReady)
      std::fprintf(stderr, "oblanto-render: warning: note models not prepared after %.0f s; "
                           "repeated renders may differ\n", prep.waitedSeconds);
  };

  oblanto::RenderConsole console;
  console.progressIsTerminal = ::isatty(STDERR_FILENO) == 1;
  console.cancel = &gCancel;
  return oblanto::runRenderCommand(argc, argv, instrument, console);
}
