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

// Samples the interrupt counts twice, 12 ms apart, and pins the audio thread to the quietest
// CPU of its affinity mask; if anything fails on the way, to the highest-numbered CPU in the
// mask; if that fails too, the thread is left alone. So that no block waits, the first sample
// is taken on the control thread at a reset, and the second sample, the choice and the
// pinning in the first audio block that comes at least 12 ms later. Nothing here allocates.
// Only one placement runs per process: the first one due claims it, later ones leave their
// thread alone.
class AudioThreadPlacement {
 public:
  enum class Stage : int { Idle, Sampled, Finished };

  // Control thread: the first interrupt sample, taken at nowNs. A placement that has finished
  // stays finished.
  void takeFirstSample(uint64_t nowNs) noexcept;

  // Audio thread, at the start of every block: once 12 ms have passed since the first sample,
  // takes the second, picks the CPU and pins the calling thread (unless another placement of
  // this process ran already). Returns at once when nothing is due. Never waits.
  void finishWhenDue(uint64_t nowNs) noexcept;

  Stage stage() const noexcept { return stage_.load(std::memory_order_acquire); }
  // The CPU the calling thread was pinned to, or -1 (not finished, nothing pinned, or another
  // placement of the process ran first).
  int chosenCpu() const noexcept { return chosen_.load(std::memory_order_relaxed); }

 private:
  CpuIrqCounts first_;              // written by the control thread before stage_ turns Sampled
  bool firstValid_ = false;
  uint64_t firstNs_ = 0;
  std::atomic<Stage> stage_{Stage::Idle};  // written by the control thread (Sampled), the audio thread (Finished)
  std::atomic<int> chosen_{-1};            // written by the audio thread
};

// Lets the next placement that comes due run even though one ran already in this process.
// Test use only, between tests.
void allowAnotherPlacementForTesting() noexcept;

}  // namespace oblanto
