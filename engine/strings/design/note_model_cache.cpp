#include "engine/strings/design/note_model_cache.h"

#include <mutex>

#include "engine/constants.h"
#include "engine/strings/design/string_design.h"

namespace oblanto {
namespace {

// One unscaled dispersion fit per (note, rate). `ready` is 0 while the fit is being
// computed; it and the key fields are written only under the cache mutex, the design itself
// by the one thread that reserved the entry, before it sets `ready`.
struct DesignEntry {
  int32_t ready = 0;
  int32_t note = 0;
  float sampleRate = 0.0f;
  StringDesign design;
};

struct ModelEntry {
  int32_t note = 0;
  float cents = 0.0f;
  float decayScale = 0.0f;
  float sampleRate = 0.0f;
  float inharmonicityScale = 0.0f;
  NoteModel model;
};

// Both caches, their fill counts and the counter of designs run, under one mutex. Entries
// are appended in order and never moved or rewritten once complete.
struct NoteModelCaches {
  std::mutex mutex;
  int designCount = 0;
  int modelCount = 0;
  long calls = 0;
  long designsRun = 0;
  DesignEntry designs[kDesignCacheSize];
  ModelEntry models[kModelCacheSize];
};

// Built on first use; the language makes this initialisation thread-safe.
NoteModelCaches& caches() {
  static NoteModelCaches instance;
  return instance;
}

const StringDesign* findDesignLocked(NoteModelCaches& c, int note, float sampleRate) {
  for (int i = 0; i < c.designCount; ++i) {
    const DesignEntry& e = c.designs[i];
    if (e.ready == 1 && e.note == note && e.sampleRate == sampleRate) return &e.design;
  }
  return nullptr;
}

// The model cache's entry for exactly this key (float equality), or nullptr.
const ModelEntry* findModelLocked(const NoteModelCaches& c, int note, float cents, float decayScale,
                                  float sampleRate, float inharmonicityScale) {
  for (int i = 0; i < c.modelCount; ++i) {
    const ModelEntry& e = c.models[i];
    if (e.note == note && e.cents == cents && e.decayScale == decayScale && e.sampleRate == sampleRate &&
        e.inharmonicityScale == inharmonicityScale) {
      return &e;
    }
  }
  return nullptr;
}

// Appends the model under its key while there is room; a full cache only stops storing.
void storeModelLocked(NoteModelCaches& c, int note, float cents, float decayScale, float sampleRate,
                      float inharmonicityScale, const NoteModel& model) {
  if (c.modelCount >= kModelCacheSize) return;
  ModelEntry& e = c.models[c.modelCount++];
  e.note = note;
  e.cents = cents;
  e.decayScale = decayScale;
  e.sampleRate = sampleRate;
  e.inharmonicityScale = inharmonicityScale;
  e.model = model;
}

}  // namespace

const StringDesign* findDesign(int note, float sampleRate) {
  NoteModelCaches& c = caches();
  std::lock_guard<std::mutex> lock(c.mutex);
  return findDesignLocked(c, note, sampleRate);
}

NoteModel prepareNoteModel(int note, float cents, float sampleRate, float decayScale,
                           float inharmonicityScale) {
  NoteModelCaches& c = caches();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    ++c.calls;
    if (const ModelEntry* e = findModelLocked(c, note, cents, decayScale, sampleRate, inharmonicityScale)) {
      return e->model;
    }
  }

  const StringDesign* existing = findDesign(note, sampleRate);
  StringDesignInputs in;
  in.note = note;
  in.cents = cents;
  in.sampleRate = sampleRate;
  in.decayScale = decayScale;
  in.inharmonicityScale = inharmonicityScale;

  DesignEntry* reserved = nullptr;
  if (inharmonicityScale == 1.0f) {
    if (existing != nullptr) {
      in.reuse = existing;  // detune and decay scale leave the dispersion fit unchanged
    } else {
      std::lock_guard<std::mutex> lock(c.mutex);
      if (c.designCount < kDesignCacheSize) {
        reserved = &c.designs[c.designCount++];
        *reserved = DesignEntry{};
        reserved->note = note;
        reserved->sampleRate = sampleRate;
        in.save = &reserved->design;
      }
    }
  } else if (existing != nullptr && existing->count > 0) {
    in.warm = existing->coeffs;  // a scaled string starts from the unscaled fit
    in.warmCount = existing->count;
  }

  // The design runs without the mutex: it may take milliseconds.
  const NoteModel model = designString(in);

  std::lock_guard<std::mutex> lock(c.mutex);
  ++c.designsRun;
  if (reserved != nullptr) reserved->ready = 1;
  storeModelLocked(c, note, cents, decayScale, sampleRate, inharmonicityScale, model);
  return model;
}

NoteModel prepareNoteModelReusing(int note, float cents, float sampleRate, float decayScale,
                                  const StringDesign& chain) {
  NoteModelCaches& c = caches();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    ++c.calls;
    if (const ModelEntry* e = findModelLocked(c, note, cents, decayScale, sampleRate, 1.0f)) return e->model;
  }
  StringDesignInputs in;
  in.note = note;
  in.cents = cents;
  in.sampleRate = sampleRate;
  in.decayScale = decayScale;
  in.reuse = &chain;
  const NoteModel model = designString(in);
  std::lock_guard<std::mutex> lock(c.mutex);
  ++c.designsRun;
  storeModelLocked(c, note, cents, decayScale, sampleRate, 1.0f, model);
  return model;
}

NoteModelCacheStats noteModelCacheStats() {
  NoteModelCaches& c = caches();
  std::lock_guard<std::mutex> lock(c.mutex);
  NoteModelCacheStats s;
  s.calls = c.calls;
  s.designsRun = c.designsRun;
  s.designEntries = c.designCount;
  s.modelEntries = c.modelCount;
  return s;
}

void clearNoteModelCachesForTesting() {
  NoteModelCaches& c = caches();
  std::lock_guard<std::mutex> lock(c.mutex);
  for (int i = 0; i < c.designCount; ++i) c.designs[i] = DesignEntry{};
  for (int i = 0; i < c.modelCount; ++i) c.models[i] = ModelEntry{};
  c.designCount = 0;
  c.modelCount = 0;
  c.calls = 0;
  c.designsRun = 0;
}

}  // namespace oblanto
