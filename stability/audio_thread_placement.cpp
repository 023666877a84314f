#include "stability/audio_thread_placement.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>


namespace oblanto {

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

// Parses the whole of `s` as a decimal number.
bool parseNumber(const char* s, int len, uint64_t& out) noexcept {
  if (len <= 0) return false;
  uint64_t v = 0;
  for (int i = 0; i < len; ++i) {
    if (!isDigit(s[i])) return false;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  out = v;
  return true;
}

// Feeds one /proc file to the parser through a stack buffer.
bool readProcFile(const char* path, CpuIrqCounts& counts) noexcept {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ProcIrqParser parser(counts);
  char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      parser.feed(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return parser.finish() && ok;
}

bool pinToCpu(int cpu) noexcept {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

}  // namespace

bool sampleIrqCounts(CpuIrqCounts& counts) noexcept {
  counts = CpuIrqCounts{};
  return readProcFile("/proc/interrupts", counts) && readProcFile("/proc/softirqs", counts);
}

void ProcIrqParser::feed(const char* data, size_t size) noexcept {
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      endToken();
      endLine();
    } else if (isBlank(c)) {
      endToken();
    } else if (tokenLen_ < static_cast<int>(sizeof token_)) {
      token_[tokenLen_++] = c;
    } else {
      tokenTooLong_ = true;
    }
  }
}

bool ProcIrqParser::finish() noexcept {
  endToken();
  endLine();
  return headerFound_;
}

void ProcIrqParser::endToken() noexcept {
  if (tokenLen_ == 0 && !tokenTooLong_) return;
  const int len = tokenLen_;
  const bool tooLong = tokenTooLong_;
  tokenLen_ = 0;
  tokenTooLong_ = false;

  if (inHeader_) {
    // Header tokens look like "CPU7".
    uint64_t cpu = 0;
    if (!tooLong && len > 3 && token_[0] == 'C' && token_[1] == 'P' && token_[2] == 'U' &&
        parseNumber(token_ + 3, len - 3, cpu)) {
      if (columns_ < kPlacementCpus) {
        columnCpu_[columns_] = cpu < static_cast<uint64_t>(kPlacementCpus) ? static_cast<int8_t>(cpu) : int8_t{-1};
        if (cpu < static_cast<uint64_t>(kPlacementCpus)) counts_.present |= uint64_t{1} << cpu;
      }
      ++columns_;
      headerFound_ = true;
    }
    return;
  }

  if (rowDone_) return;
  if (!afterLabel_) {
    // The row's label ends with ':' ("  0:", "NMI:", "TIMER:").
    if (!tooLong && token_[len - 1] == ':') afterLabel_ = true;
    else rowDone_ = true;
    return;
  }
  uint64_t v = 0;
  if (tooLong || !parseNumber(token_, len, v)) {
    rowDone_ = true;  // the description text after the counts
    return;
  }
  if (rowValues_ < kPlacementCpus) rowCounts_[rowValues_] = v;
  ++rowValues_;
}

void ProcIrqParser::endLine() noexcept {
  if (inHeader_) {
    if (headerFound_) inHeader_ = false;  // blank lines before the header are skipped
  } else if (afterLabel_ && rowValues_ >= columns_) {
    const int used = columns_ < kPlacementCpus ? columns_ : kPlacementCpus;
    for (int k = 0; k < used; ++k) {
      if (columnCpu_[k] >= 0) counts_.count[columnCpu_[k]] += rowCounts_[k];
    }
  }
  afterLabel_ = false;
  rowDone_ = false;
  rowValues_ = 0;
}

bool addProcIrqCounts(std::string_view text, CpuIrqCounts& counts) noexcept {
  ProcIrqParser parser(counts);
  parser.feed(text.data(), text.size());
  return parser.finish();
}

int pickQuietestCpu(const CpuIrqCounts& before, const CpuIrqCounts& after, uint64_t mask64) noexcept {
  const uint64_t candidates = mask64 & before.present & after.present;
  int best = -1;
  uint64_t bestIncrease = 0;
  for (int cpu = 0; cpu < kPlacementCpus; ++cpu) {
    if ((candidates >> cpu & 1u) == 0) continue;
    // A count that went down (a counter wrapped) tells nothing about the load: skip the CPU.
    if (after.count[cpu] < before.count[cpu]) continue;
    const uint64_t increase = after.count[cpu] - before.count[cpu];
    if (best < 0 || increase < bestIncrease) {
      best = cpu;
      bestIncrease = increase;
    }
  }
  return best;
}

namespace {

// The mask of CPUs the calling thread may run on, as bits 0..63; false when it cannot be read
// or is empty.
bool affinityMask(cpu_set_t& mask, uint64_t& mask64) noexcept {
  CPU_ZERO(&mask);
  if (pthread_getaffinity_np(pthread_self(), sizeof mask, &mask) != 0 || CPU_COUNT(&mask) == 0) return false;
  mask64 = 0;
  for (int cpu = 0; cpu < kPlacementCpus; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) mask64 |= uint64_t{1} << cpu;
  }
  return true;
}

// The highest-numbered CPU of the calling thread's mask, or -1.
int highestCpuOfMask() noexcept {
  cpu_set_t mask;
  uint64_t mask64 = 0;
  if (!affinityMask(mask, mask64)) return -1;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (CPU_ISSET(cpu, &mask)) return cpu;
  }
  return -1;
}

