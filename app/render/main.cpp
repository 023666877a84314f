// oblanto-render: plays a standard MIDI file (or the built-in demo piece) through Oblanto
// Miravelle and writes the sound to a WAV or FLAC file.
#include <atomic>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "app/render/offline_instrument.h"
#include "app/render/render_command.h"
#include "app/render/render_signals.h"
#include "core/oblanto_miravelle.h"

namespace {

std::atomic<bool> gCancel{false};  // written by the signal handlers, read by the render

}  // namespace

int main(int argc, char** argv) {
  oblanto::installRenderSignalHandlers(gCancel);

  oblanto::RenderInstrument instrument;
  instrument.create = [] { return oblanto::makeOfflineInstrument(); };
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
  console.temporaryFile = [](const std::string& path) { oblanto::setSignalTemporaryFile(path); };
  return oblanto::runRenderCommand(argc, argv, instrument, console);
}
