#pragma once

#include <ebur128.h>

#include <vector>

// Integrated loudness (EBU R 128, in LUFS) and true peak (dBTP) of a render, measured by
// libebur128 as the blocks go by.
namespace oblanto {

class LoudnessMeter {
 public:
  LoudnessMeter() = default;
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Starts a measurement; false when libebur128 cannot measure at this rate.
  bool prepare(int sampleRate, int channels);
  // Adds frames from one buffer per channel.
  void add(const double* const* channels, int frames);

  // -infinity for silence (or nothing measured).
  double integratedLufs() const;
  double truePeakDb() const;

 private:
  ebur128_state* mState = nullptr;
  int mChannels = 0;
  std::vector<double> mInterleaved;
};

}  // namespace oblanto
