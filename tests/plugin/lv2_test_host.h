#pragma once

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A small LV2 host for tests, on lilv as a real host is: it finds the plug-in through
// LV2_PATH (the tests point it at the build tree's bundle), instantiates it with urid:map and
// log:log, connects every port, and runs it with MIDI events in an atom sequence, collecting
// the two outputs.
//
//   Lv2TestHost host(48000);                     // instantiated, not yet active
//   ASSERT_TRUE(host.ok()) << host.error();
//   host.setControl("ReverbWet", 0);
//   host.activate();
//   host.render(48000, 64, {{37, {0x90, 69, 100}}});   // one second in 64-frame runs
//   // host.left / host.right hold the output
//
// By default the host tells the plug-in it is free-wheeling (rendering faster than real time,
// as a host does for an export), which keeps the instrument's degrade ladder off: what the
// tests hear never depends on the machine's speed.
namespace oblanto::testing {

inline constexpr const char* kPluginUri = "urn:oblanto:miravelle";

struct TimedMidi {
  int64_t frame = 0;           // frames since activate (render) or within the run (run)
  std::vector<uint8_t> bytes;  // one MIDI message
  double bpm = 0.0;            // above 0: a time:Position with this tempo instead of MIDI
};

inline TimedMidi tempoChange(int64_t frame, double bpm) { return {frame, {}, bpm}; }

class Lv2TestHost {
 public:
  static constexpr int kMaxRunFrames = 32768;

  enum class Features { All, WithoutUridMap };

  explicit Lv2TestHost(double sampleRate, bool freewheel = true, Features features = Features::All);
  ~Lv2TestHost();
  Lv2TestHost(const Lv2TestHost&) = delete;
  Lv2TestHost& operator=(const Lv2TestHost&) = delete;

  bool ok() const noexcept { return instance_ != nullptr; }
  const std::string& error() const noexcept { return error_; }
  // Messages the plug-in sent through log:log.
  const std::vector<std::string>& log() const noexcept { return log_; }

  LilvWorld* world() const noexcept { return world_; }
  const LilvPlugin* plugin() const noexcept { return plugin_; }
  double sampleRate() const noexcept { return sampleRate_; }

  // Control ports by symbol; the values are read by the plug-in at its next run.
  void setControl(const std::string& symbol, float value);
  float control(const std::string& symbol) const;
  float latency() const;  // the value of the port designated lv2:latency

  void activate();
  void deactivate();

  // One run of `frames` frames; event frames are offsets within the run. Appends the output.
  void run(int frames, const std::vector<TimedMidi>& events = {});
  // `total` frames in runs of `runLength`; event frames count from activate (the first frame
  // rendered after it is 0). Appends the output.
  void render(int64_t total, int runLength, const std::vector<TimedMidi>& events = {});
  int64_t framesRendered() const noexcept { return rendered_; }
  // Called right before and right after the plug-in's run, around nothing but that call.
  void setRunScope(std::function<void()> before, std::function<void()> after) {
    beforeRun_ = std::move(before);
    afterRun_ = std::move(after);
  }

  // The factory presets the plug-in lists, by label; restoring one writes its port values.
  std::vector<std::string> presetLabels();
  bool restorePreset(const std::string& label);

  std::vector<float> left, right;

 private:
  static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri);
  static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...);
  static int logVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap);
  static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);
  int portIndex(const std::string& symbol) const;
  void writeSequence(const std::vector<TimedMidi>& events, int frames);

  double sampleRate_;
  std::string error_;
  std::vector<std::string> log_;
  std::vector<std::string> uris_;  // URID n is uris_[n - 1]

  LV2_URID_Map map_{};
  LV2_Log_Log logFeature_{};
  LV2_Feature mapFeature_{};
  LV2_Feature logFeatureEntry_{};

  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  LilvInstance* instance_ = nullptr;
  bool active_ = false;

  std::vector<float> controls_;  // one per port (only control ports are connected to theirs)
  std::vector<float> out_[2];
  std::vector<uint64_t> sequence_;  // 8-byte aligned atom sequence
  int midiPort_ = -1;
  int outPort_[2] = {-1, -1};
  int latencyPort_ = -1;
  int64_t rendered_ = 0;
  std::function<void()> beforeRun_, afterRun_;
};

}  // namespace oblanto::testing
