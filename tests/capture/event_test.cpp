// The clock-to-nanoseconds conversion against the wide formula it stands for.
#include "capture/event.h"

#include <cstdint>
#include <random>

#include "gtest/gtest.h"

namespace {

uint64_t Wide(uint64_t clocks) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(clocks) * 1000000000u / PIT_HZ);
}

TEST(CapClocksNs, IsTheWideQuotientEverywhere) {
  const uint64_t edges[] = {0,
                            1,
                            PIT_HZ - 1,
                            PIT_HZ,
                            PIT_HZ + 1,
                            2 * PIT_HZ - 1,
                            86400ull * PIT_HZ - 1,
                            1ull << 40,
                            1ull << 53,
                            1ull << 63,
                            UINT64_MAX / 1000000000u,
                            UINT64_MAX};
  for (uint64_t c : edges) EXPECT_EQ(CapClocksNs(c), Wide(c)) << c;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    uint64_t c = rng() >> (rng() % 64);
    ASSERT_EQ(CapClocksNs(c), Wide(c)) << c;
  }
}

}  // namespace
