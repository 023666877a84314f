#include "stability/audio_thread_placement.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <fstream>
#include <iterator>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>

namespace oblanto {
namespace {

// A four-CPU machine. ERR and MIS carry one total, not one count per CPU.
constexpr const char* kInterrupts =
    "           CPU0       CPU1       CPU2       CPU3       \n"
    "  0:         22          0          0          0   IO-APIC   2-edge      timer\n"
    "  8:          0          1          0          0   IO-APIC   8-edge      rtc0\n"
    " 24:        100        200        300        400   PCI-MSI 327680-edge      xhci_hcd\n"
    "NMI:          5          6          7          8   Non-maskable interrupts\n"
    "LOC:       1000       2000       3000       4000   Local timer interrupts\n"
    "ERR:          9\n"
    "MIS:          0\n";

constexpr const char* kSoftirqs =
    "                    CPU0       CPU1       CPU2       CPU3       \n"
    "          HI:          1          0          0          2\n"
    "       TIMER:         10         20         30         40\n"
    "      NET_RX:          0          0          0          0\n";

TEST(ProcIrqCounts, SumsEveryRowPerCpuColumn) {
  CpuIrqCounts counts;
  ASSERT_TRUE(addProcIrqCounts(kInterrupts, counts));
  EXPECT_EQ(counts.count[0], 22u + 0 + 100 + 5 + 1000);
  EXPECT_EQ(counts.count[1], 1u + 200 + 6 + 2000);
  EXPECT_EQ(counts.count[2], 300u + 7 + 3000);
  EXPECT_EQ(counts.count[3], 400u + 8 + 4000);
  EXPECT_EQ(counts.present, 0xFu);
  ASSERT_TRUE(addProcIrqCounts(kSoftirqs, counts));  // the two files add up
  EXPECT_EQ(counts.count[0], 1127u + 11);
  EXPECT_EQ(counts.count[3], 4408u + 42);
  EXPECT_EQ(counts.count[4], 0u);
}

TEST(ProcIrqCounts, FollowsTheCpuNumbersOfTheHeader) {
  // CPU 1 offline: its column is missing, not zero.
  const char* text =
      "           CPU0       CPU2       CPU3\n"
      "  1:          7          8          9   edge   i8042\n"
      "NMI:          1          1          1   Non-maskable interrupts\n";
  CpuIrqCounts counts;
  ASSERT_TRUE(addProcIrqCounts(text, counts));
  EXPECT_EQ(counts.present, 0b1101u);
  EXPECT_EQ(counts.count[0], 8u);
  EXPECT_EQ(counts.count[1], 0u);
  EXPECT_EQ(counts.count[2], 9u);
  EXPECT_EQ(counts.count[3], 10u);
}

TEST(ProcIrqCounts, ReadsTextFedInSmallPieces) {
  CpuIrqCounts whole;
  CpuIrqCounts pieces;
  ASSERT_TRUE(addProcIrqCounts(kInterrupts, whole));
  ProcIrqParser parser(pieces);
  const std::string text = kInterrupts;
  for (size_t i = 0; i < text.size(); i += 3) parser.feed(text.data() + i, std::min<size_t>(3, text.size() - i));
  ASSERT_TRUE(parser.finish());
  for (int cpu = 0; cpu < kPlacementCpus; ++cpu) EXPECT_EQ(pieces.count[cpu], whole.count[cpu]) << cpu;
  EXPECT_EQ(pieces.present, whole.present);
}

TEST(ProcIrqCounts, RejectsTextWithoutACpuHeader) {
  CpuIrqCounts counts;
  EXPECT_FALSE(addProcIrqCounts("", counts));
  EXPECT_FALSE(addProcIrqCounts("  0:   22   IO-APIC timer\n", counts));
  EXPECT_EQ(counts.present, 0u);
}

TEST(ProcIrqCounts, ReadsThisMachinesFiles) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  for (const char* path : {"/proc/interrupts", "/proc/softirqs"}) {
    std::ifstream in(path);
    if (!in) GTEST_SKIP() << path << " is not readable here";
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CpuIrqCounts counts;
    ASSERT_TRUE(addProcIrqCounts(text, counts)) << path;
    for (int cpu = 0; cpu < kPlacementCpus; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) {
        EXPECT_TRUE(counts.present >> cpu & 1u) << path << " CPU" << cpu;
      }
    }
  }
}

