/*
 * Drives an LV2 plug-in in-process: lilv finds and instantiates it, every port is tied to memory
 * this object owns, and each run copies the produced samples onto the end of left and right. The
 * constructor does all discovery and wiring, and any early return leaves instance_ null, which
 * ok() reports and which turns activate() and run() into no-ops. Control values, including presets
 * and the reported latency, travel through controls_, while MIDI and tempo travel through
 * sequence_, rebuilt for each run. activate() must come before run() or render(), and it restarts
 * the frame count that render() measures events against.
 */
#include "plugin/lv2_test_host.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace oblanto::testing {
namespace {

// Total size of the event buffer, header included: 65536 bytes, held as 8192 eight-byte words so
// that the atoms in it are aligned.
constexpr size_t kSequenceBytes = 1 << 16;
constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";

// A node made for one query and freed with it.
struct Node {
  explicit Node(LilvWorld* w, const char* uri) : node(lilv_new_uri(w, uri)) {}
  ~Node() { lilv_node_free(node); }
  // A copy would hold the same LilvNode and free it twice.
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  LilvNode* node;
};

}  // namespace

// Gives each distinct URI a number by linear search, adding unknown ones at the end. Numbers start
// at 1 because LV2 reserves URID 0 for "no mapping": the first URI mapped gets 1, the second 2.
// Entries are never removed, so a number stays valid as long as the host lives.
LV2_URID Lv2TestHost::map(LV2_URID_Map_Handle handle, const char* uri) {
  auto* self = static_cast<Lv2TestHost*>(handle);
  for (size_t i = 0; i < self->uris_.size(); ++i) {
    if (self->uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  self->uris_.emplace_back(uri);
  return static_cast<LV2_URID>(self->uris_.size());
}

int Lv2TestHost::logVPrintf(LV2_Log_Handle handle, LV2_URID, const char* fmt, va_list ap) {
  auto* self = static_cast<Lv2TestHost*>(handle);
  // Longer messages are cut to 1023 characters plus the terminator; the value returned is still
  // the full formatted length, as with printf.
  char buf[1024];
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  std::string text(buf);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  self->log_.push_back(text);
  return n;
}

int Lv2TestHost::logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = logVPrintf(handle, type, fmt, ap);
  va_end(ap);
  return n;
}

Lv2TestHost::Lv2TestHost(double sampleRate, bool freewheel, Features features) : sampleRate_(sampleRate) {
  map_.handle = this;
  map_.map = &Lv2TestHost::map;
  logFeature_.handle = this;
  logFeature_.printf = &Lv2TestHost::logPrintf;
  logFeature_.vprintf = &Lv2TestHost::logVPrintf;
  // The features hold pointers to members of this object, so it must stay at one address while the
  // plug-in exists.
  mapFeature_ = {LV2_URID__map, &map_};
  logFeatureEntry_ = {LV2_LOG__log, &logFeature_};

  world_ = lilv_world_new();
  lilv_world_load_all(world_);
  Node uri(world_, kPluginUri);
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri.node);
  if (!plugin_) {
    error_ = std::string("no plug-in <") + kPluginUri + "> on LV2_PATH";
    return;
  }

  const uint32_t nPorts = lilv_plugin_get_num_ports(plugin_);
  // Sized once, before any port is connected: the plug-in keeps raw pointers into controls_, out_
  // and sequence_, so resizing one of them later would leave those pointers dangling.
  controls_.assign(nPorts, 0.0f);
  std::vector<float> defaults(nPorts, 0.0f);
  lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
  out_[0].assign(kMaxRunFrames, 0.0f);
  out_[1].assign(kMaxRunFrames, 0.0f);
  sequence_.assign(kSequenceBytes / sizeof(uint64_t), 0);

  // LV2 expects the feature list to end with a null pointer. Without urid:map the log entry moves
  // up to the first place, so no gap ends the list early.
  const LV2_Feature* list[3] = {features == Features::All ? &mapFeature_ : &logFeatureEntry_,
                                features == Features::All ? &logFeatureEntry_ : nullptr, nullptr};
  instance_ = lilv_plugin_instantiate(plugin_, sampleRate, list);
  if (!instance_) {
    error_ = "the plug-in refused to instantiate at " + std::to_string(sampleRate) + " Hz";
    return;
  }

  Node controlPort(world_, LV2_CORE__ControlPort), audioPort(world_, LV2_CORE__AudioPort),
      atomPort(world_, LV2_ATOM__AtomPort), input(world_, LV2_CORE__InputPort), output(world_, LV2_CORE__OutputPort),
      latency(world_, LV2_CORE__latency), freeWheeling(world_, LV2_CORE__freeWheeling);
  int audioOuts = 0;
  for (uint32_t i = 0; i < nPorts; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
    if (lilv_port_is_a(plugin_, port, controlPort.node)) {
      // lilv reports NaN for a port that declares no default; such a port starts at 0.
      controls_[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
      lilv_instance_connect_port(instance_, i, &controls_[i]);
    } else if (lilv_port_is_a(plugin_, port, audioPort.node) && lilv_port_is_a(plugin_, port, output.node) &&
               audioOuts < 2) {
      outPort_[audioOuts] = static_cast<int>(i);
      lilv_instance_connect_port(instance_, i, out_[audioOuts].data());
      ++audioOuts;
    } else if (lilv_port_is_a(plugin_, port, atomPort.node) && lilv_port_is_a(plugin_, port, input.node)) {
      midiPort_ = static_cast<int>(i);
      lilv_instance_connect_port(instance_, i, sequence_.data());
    } else {
      // Reached by audio inputs, a third audio output and atom outputs, among others. Running with
      // an unconnected port could make the plug-in write through a bad pointer, so the instance is
      // given up instead.
      error_ = "port " + std::to_string(i) + " is of a kind this host does not connect";
      lilv_instance_free(instance_);
      instance_ = nullptr;
      return;
    }
  }
  if (const LilvPort* p = lilv_plugin_get_port_by_designation(plugin_, output.node, latency.node)) {
    latencyPort_ = static_cast<int>(lilv_port_get_index(plugin_, p));
  }
  if (const LilvPort* p = lilv_plugin_get_port_by_designation(plugin_, input.node, freeWheeling.node)) {
    // Done after the loop, which would otherwise overwrite the value with the port's default.
    controls_[lilv_port_get_index(plugin_, p)] = freewheel ? 1.0f : 0.0f;
  }
  // Leaves a valid, empty sequence behind the MIDI port before anything runs.
  writeSequence({}, 1);
}

Lv2TestHost::~Lv2TestHost() {
  if (instance_) {
    deactivate();
    lilv_instance_free(instance_);
  }
  // Last, because plugin_ belongs to the world and the instance was made from it.
  if (world_) lilv_world_free(world_);
}

int Lv2TestHost::portIndex(const std::string& symbol) const {
  if (!plugin_) return -1;
  LilvNode* sym = lilv_new_string(world_, symbol.c_str());
  const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, sym);
  lilv_node_free(sym);
  return port ? static_cast<int>(lilv_port_get_index(plugin_, port)) : -1;
}

