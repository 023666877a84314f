/*
 * Designs the strings of one key after another into a bank. String 0 is fitted in full and its
 * dispersion chain saved; the key's other strings then reuse that chain with their own detune and
 * decay, so string 0 must come first. The target's body modes are not written here.
 */
#include "engine/string_bank_builder.h"

#include "engine/note_model_cache.h"
#include "engine/string_design.h"
#include "engine/unison_layout.h"

namespace oblanto {

void buildStringBank(StringBank& target, const float params[3], float fs, const StringBank* source) {
  const float x = params[0];
  const float length = params[1];
  const float width = params[2];
  target.designParams[0] = x;
  target.designParams[1] = length;
  target.designParams[2] = width;
  target.sampleRate = fs;

  for (int note = kFirstKey; note <= kLastKey; ++note) {
    const int key = note - kFirstKey;
    const UnisonLayout layout = unisonLayout(note, width);

    // Warm start: the dispersion chain of the bank in use (without its tuning section),
    // else the unscaled fit of the design cache.
    const float* warm = nullptr;
    int warmCount = 0;
    // A count of 2 or more leaves at least one section to start from once the tuning section is
    // dropped.
    if (source != nullptr && source->models[key][0].allpassCount >= 2) {
      warm = source->models[key][0].allpass;
      warmCount = source->models[key][0].allpassCount - 1;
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
    first.save = &chain;
    first.inharmonicityScale = x;
    first.warm = warm;
    first.warmCount = warmCount;
    NoteModel* models = target.models[key];
    models[0] = designString(first);

    for (int i = 1; i < kStringsPerVoice; ++i) {
      if (i < layout.count) {
        StringDesignInputs other;
        other.note = note;
        other.cents = layout.cents[i];
        other.sampleRate = fs;
        // The layout weight scales the string's decay: weight 0.5 at length 1 gives a decayScale
        // of 0.5.
        other.decayScale = layout.weight[i] * length;
        other.reuse = &chain;
        other.inharmonicityScale = x;
        models[i] = designString(other);
      } else {
        models[i] = models[0];
      }
    }
  }
}

}  // namespace oblanto