// The highest-numbered CPU of a 64-bit mask, or -1.
int highestCpuOf(uint64_t mask64) noexcept {
  for (int cpu = kPlacementCpus - 1; cpu >= 0; --cpu) {
    if ((mask64 >> cpu) & 1u) return cpu;
  }
  return -1;
}

// Set by the first placement of the process whose second sample comes due.
std::atomic<bool> gProcessPlaced{false};

constexpr uint64_t kSampleSpacingNs = static_cast<uint64_t>(kPlacementSampleMs) * 1000000u;

}  // namespace

void AudioThreadPlacement::takeFirstSample(uint64_t nowNs) noexcept {
  // Finished stays finished; a CPU already picked is pinned by the next block.
  const Stage stage = stage_.load(std::memory_order_acquire);
  if (stage == Stage::Finished || stage == Stage::Chosen) return;
  if (gProcessPlaced.load(std::memory_order_acquire)) {
    stage_.store(Stage::Finished, std::memory_order_release);  // another placement ran already
    return;
  }
  cpu_set_t mask;
  if (!affinityMask(mask, mask64_)) mask64_ = 0;
  firstValid_ = sampler_(first_);
  firstNs_ = nowNs;
  stage_.store(Stage::Sampled, std::memory_order_release);
}

void AudioThreadPlacement::takeSecondSampleWhenDue(uint64_t nowNs) noexcept {
  if (stage_.load(std::memory_order_acquire) != Stage::Sampled) return;
  if (nowNs < firstNs_ || nowNs - firstNs_ < kSampleSpacingNs) return;
  if (gProcessPlaced.exchange(true, std::memory_order_acq_rel)) {
    stage_.store(Stage::Finished, std::memory_order_release);  // another placement claimed the process
    return;
  }
  CpuIrqCounts second;
  int cpu = -1;
  if (firstValid_ && sampler_(second)) cpu = pickQuietestCpu(first_, second, mask64_);
  if (cpu < 0) cpu = highestCpuOf(mask64_);
  chosen_.store(cpu, std::memory_order_relaxed);
  stage_.store(Stage::Chosen, std::memory_order_release);
}

void AudioThreadPlacement::pinWhenChosen() noexcept {
  if (stage_.load(std::memory_order_acquire) != Stage::Chosen) return;
  int cpu = chosen_.load(std::memory_order_relaxed);
  if (!pinToCpu(cpu)) {
    // The audio thread may not run there (a mask of its own): its own highest CPU instead.
    cpu = highestCpuOfMask();
    if (!pinToCpu(cpu)) cpu = -1;
  }
  chosen_.store(cpu, std::memory_order_relaxed);
  stage_.store(Stage::Finished, std::memory_order_release);
}

void allowAnotherPlacementForTesting() noexcept { gProcessPlaced.store(false, std::memory_order_release); }

}  // namespace oblanto
