#pragma once

#include <atomic>

#include "core/framework/imidi_msg.h"

namespace oblanto {

// Identity and layout handed to the framework at construction.
struct PluginConfig {
  int nParams = 0;
  int nPresets = 0;
  const char* channelIO = "0-2";
  const char* pluginName = "";
  const char* productName = "";
  const char* mfrName = "";
  int versionMajor = 1, versionMinor = 0, versionPatch = 0;
  int uniqueId = 0;
  int mfrId = 0;
  int latency = 0;
  bool midiIn = true;
  bool midiOut = false;
  bool isInstrument = true;
  bool hasEditor = true;
  int editorWidth = 920, editorHeight = 520;
  int minWidth = 306, minHeight = 173, maxWidth = 2760, maxHeight = 1560;
};

// The audio processor: the host calls RenderBlock, OnMidiMessage and OnAudioReset on the
// audio thread (the reset while no block runs) and sets the queries beforehand.
class IPlugProcessor {
 public:
  explicit IPlugProcessor(const PluginConfig& config);
  virtual ~IPlugProcessor() = default;
  IPlugProcessor(const IPlugProcessor&) = delete;
  IPlugProcessor& operator=(const IPlugProcessor&) = delete;

  // outputs: NOutChansConnected() buffers of nFrames doubles; inputs may be null.
  virtual void RenderBlock(double** inputs, double** outputs, int nFrames) = 0;
  virtual void OnMidiMessage(const IMidiMsg& msg) { (void)msg; }
  virtual void OnAudioReset() {}

  // Queries.
  double GetSampleRate() const noexcept { return mSampleRate.load(std::memory_order_relaxed); }
  int GetBlockSize() const noexcept { return mBlockSize.load(std::memory_order_relaxed); }
  int NOutChansConnected() const noexcept { return mOutChans.load(std::memory_order_relaxed); }
  int MaxNOutChans() const noexcept { return mMaxOutChans; }
  double GetTempo() const noexcept { return mTempo.load(std::memory_order_relaxed); }

  // Settings the processor makes.
  void SetLatency(int samples) noexcept { mLatency.store(samples, std::memory_order_relaxed); }
  int GetLatency() const noexcept { return mLatency.load(std::memory_order_relaxed); }
  void SetTailSize(int samples) noexcept { mTail.store(samples, std::memory_order_relaxed); }
  int GetTailSize() const noexcept { return mTail.load(std::memory_order_relaxed); }

  // Host side: set the stream's format, then reset before the first block.
  void SetSampleRate(double fs) noexcept { mSampleRate.store(fs, std::memory_order_relaxed); }
  void SetBlockSize(int frames) noexcept { mBlockSize.store(frames, std::memory_order_relaxed); }
  void SetChannelsConnected(int nOut) noexcept { mOutChans.store(nOut < 0 ? 0 : nOut, std::memory_order_relaxed); }
  void SetTempo(double bpm) noexcept { mTempo.store(bpm, std::memory_order_relaxed); }
  void ResetProcessor() { OnAudioReset(); }

 private:
  std::atomic<double> mSampleRate{44100.0};  // written by the host before a reset
  std::atomic<int> mBlockSize{64};
  std::atomic<int> mOutChans{2};
  int mMaxOutChans = 2;
  std::atomic<double> mTempo{120.0};         // written by the host between blocks
  std::atomic<int> mLatency{0};
  std::atomic<int> mTail{0};
};

}  // namespace oblanto
