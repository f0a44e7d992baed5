#pragma once
// Adaptive PNG row filtering for 4-byte pixels: Up, Sub, Average and Paeth are scored by
// the sum of their bytes' magnitudes read as signed 8-bit values; the lowest score wins,
// equal scores go to the later filter, and a zero score stops the search. None is never
// used. The vector paths (cpu::activePath) give the same output as the portable one.
#include <cstddef>
#include <cstdint>

namespace korvel::png {

enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

struct FilterScores {
  std::uint64_t up, sub, average, paeth;
};

// Filters one row of n bytes (n a multiple of 4) against prev (zeros for the first row)
// into out[0..n) and returns the chosen filter. scratch holds 3 * n bytes.
FilterType filterRow(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                     std::uint8_t* scratch);

// Same, choosing by the estimated coded size instead: each filtered byte costs bits[byte]
// (the code lengths of a table sampled from the image), the same selection rule applies to
// the four sums, and a row equal to the one above is Up at once.
FilterType filterRowByCost(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                           std::uint8_t* scratch, const std::uint8_t bits[256]);

// The four cost sums of filterRowByCost, for any row (equal rows too); out and scratch receive
// the Up, Sub, Average and Paeth rows.
FilterScores costScores(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                        std::uint8_t* scratch, const std::uint8_t bits[256]);

// The selection rule on given scores (exposed for tests).
FilterType chooseFilter(const FilterScores& scores);

// Portable reference: the filtered bytes of one filter type.
void applyFilter(FilterType type, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out);
std::uint64_t score(const std::uint8_t* bytes, std::size_t n);

}  // namespace korvel::png
