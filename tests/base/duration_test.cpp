/*
 * Checks formatDuration against a table of nanosecond counts: the unit is the largest of s, ms, µs
 * and ns that the value reaches, trailing zeros of the fraction are dropped, and a negative count
 * reads as zero.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(Duration, WrittenLikeTheLogLines) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  for (const Case& c : {Case{312500000, "312.5ms"}, Case{1250000000, "1.25s"}, Case{2000000000, "2s"},
                        Case{40000, "40µs"}, Case{12, "12ns"}, Case{12345000, "12.345ms"}, Case{850000, "850µs"},
                        Case{1500000000, "1.5s"}, Case{2000000, "2ms"}, Case{999, "999ns"},
                        Case{1000001, "1.000001ms"}, Case{0, "0ns"}, Case{-5, "0ns"}}) {
    EXPECT_EQ(formatDuration(std::chrono::nanoseconds(c.ns)), QString::fromUtf8(c.text)) << c.ns;
  }
}

}  // namespace
}  // namespace korvel
