/*
 * Fills a bank with a model for each string slot of every MIDI note, plus the voiced body modes,
 * for three design parameters and a sample rate. A prepared copy is tried first; failing that, the
 * target is tagged with its parameters and rate, and the notes are designed in ascending order.
 * The per-note step reads those tags back, so they must be set before it runs. Within a note,
 * string 0 supplies the dispersion chain that the other strings reuse.
 */
#include "engine/strings/design/string_bank_builder.h"

#include <algorithm>

#include "engine/body/design/body_voicing.h"
#include "engine/strings/design/note_model_cache.h"
#include "engine/strings/design/prepared_banks.h"
#include "engine/strings/design/string_design.h"
#include "engine/strings/unison_layout.h"

namespace oblanto {
namespace {

// The match is exact, so a width of 1.001 already takes the full design path.
bool defaultParams(const float p[3]) noexcept { return p[0] == 1.0f && p[1] == 1.0f && p[2] == 1.0f; }

}  // namespace

void buildStringBankNote(StringBank& target, int note, const StringBank* source) {
  if (note < 0 || note >= kMidiNoteCount) return;
  const float x = target.designParams[0];
  const float length = target.designParams[1];
  const float width = target.designParams[2];
  const float fs = target.sampleRate;
  const UnisonLayout layout = unisonLayout(note, width);
  NoteModel* models = target.models[note];

  if (defaultParams(target.designParams)) {
    // The strings a voice plays at the default parameters: shared with every other bank and
    // engine of the process through the note-model cache.
    models[0] = prepareNoteModel(note, layout.cents[0], fs, layout.weight[0], 1.0f);
    const StringDesign chain = dispersionChainOf(models[0]);
    for (int i = 1; i < layout.count; ++i) {
      models[i] = prepareNoteModelReusing(note, layout.cents[i], fs, layout.weight[i], chain);
    }
  } else {
    // Warm start: the dispersion chain of the bank in use (without its tuning section),
    // else the unscaled fit of the design cache.
    const float* warm = nullptr;
    int warmCount = 0;
    // The last allpass section is the tuning one, so 9 sections give 8 warm coefficients.
    // designString ignores a warm start whose count differs from the section count it computes for
    // the note and rate.
    if (source != nullptr && source->models[note][0].allpassCount >= 2) {
      warm = source->models[note][0].allpass;
      warmCount = source->models[note][0].allpassCount - 1;
    } else if (const StringDesign* d = findDesign(note, fs); d != nullptr) {
      warm = d->coeffs;
      warmCount = d->count;
    }

    StringDesign chain;
    StringDesignInputs first;
    first.note = note;
    first.cents = 0.0f;
    first.sampleRate = fs;
    first.decayScale = length;
    // With no reuse set, designString always fits and saves at least one section here. The loop
    // below depends on that, because an empty chain would make each string run its own fit.
    first.save = &chain;
    first.inharmonicityScale = x;
    first.warm = warm;
    first.warmCount = warmCount;
    models[0] = designString(first);

    for (int i = 1; i < layout.count; ++i) {
      StringDesignInputs other;
      other.note = note;
      other.cents = layout.cents[i];
      other.sampleRate = fs;
      other.decayScale = layout.weight[i] * length;
      other.reuse = &chain;
      other.inharmonicityScale = x;
      models[i] = designString(other);
    }
  }
  // Slots beyond the layout get string 0's model, so none keeps a model from an earlier build.
  for (int i = layout.count; i < kStringsPerVoice; ++i) models[i] = models[0];
}

StringDesign dispersionChainOf(const NoteModel& model) noexcept {
  StringDesign chain;
  // A model with no sections would give -1; the clamp turns that into an empty chain.
  chain.count = std::clamp(model.allpassCount - 1, 0, kMaxFittedSections);
  for (int i = 0; i < chain.count; ++i) chain.coeffs[i] = model.allpass[i];
  chain.delay = static_cast<float>(model.loopDelay);
  return chain;
}

bool buildStringBank(StringBank& target, const float params[3], float fs, const StringBank* source,
                     BankBuildStop stop) {
  // The default controls at a common rate: the bank was made at build time, by this code.
  if (copyPreparedBank(target, params, fs)) return true;
  return designStringBank(target, params, fs, source, stop);
}

bool designStringBank(StringBank& target, const float params[3], float fs, const StringBank* source,
                      BankBuildStop stop) {
  for (int k = 0; k < 3; ++k) target.designParams[k] = params[k];
  target.sampleRate = fs;
  target.bodyModes = buildBodyModes(fs);
  voiceBody(target.bodyModes, fs, params[0], target.bodyLevel.data());
  for (int note = 0; note < kMidiNoteCount; ++note) {
    // After a stop the tags are already new while the remaining notes keep their former models.
    if (stop.requested()) return false;
    buildStringBankNote(target, note, source);
  }
  return true;
}

}  // namespace oblanto