void Lv2TestHost::setControl(const std::string& symbol, float value) {
  const int i = portIndex(symbol);
  if (i >= 0) controls_[static_cast<size_t>(i)] = value;
}

float Lv2TestHost::control(const std::string& symbol) const {
  const int i = portIndex(symbol);
  return i >= 0 ? controls_[static_cast<size_t>(i)] : std::nanf("");
}

float Lv2TestHost::latency() const { return latencyPort_ >= 0 ? controls_[static_cast<size_t>(latencyPort_)] : -1.0f; }

void Lv2TestHost::activate() {
  if (!instance_ || active_) return;
  lilv_instance_activate(instance_);
  active_ = true;
  // Only the frame count restarts; left and right keep earlier output until the caller clears
  // them.
  rendered_ = 0;
}

void Lv2TestHost::deactivate() {
  if (!instance_ || !active_) return;
  lilv_instance_deactivate(instance_);
  active_ = false;
}

void Lv2TestHost::writeSequence(const std::vector<TimedMidi>& events, int frames) {
  auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data());
  seq->atom.type = map(this, LV2_ATOM__Sequence);
  // An atom's size leaves out its own 8-byte header, so an empty sequence already counts its body
  // header. Each append below grows this size.
  seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
  // Unit 0 means that event times are in frames, not beats.
  seq->body.unit = 0;
  seq->body.pad = 0;
  const LV2_URID midiType = map(this, LV2_MIDI__MidiEvent);
  for (const TimedMidi& e : events) {
    if (e.bpm > 0.0) {
      // A transport position carrying only the tempo, as hosts send to ports that take it.
      struct {
        LV2_Atom_Event head;
        LV2_Atom_Object_Body object;
        LV2_Atom_Property_Body property;
        float bpm;
        uint32_t pad;
      } ev{};
      ev.head.time.frames = e.frame;
      ev.head.body.type = map(this, LV2_ATOM__Object);
      // The trailing pad is not counted: 8 + 16 + 4 = 28 bytes. With the 16-byte event head that
      // makes 44, which the append rounds up to 48 in the sequence.
      ev.head.body.size = sizeof ev.object + sizeof ev.property + sizeof ev.bpm;
      ev.object.otype = map(this, LV2_TIME__Position);
      ev.property.key = map(this, LV2_TIME__beatsPerMinute);
      ev.property.value.type = map(this, LV2_ATOM__Float);
      ev.property.value.size = sizeof ev.bpm;
      ev.bpm = static_cast<float>(e.bpm);
      // The capacity is that of the atom's body, hence the buffer less one atom header. An event
      // that does not fit is not appended.
      lv2_atom_sequence_append_event(seq, kSequenceBytes - sizeof(LV2_Atom), &ev.head);
      continue;
    }
    struct {
      LV2_Atom_Event head;
      uint8_t data[16];
    } ev{};
    ev.head.time.frames = e.frame;
    ev.head.body.type = midiType;
    // At most 16 bytes of a message are passed on; a three-byte note-on keeps size 3.
    ev.head.body.size = static_cast<uint32_t>(std::min<size_t>(e.bytes.size(), sizeof ev.data));
    std::memcpy(ev.data, e.bytes.data(), ev.head.body.size);
    lv2_atom_sequence_append_event(seq, kSequenceBytes - sizeof(LV2_Atom), &ev.head);
  }
  (void)frames;
}

