/*
 * Runs a bounded queue on one thread, where refusals can be counted exactly, then between two
 * threads, where each side retries until every message has crossed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/framework/spsc_ring.h"

namespace oblanto {
namespace {

TEST(SpscRing, DropsNewEntriesWhenFull) {
  SpscRing<int, 4> ring;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring.push(i));
  EXPECT_FALSE(ring.push(99));
  EXPECT_EQ(ring.dropped(), 1u);
  int v = -1;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(ring.pop(v));
    EXPECT_EQ(v, i);  // the oldest entries survive, in order
  }
  EXPECT_FALSE(ring.pop(v));
  EXPECT_TRUE(ring.push(5));
  ASSERT_TRUE(ring.pop(v));
  EXPECT_EQ(v, 5);
}

TEST(SpscRing, CarriesEveryMessageInOrderAcrossThreads) {
  MidiRing ring;
  constexpr int kCount = 200000;
  std::thread producer([&] {
    for (int i = 0; i < kCount;) {
      // The index moves on only after a successful push, so a full ring means a retry, not a gap.
      // For i = 200 the data bytes are 72 and 1.
      if (ring.push(IMidiMsg(i, 0x90, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>((i >> 7) & 0x7F)))) ++i;
    }
  });
  int next = 0;
  IMidiMsg m;
  while (next < kCount) {
    if (!ring.pop(m)) continue;
    ASSERT_EQ(m.mOffset, next);
    ASSERT_EQ(m.mData1, next & 0x7F);
    ++next;
  }
  producer.join();
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace oblanto