TEST(PickQuietestCpu, TakesTheSmallestIncreaseInTheMaskWithTiesToTheLowest) {
  CpuIrqCounts before;
  CpuIrqCounts after;
  before.present = after.present = 0xFF;  // CPUs 0..7
  const uint64_t increase[8] = {50, 20, 30, 20, 10, 99, 10, 70};
  for (int cpu = 0; cpu < 8; ++cpu) {
    before.count[cpu] = 1000u * cpu;
    after.count[cpu] = before.count[cpu] + increase[cpu];
  }
  struct Case {
    uint64_t mask;
    int expected;
  };
  const Case cases[] = {
      {0xFF, 4},            // 4 and 6 tie at 10: the lower wins
      {0xFF & ~0x10u, 6},   // 4 not allowed
      {0x0E, 1},            // 1 and 3 tie at 20
      {0x20, 5},            // the only candidate, however busy
      {0x300, -1},          // CPUs 8 and 9 were not in the files
      {0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(pickQuietestCpu(before, after, c.mask), c.expected) << std::hex << c.mask;

  CpuIrqCounts partial = after;
  partial.present = 0xEF;  // CPU 4 missing from the second sample
  EXPECT_EQ(pickQuietestCpu(before, partial, 0xFF), 6);
  CpuIrqCounts wrapped = after;
  wrapped.count[4] = 0;  // a count that went backwards tells nothing
  EXPECT_EQ(pickQuietestCpu(before, wrapped, 0xFF), 6);
}

TEST(AudioThreadPlacement, PinsTheCallingThreadToOneCpuOfItsMask) {
  allowAnotherPlacementForTesting();
  // On a thread of its own, so that the test program's main thread keeps its mask.
  cpu_set_t original;
  cpu_set_t afterwards;
  AudioThreadPlacement placement;
  std::thread t([&] {
    pthread_getaffinity_np(pthread_self(), sizeof original, &original);
    placement.takeFirstSample(1000000000ull);
    placement.takeSecondSampleWhenDue(1012000000ull);
    placement.pinWhenChosen();
    pthread_getaffinity_np(pthread_self(), sizeof afterwards, &afterwards);
  });
  t.join();
  ASSERT_EQ(placement.stage(), AudioThreadPlacement::Stage::Finished);
  const int chosen = placement.chosenCpu();
  if (chosen < 0) {
    // The system refused every change: the thread must have been left as it was.
    EXPECT_TRUE(CPU_EQUAL(&original, &afterwards));
    return;
  }
  EXPECT_TRUE(CPU_ISSET(chosen, &original));
  EXPECT_EQ(CPU_COUNT(&afterwards), 1);
  EXPECT_TRUE(CPU_ISSET(chosen, &afterwards));
}

// Nothing is picked until 12 ms have passed since the first sample; the background call that
// comes then picks a CPU at once, and the audio thread's next call pins it. A second
// placement in the same process leaves its thread alone.
TEST(AudioThreadPlacement, FinishesTwelveMillisecondsAfterTheSampleAndOncePerProcess) {
  allowAnotherPlacementForTesting();
  constexpr uint64_t kResetNs = 5000000000ull;
  AudioThreadPlacement first;
  cpu_set_t original;
  cpu_set_t early;
  AudioThreadPlacement::Stage earlyStage = AudioThreadPlacement::Stage::Idle;
  AudioThreadPlacement::Stage dueStage = AudioThreadPlacement::Stage::Idle;
  std::thread a([&] {
    pthread_getaffinity_np(pthread_self(), sizeof original, &original);
    first.takeFirstSample(kResetNs);
    first.takeSecondSampleWhenDue(kResetNs + 11999999);  // a wake 1 ns short of 12 ms later
    first.pinWhenChosen();
    earlyStage = first.stage();
    pthread_getaffinity_np(pthread_self(), sizeof early, &early);
    first.takeSecondSampleWhenDue(kResetNs + 12000000);
    dueStage = first.stage();
    first.pinWhenChosen();
  });
  a.join();
  EXPECT_EQ(earlyStage, AudioThreadPlacement::Stage::Sampled);
  EXPECT_TRUE(CPU_EQUAL(&original, &early)) << "moved before the second sample";
  EXPECT_EQ(dueStage, AudioThreadPlacement::Stage::Chosen);
  EXPECT_EQ(first.stage(), AudioThreadPlacement::Stage::Finished);

  AudioThreadPlacement second;
  cpu_set_t secondOriginal;
  cpu_set_t secondMask;
  std::thread b([&] {
    pthread_getaffinity_np(pthread_self(), sizeof secondOriginal, &secondOriginal);
    second.takeFirstSample(kResetNs);
    second.takeSecondSampleWhenDue(kResetNs + 50000000);
    second.pinWhenChosen();
    pthread_getaffinity_np(pthread_self(), sizeof secondMask, &secondMask);
  });
  b.join();
  EXPECT_EQ(second.stage(), AudioThreadPlacement::Stage::Finished);
  EXPECT_EQ(second.chosenCpu(), -1);
  EXPECT_TRUE(CPU_EQUAL(&secondOriginal, &secondMask));  // the second thread was not moved
}

// Where the interrupt samples are taken: a sampler standing in for the /proc files records
// the thread that called it, and reports CPU 0 busy and every other CPU quiet.
std::atomic<int> gSamples{0};
std::thread::id gSampleThreads[8];

bool recordingSampler(CpuIrqCounts& counts) noexcept {
  const int i = gSamples.fetch_add(1);
  if (i < 8) gSampleThreads[i] = std::this_thread::get_id();
  counts = CpuIrqCounts{};
  counts.present = ~uint64_t{0};
  counts.count[0] = static_cast<uint64_t>(i) * 1000u;  // only CPU 0's count grows
  return true;
}

// The control thread takes the first sample, a background thread the second, and the audio
// thread, asking at every block, only pins: it never reads the interrupt counts.
TEST(AudioThreadPlacement, TheAudioThreadOnlyPins) {
  allowAnotherPlacementForTesting();
  gSamples = 0;
  AudioThreadPlacement placement;
  placement.setSamplerForTesting(&recordingSampler);
  constexpr uint64_t kResetNs = 7000000000ull;
  placement.takeFirstSample(kResetNs);

  std::atomic<bool> stop{false};
  std::thread::id audioId;
  std::thread audio([&] {
    audioId = std::this_thread::get_id();
    while (!stop.load() && placement.stage() != AudioThreadPlacement::Stage::Finished) placement.pinWhenChosen();
  });
  std::thread background([&] {
    for (uint64_t ms = 0; ms <= 20 && placement.stage() == AudioThreadPlacement::Stage::Sampled; ms += 5) {
      placement.takeSecondSampleWhenDue(kResetNs + ms * 1000000u);
    }
  });
  const std::thread::id backgroundId = background.get_id();
  background.join();
  for (int i = 0; i < 2000 && placement.stage() != AudioThreadPlacement::Stage::Finished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a deadline for the audio thread, not a sync
  }
  stop = true;
  audio.join();

  ASSERT_EQ(gSamples.load(), 2);
  EXPECT_EQ(gSampleThreads[0], std::this_thread::get_id());
  EXPECT_EQ(gSampleThreads[1], backgroundId);
  EXPECT_NE(gSampleThreads[1], audioId);
  EXPECT_EQ(placement.stage(), AudioThreadPlacement::Stage::Finished);
  // CPU 0 was the busy one: unless it is the only CPU this test may use, another was picked.
  cpu_set_t mask;
  pthread_getaffinity_np(pthread_self(), sizeof mask, &mask);
  if (CPU_COUNT(&mask) > 1 && placement.chosenCpu() >= 0) {
    EXPECT_NE(placement.chosenCpu(), 0);
  }
}

}  // namespace
}  // namespace oblanto
