#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Moves the audio thread onto the processor that currently handles the fewest interrupts.
namespace oblanto {

inline constexpr int kPlacementCpus = 64;   // only CPUs 0..63 are candidates
inline constexpr int kPlacementSampleMs = 12;

// Per-CPU interrupt counts summed over the lines of /proc/interrupts and /proc/softirqs.
struct CpuIrqCounts {
  uint64_t count[kPlacementCpus] = {};
  uint64_t present = 0;  // bit n: a "CPUn" column was seen
};

// Reads a text in the layout of /proc/interrupts or /proc/softirqs (a header row naming the
// CPU columns, then one row per source: "label:" and one count per column, then free text)
// and adds each column's counts to `counts`. Rows with fewer counts than columns (ERR, MIS)
// are skipped. Returns false when the text has no CPU header.
bool addProcIrqCounts(std::string_view text, CpuIrqCounts& counts) noexcept;

// Incremental form of the same parse, for reading the files in pieces without allocating.
class ProcIrqParser {
 public:
  explicit ProcIrqParser(CpuIrqCounts& counts) noexcept : counts_(counts) {}
  void feed(const char* data, size_t size) noexcept;
  // Ends the last row; returns whether a CPU header was found.
  bool finish() noexcept;

 private:
  void endToken() noexcept;
  void endLine() noexcept;

  CpuIrqCounts& counts_;
  bool inHeader_ = true;
  bool headerFound_ = false;
  int columns_ = 0;                    // CPU columns in the header
  int8_t columnCpu_[kPlacementCpus];   // CPU number of the first columns (-1: 64 or above)
  // Token state.
  char token_[24];
  int tokenLen_ = 0;
  bool tokenTooLong_ = false;
  // Row state.
  bool afterLabel_ = false;
  bool rowDone_ = false;               // counts ended (text reached)
  int rowValues_ = 0;
  uint64_t rowCounts_[kPlacementCpus];
};

// The candidate with the smallest increase from `before` to `after`: a CPU below 64 whose bit
// is set in mask64, present in both samples. Ties go to the lowest number; -1 when none.
int pickQuietestCpu(const CpuIrqCounts& before, const CpuIrqCounts& after, uint64_t mask64) noexcept;

// The interrupt counts of every CPU now: /proc/interrupts and /proc/softirqs read and summed.
// False when either cannot be read. Reads files: never on the audio thread.
bool sampleIrqCounts(CpuIrqCounts& counts) noexcept;

// Samples the interrupt counts twice, at least 12 ms apart, and pins the audio thread to the
// quietest CPU of the affinity mask; if anything fails on the way, to the highest-numbered
// CPU in the mask; if that fails too, the thread is left alone. The audio thread only pins:
// the first sample is taken on the control thread at a reset, the second by a background
// thread (the preparation worker's next wake) once 12 ms have passed, which also picks the
// CPU; the first audio block after that pins itself to it, a single system call. Nothing
// here allocates. Only one placement runs per process: the first whose second sample comes
// due claims it, later ones leave their thread alone.
class AudioThreadPlacement {
 public:
  enum class Stage : int { Idle, Sampled, Chosen, Finished };
  using Sampler = bool (*)(CpuIrqCounts&) noexcept;

  // Control thread: the first interrupt sample, taken at nowNs, and the affinity mask of the
  // calling thread, which the audio thread shares. A placement that has finished stays
  // finished, and one that has picked its CPU is left to the next block. The caller keeps
  // the background thread from taking the second sample meanwhile.
  void takeFirstSample(uint64_t nowNs) noexcept;

  // A background thread: once 12 ms have passed since the first sample, takes the second and
  // picks the CPU the audio thread is to run on (unless another placement of this process
  // claimed the process's placement already). Returns at once when nothing is due.
  void takeSecondSampleWhenDue(uint64_t nowNs) noexcept;

  // Audio thread, at the start of every block: once a CPU has been picked, pins the calling
  // thread to it. Reads no file and never waits; returns at once when nothing is due.
  void pinWhenChosen() noexcept;

  Stage stage() const noexcept { return stage_.load(std::memory_order_acquire); }
  // The CPU the audio thread was pinned to, or -1 (not finished, nothing pinned, or another
  // placement of the process ran first).
  int chosenCpu() const noexcept { return stage() == Stage::Finished ? chosen_.load(std::memory_order_relaxed) : -1; }

  // Replaces the reading of the /proc files (tests count where the samples are taken).
  void setSamplerForTesting(Sampler sampler) noexcept { sampler_ = sampler; }

 private:
  Sampler sampler_ = &sampleIrqCounts;
  CpuIrqCounts first_;              // written by the control thread before stage_ turns Sampled
  bool firstValid_ = false;
  uint64_t mask64_ = 0;             // the control thread's affinity mask, CPUs 0..63
  uint64_t firstNs_ = 0;
  // Idle -> Sampled by the control thread, Sampled -> Chosen (or Finished) by the background
  // thread, Chosen -> Finished by the audio thread.
  std::atomic<Stage> stage_{Stage::Idle};
  std::atomic<int> chosen_{-1};     // written by the background thread, then by the audio thread
};

// Lets the next placement that comes due run even though one ran already in this process.
// Test use only, between tests.
void allowAnotherPlacementForTesting() noexcept;

}  // namespace oblanto