void Lv2TestHost::run(int frames, const std::vector<TimedMidi>& events) {
  if (!instance_ || frames <= 0) return;
  frames = std::min(frames, kMaxRunFrames);
  // Built before the hook, and the output is copied after the other one, so that the host's own
  // allocations, such as new URIs in map() or growth of left, fall outside the measured scope.
  writeSequence(events, frames);
  if (beforeRun_) beforeRun_();
  lilv_instance_run(instance_, static_cast<uint32_t>(frames));
  if (afterRun_) afterRun_();
  left.insert(left.end(), out_[0].begin(), out_[0].begin() + frames);
  right.insert(right.end(), out_[1].begin(), out_[1].begin() + frames);
  rendered_ += frames;
}

// Events must be sorted by frame, since one index walks through them once. runLength must be from
// 1 to kMaxRunFrames, the most that run() renders at once.
void Lv2TestHost::render(int64_t total, int runLength, const std::vector<TimedMidi>& events) {
  size_t next = 0;
  while (next < events.size() && events[next].frame < rendered_) ++next;
  const int64_t end = rendered_ + total;
  std::vector<TimedMidi> runEvents;
  while (rendered_ < end) {
    // The last run takes what is left: 1000 frames in runs of 64 give 15 full runs and one of 40.
    const int n = static_cast<int>(std::min<int64_t>(runLength, end - rendered_));
    runEvents.clear();
    // Takes the events inside this run and makes their frames relative to its start. In runs of
    // 100, an event at frame 137 is left out of the first run and reaches the second at offset 37.
    while (next < events.size() && events[next].frame < rendered_ + n) {
      runEvents.push_back(events[next]);
      runEvents.back().frame -= rendered_;
      ++next;
    }
    run(n, runEvents);
  }
}

std::vector<std::string> Lv2TestHost::presetLabels() {
  std::vector<std::string> labels;
  if (!plugin_) return labels;
  Node presetClass(world_, LV2_PRESETS__Preset), label(world_, kRdfsLabel);
  LilvNodes* presets = lilv_plugin_get_related(plugin_, presetClass.node);
  LILV_FOREACH(nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    // A preset's data can sit in a file of its own that the bundle only refers to, so it is loaded
    // before its label is looked up.
    lilv_world_load_resource(world_, preset);
    if (LilvNode* l = lilv_world_get(world_, preset, label.node, nullptr)) {
      labels.emplace_back(lilv_node_as_string(l));
      lilv_node_free(l);
    }
  }
  lilv_nodes_free(presets);
  return labels;
}

// Called by lilv for each port value in a restored state. The value lands in controls_, where the
// plug-in sees it at its next run; unknown symbols and types other than float, double and 32-bit
// int are skipped.
void Lv2TestHost::setPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type) {
  auto* host = static_cast<Lv2TestHost*>(self);
  const int i = host->portIndex(symbol);
  if (i < 0) return;
  float v = 0.0f;
  if (type == map(host, LV2_ATOM__Float) && size == sizeof(float)) {
    v = *static_cast<const float*>(value);
  } else if (type == map(host, LV2_ATOM__Double) && size == sizeof(double)) {
    v = static_cast<float>(*static_cast<const double*>(value));
  } else if (type == map(host, LV2_ATOM__Int) && size == sizeof(int32_t)) {
    v = static_cast<float>(*static_cast<const int32_t*>(value));
  } else {
    return;
  }
  host->controls_[static_cast<size_t>(i)] = v;
}

bool Lv2TestHost::restorePreset(const std::string& wanted) {
  if (!plugin_ || !instance_) return false;
  Node presetClass(world_, LV2_PRESETS__Preset), label(world_, kRdfsLabel);
  LilvNodes* presets = lilv_plugin_get_related(plugin_, presetClass.node);
  bool restored = false;
  LILV_FOREACH(nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    lilv_world_load_resource(world_, preset);
    LilvNode* l = lilv_world_get(world_, preset, label.node, nullptr);
    // Compared before the node is freed, because the string belongs to it.
    const bool match = l && wanted == lilv_node_as_string(l);
    lilv_node_free(l);
    if (!match) continue;
    if (LilvState* state = lilv_state_new_from_world(world_, &map_, preset)) {
      const LV2_Feature* features[] = {&mapFeature_, nullptr};
      lilv_state_restore(state, instance_, &Lv2TestHost::setPortValue, this, 0, features);
      lilv_state_free(state);
      restored = true;
    }
    // The first preset with the label ends the search, even if its state could not be loaded; the
    // result is then false.
    break;
  }
  lilv_nodes_free(presets);
  return restored;
}

}  // namespace oblanto::testing
