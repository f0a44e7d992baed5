#include "screenshot/png_filter.h"

#include "screenshot/cpu_features.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVEL_X86 1
#endif

namespace korvel::png {

namespace {

inline std::uint8_t paethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return std::uint8_t(a);
  if (pb <= pc) return std::uint8_t(b);
  return std::uint8_t(c);
}

inline std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? ~std::uint64_t(0) : r;
}

inline std::uint8_t absDiff(std::uint8_t x, std::uint8_t y) { return std::uint8_t(x > y ? x - y : y - x); }
inline std::uint8_t saturatingAdd8(std::uint8_t x, std::uint8_t y) {
  const std::uint8_t sum = std::uint8_t(x + y);
  return sum < x ? std::uint8_t(255) : sum;
}

// The four filters of a row in one pass, Paeth without branches, so the compiler vectorises it.
void applyFourFilters(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* __restrict up,
                      std::uint8_t* __restrict sub, std::uint8_t* __restrict avg, std::uint8_t* __restrict pae) {
  // The first pixel has no left neighbour (a = c = 0).
  for (std::size_t i = 0; i < 4 && i < n; ++i) {
    up[i] = std::uint8_t(cur[i] - prev[i]);
    sub[i] = cur[i];
    avg[i] = std::uint8_t(cur[i] - (prev[i] >> 1));
    pae[i] = std::uint8_t(cur[i] - prev[i]);  // Paeth of (0, b, 0) is b
  }
  // All in bytes, so the compiler fills whole vectors: |a + b - 2c| is pa + pb when a and b
  // lie on the same side of c, else |pa - pb| (the sum may saturate: it is only compared with
  // pa and pb); the average is (a | b) - ((a ^ b) >> 1).
  for (std::size_t i = 4; i < n; ++i) {
    const std::uint8_t x = cur[i], a = cur[i - 4], b = prev[i], c = prev[i - 4];
    up[i] = std::uint8_t(x - b);
    sub[i] = std::uint8_t(x - a);
    avg[i] = std::uint8_t(x - std::uint8_t((a & b) + ((a ^ b) >> 1)));
    const std::uint8_t pa = absDiff(b, c), pb = absDiff(a, c);
    const std::uint8_t pc = (c <= a) != (c <= b) ? absDiff(pa, pb) : saturatingAdd8(pa, pb);
    const std::uint8_t predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    pae[i] = std::uint8_t(x - predicted);
  }
}

// The chosen one of the four filtered rows ends up in out (which holds Up).
inline void keepChosen(FilterType chosen, std::uint8_t* out, const std::uint8_t* scratch, std::size_t n) {
  if (chosen == kSub) std::memcpy(out, scratch, n);
  if (chosen == kAverage) std::memcpy(out, scratch + n, n);
  if (chosen == kPaeth) std::memcpy(out, scratch + 2 * n, n);
}

FilterType filterRowPortable(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                             std::uint8_t* scratch) {
  applyFourFilters(cur, prev, n, out, scratch, scratch + n, scratch + 2 * n);
  const FilterType chosen =
      chooseFilter({score(out, n), score(scratch, n), score(scratch + n, n), score(scratch + 2 * n, n)});
  keepChosen(chosen, out, scratch, n);
  return chosen;
}

#ifdef KORVEL_X86
__attribute__((target("avx2"))) inline std::uint64_t hsum(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return std::uint64_t(_mm_cvtsi128_si64(s)) + std::uint64_t(_mm_extract_epi64(s, 1));
}

// |signed byte| summed into four 64-bit lanes.
__attribute__((target("avx2"))) inline __m256i absSum(__m256i acc, __m256i v) {
  return _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_abs_epi8(v), _mm256_setzero_si256()));
}

// Paeth on 16 pixels' bytes in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i paeth16(__m256i a, __m256i b, __m256i c) {
  const __m256i pa = _mm256_abs_epi16(_mm256_sub_epi16(b, c));
  const __m256i pb = _mm256_abs_epi16(_mm256_sub_epi16(a, c));
  const __m256i pc = _mm256_abs_epi16(_mm256_sub_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, c)));
  // a when pa <= pb && pa <= pc; else b when pb <= pc; else c.
  const __m256i useA = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc)),
                                           _mm256_set1_epi16(-1));
  const __m256i useB = _mm256_andnot_si256(_mm256_cmpgt_epi16(pb, pc), _mm256_set1_epi16(-1));
  const __m256i bc = _mm256_blendv_epi8(c, b, useB);
  return _mm256_blendv_epi8(bc, a, useA);
}

__attribute__((target("avx2"))) inline __m256i paethBytes(__m256i a, __m256i b, __m256i c) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = paeth16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(c, zero));
  const __m256i hi = paeth16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(c, zero));
  return _mm256_packus_epi16(lo, hi);
}

__attribute__((target("avx2"))) inline __m256i floorAverage(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

__attribute__((target("avx2"))) FilterType filterRowAvx2(const std::uint8_t* cur, const std::uint8_t* prev,
                                                         std::size_t n, std::uint8_t* out, std::uint8_t* scratch) {
  // Up first: identical rows stop here.
  __m256i accUp = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
    accUp = absSum(accUp, _mm256_sub_epi8(x, b));
  }
  std::uint64_t up = hsum(accUp);
  for (; i < n; ++i) up += std::uint64_t(std::abs(int(std::int8_t(std::uint8_t(cur[i] - prev[i])))));
  if (up == 0) {
    std::memset(out, 0, n);
    return kUp;
  }

  std::uint8_t* sub = scratch;
  std::uint8_t* avg = scratch + n;
  std::uint8_t* pae = scratch + 2 * n;
  // The first pixel has no left neighbour (a = c = 0).
  std::uint64_t sSub = 0, sAvg = 0, sPaeth = 0;
  for (i = 0; i < 4 && i < n; ++i) {
    sub[i] = cur[i];
    avg[i] = std::uint8_t(cur[i] - (prev[i] >> 1));
    pae[i] = std::uint8_t(cur[i] - paethPredictor(0, prev[i], 0));
    sSub += std::uint64_t(std::abs(int(std::int8_t(sub[i]))));
    sAvg += std::uint64_t(std::abs(int(std::int8_t(avg[i]))));
    sPaeth += std::uint64_t(std::abs(int(std::int8_t(pae[i]))));
  }
  __m256i accSub = _mm256_setzero_si256(), accAvg = _mm256_setzero_si256(), accPaeth = _mm256_setzero_si256();
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i - 4));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i - 4));
    const __m256i fs = _mm256_sub_epi8(x, a);
    const __m256i fa = _mm256_sub_epi8(x, floorAverage(a, b));
    const __m256i fp = _mm256_sub_epi8(x, paethBytes(a, b, c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sub + i), fs);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(avg + i), fa);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pae + i), fp);
    accSub = absSum(accSub, fs);
    accAvg = absSum(accAvg, fa);
    accPaeth = absSum(accPaeth, fp);
  }
  for (; i < n; ++i) {
    const int a = cur[i - 4], b = prev[i], c = prev[i - 4];
    sub[i] = std::uint8_t(cur[i] - a);
    avg[i] = std::uint8_t(cur[i] - ((a + b) >> 1));
    pae[i] = std::uint8_t(cur[i] - paethPredictor(a, b, c));
    sSub += std::uint64_t(std::abs(int(std::int8_t(sub[i]))));
    sAvg += std::uint64_t(std::abs(int(std::int8_t(avg[i]))));
    sPaeth += std::uint64_t(std::abs(int(std::int8_t(pae[i]))));
  }
  const FilterScores s{up, saturatingAdd(sSub, hsum(accSub)), saturatingAdd(sAvg, hsum(accAvg)),
                       saturatingAdd(sPaeth, hsum(accPaeth))};
  const FilterType chosen = chooseFilter(s);
  switch (chosen) {
    case kUp:
      applyFilter(kUp, cur, prev, n, out);
      break;
    case kSub:
      std::memcpy(out, sub, n);
      break;
    case kAverage:
      std::memcpy(out, avg, n);
      break;
    default:
      std::memcpy(out, pae, n);
      break;
  }
  return chosen;
}
#endif

// bits[x] + bits[y] for every pair of bytes x, y (symmetric, so the byte order of a 16-bit
// load does not matter): half the lookups of one byte at a time. Kept per thread for the
// last table: the encoder uses one table for a whole image.
struct PairCosts {
  std::uint8_t bits[256];
  std::uint8_t pair[65536];
};

const std::uint8_t* pairCosts(const std::uint8_t bits[256]) {
  thread_local std::unique_ptr<PairCosts> cache;
  if (cache && std::memcmp(cache->bits, bits, 256) == 0) return cache->pair;
  if (!cache) cache = std::make_unique<PairCosts>();
  std::memcpy(cache->bits, bits, 256);
  for (std::size_t hi = 0; hi < 256; ++hi) {
    for (std::size_t lo = 0; lo < 256; ++lo) cache->pair[hi << 8 | lo] = std::uint8_t(bits[hi] + bits[lo]);
  }
  return cache->pair;
}

inline std::uint16_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Whether cur equals prev; out gets the Up row of zeros when it does.
bool sameRowPortable(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out) {
  if (std::memcmp(cur, prev, n) != 0) return false;
  std::memset(out, 0, n);
  return true;
}

FilterScores costScoresPortable(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                                std::uint8_t* scratch, const std::uint8_t bits[256]) {
  std::uint8_t* sub = scratch;
  std::uint8_t* avg = scratch + n;
  std::uint8_t* pae = scratch + 2 * n;
  applyFourFilters(cur, prev, n, out, sub, avg, pae);
  // n is a multiple of 4: whole pairs. Four sums side by side keep the loads in flight.
  const std::uint8_t* pair = pairCosts(bits);
  std::uint64_t sUp = 0, sSub = 0, sAvg = 0, sPaeth = 0;
  for (std::size_t i = 0; i + 2 <= n; i += 2) {
    sUp += pair[load16(out + i)];
    sSub += pair[load16(sub + i)];
    sAvg += pair[load16(avg + i)];
    sPaeth += pair[load16(pae + i)];
  }
  return {sUp, sSub, sAvg, sPaeth};
}

// The four filtered rows of the cost-scored filters.
struct FilteredRows {
  std::uint8_t *up, *sub, *average, *paeth;
};
using CostSums = FilterScores;

// Bytes [from, to) of the four filters and their costs, one at a time: the vector paths'
// first pixel (no left neighbour: a = c = 0) and tail.
inline void filterBytesByCost(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t from, std::size_t to,
                              const FilteredRows& rows, const std::uint8_t bits[256], CostSums& sums) {
  for (std::size_t i = from; i < to; ++i) {
    const int a = i >= 4 ? cur[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
    rows.up[i] = std::uint8_t(cur[i] - b);
    rows.sub[i] = std::uint8_t(cur[i] - a);
    rows.average[i] = std::uint8_t(cur[i] - ((a + b) >> 1));
    rows.paeth[i] = std::uint8_t(cur[i] - paethPredictor(a, b, c));
    sums.up += bits[rows.up[i]];
    sums.sub += bits[rows.sub[i]];
    sums.average += bits[rows.average[i]];
    sums.paeth += bits[rows.paeth[i]];
  }
}

#ifdef KORVEL_X86
#ifndef KORVEL_AVX2
#define KORVEL_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#endif

KORVEL_AVX2 inline __m256i absDiff256(__m256i x, __m256i y) {
  return _mm256_sub_epi8(_mm256_max_epu8(x, y), _mm256_min_epu8(x, y));
}

// x <= y (unsigned bytes) as a byte mask.
KORVEL_AVX2 inline __m256i lessEqual256(__m256i x, __m256i y) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(x, y), x);
}

// Paeth on 32 bytes in 8-bit lanes, as paethBytes512 below.
KORVEL_AVX2 inline __m256i paethBytes256(__m256i a, __m256i b, __m256i c) {
  const __m256i pa = absDiff256(b, c);
  const __m256i pb = absDiff256(a, c);
  const __m256i oppositeSides = _mm256_xor_si256(lessEqual256(c, a), lessEqual256(c, b));
  const __m256i pc = _mm256_blendv_epi8(_mm256_adds_epu8(pa, pb), absDiff256(pa, pb), oppositeSides);
  const __m256i useA = _mm256_and_si256(lessEqual256(pa, pb), lessEqual256(pa, pc));
  const __m256i useB = lessEqual256(pb, pc);
  return _mm256_blendv_epi8(_mm256_blendv_epi8(c, b, useB), a, useA);
}

// bits[v] for 32 bytes at once. A code length fits four bits, so each table byte holds the
// lengths of v and v + 128 (low and high nibble); bits 4-6 of v pick one of eight 16-entry
// tables, bit 7 the nibble.
struct CostNibbles {
  __m256i t[8];
};

KORVEL_AVX2 inline CostNibbles costNibbles(const std::uint8_t bits[256]) {
  alignas(32) std::uint8_t packed[8][32];
  for (int k = 0; k < 8; ++k) {
    for (int l = 0; l < 16; ++l) {
      const std::uint8_t b = std::uint8_t((bits[16 * k + l] & 15) | (bits[128 + 16 * k + l] & 15) << 4);
      packed[k][l] = packed[k][l + 16] = b;
    }
  }
  CostNibbles t;
  for (int k = 0; k < 8; ++k) t.t[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(packed[k]));
  return t;
}

// Table k or k + 1 by bit 4 of v.
KORVEL_AVX2 inline __m256i pickTable(const CostNibbles& t, int k, __m256i low, __m256i bit4) {
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(t.t[k], low), _mm256_shuffle_epi8(t.t[k + 1], low), bit4);
}

KORVEL_AVX2 inline __m256i addCost256(__m256i acc, __m256i v, const CostNibbles& t) {
  const __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(15));
  // Bit 7 of each byte of these is bit 4, 5 and 6 of v (what blendv looks at).
  const __m256i bit4 = _mm256_slli_epi16(v, 3), bit5 = _mm256_slli_epi16(v, 2), bit6 = _mm256_slli_epi16(v, 1);
  const __m256i q0 = _mm256_blendv_epi8(pickTable(t, 0, low, bit4), pickTable(t, 2, low, bit4), bit5);
  const __m256i q1 = _mm256_blendv_epi8(pickTable(t, 4, low, bit4), pickTable(t, 6, low, bit4), bit5);
  const __m256i pair = _mm256_blendv_epi8(q0, q1, bit6);
  const __m256i cost = _mm256_and_si256(_mm256_blendv_epi8(pair, _mm256_srli_epi16(pair, 4), v), _mm256_set1_epi8(15));
  return _mm256_add_epi64(acc, _mm256_sad_epu8(cost, _mm256_setzero_si256()));
}

// Filtered bytes of screen content are mostly small: the costs of -8..7 are one shuffle of a
// 16-entry table (entry v + 8). Other bytes get some value from it, taken back out where the
// full lookup replaces it.
KORVEL_AVX2 inline __m256i smallCosts(__m256i small, __m256i v) {
  return _mm256_shuffle_epi8(small, _mm256_add_epi8(v, _mm256_set1_epi8(8)));
}

KORVEL_AVX2 inline __m256i sumBytes(__m256i acc, __m256i v) {
  return _mm256_add_epi64(acc, _mm256_sad_epu8(v, _mm256_setzero_si256()));
}

// The tables of one bits[] (an image uses one), kept per thread: packing them costs more than
// a short row's lookups.
struct CostTables256 {
  std::uint8_t bits[256];
  CostNibbles full;
  __m256i small;
};

KORVEL_AVX2 const CostTables256& costTables256(const std::uint8_t bits[256]) {
  thread_local std::unique_ptr<CostTables256> cache;
  if (cache && std::memcmp(cache->bits, bits, 256) == 0) return *cache;
  if (!cache) cache = std::make_unique<CostTables256>();
  std::memcpy(cache->bits, bits, 256);
  cache->full = costNibbles(bits);
  alignas(32) std::uint8_t small[32];
  for (int j = 0; j < 16; ++j) small[j] = small[j + 16] = bits[(j - 8) & 255];
  cache->small = _mm256_load_si256(reinterpret_cast<const __m256i*>(small));
  return *cache;
}

// Whether cur equals prev; out gets cur - prev up to the first difference (all of it when
// equal: the Up row of zeros).
KORVEL_AVX2 inline bool sameRowAvx2(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                                    std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(cur + n + i), _MM_HINT_T0);
    const __m256i d = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), d);
    if (!_mm256_testz_si256(d, d)) return false;
  }
  for (; i < n; ++i) {
    out[i] = std::uint8_t(cur[i] - prev[i]);
    if (out[i]) return false;
  }
  return true;
}

KORVEL_AVX2 FilterScores costScoresAvx2(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                                        std::uint8_t* out, std::uint8_t* scratch, const std::uint8_t bits[256]) {
  const CostTables256& tables = costTables256(bits);
  std::uint8_t* const rows[4] = {out, scratch, scratch + n, scratch + 2 * n};
  CostSums sums{};
  // The first pixel has no left neighbour.
  std::size_t i = std::min<std::size_t>(4, n);
  filterBytesByCost(cur, prev, 0, i, {rows[0], rows[1], rows[2], rows[3]}, bits, sums);
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i notSmall = _mm256_set1_epi8(char(0xF0));
  const __m256i small = tables.small;  // a local: the stores to the rows might alias the table
  // Per filter: small-table costs of every chunk, full costs and small-table costs of the
  // chunks holding other bytes (redone per group, while the rows are in cache).
  __m256i fast[4], full[4], taken[4];
  for (int r = 0; r < 4; ++r) fast[r] = full[r] = taken[r] = _mm256_setzero_si256();
  // Costs are at most 15: a group's sums fit the bytes.
  constexpr std::size_t kGroup = 16;
  std::uint32_t others[kGroup];
  while (i + 32 <= n) {
    std::size_t count = 0;
    __m256i groupSums[4];
    for (int r = 0; r < 4; ++r) groupSums[r] = _mm256_setzero_si256();
    for (std::size_t k = 0; k < kGroup && i + 32 <= n; ++k, i += 32) {
      // The next row is read ahead (rows are contiguous in the image).
      _mm_prefetch(reinterpret_cast<const char*>(cur + n + i), _MM_HINT_T0);
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i - 4));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i - 4));
      const __m256i floorAvg = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
      const __m256i f[4] = {_mm256_sub_epi8(x, b), _mm256_sub_epi8(x, a), _mm256_sub_epi8(x, floorAvg),
                            _mm256_sub_epi8(x, paethBytes256(a, b, c))};
      __m256i spread = _mm256_setzero_si256();
      for (int r = 0; r < 4; ++r) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows[r] + i), f[r]);
        groupSums[r] = _mm256_add_epi8(groupSums[r], smallCosts(small, f[r]));
        spread = _mm256_or_si256(spread, _mm256_add_epi8(f[r], _mm256_set1_epi8(8)));
      }
      others[count] = std::uint32_t(i);
      count += std::size_t(!_mm256_testz_si256(spread, notSmall));
    }
    for (int r = 0; r < 4; ++r) fast[r] = sumBytes(fast[r], groupSums[r]);
    for (std::size_t k = 0; k < count; ++k) {
      for (int r = 0; r < 4; ++r) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + others[k]));
        full[r] = addCost256(full[r], v, tables.full);
        taken[r] = sumBytes(taken[r], smallCosts(small, v));
      }
    }
  }
  filterBytesByCost(cur, prev, i, n, {rows[0], rows[1], rows[2], rows[3]}, bits, sums);
  std::uint64_t vectorSums[4];
  for (int r = 0; r < 4; ++r) vectorSums[r] = hsum(fast[r]) + hsum(full[r]) - hsum(taken[r]);
  return {sums.up + vectorSums[0], sums.sub + vectorSums[1], sums.average + vectorSums[2], sums.paeth + vectorSums[3]};
}
#endif

#ifdef KORVEL_X86
#define KORVEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))

KORVEL_AVX512 inline __m512i absDiff(__m512i x, __m512i y) {
  return _mm512_sub_epi8(_mm512_max_epu8(x, y), _mm512_min_epu8(x, y));
}

// Paeth on 64 bytes in 8-bit lanes: pa = |b - c| and pb = |a - c| fit a byte, and
// |a + b - 2c| is pa + pb when a and b lie on the same side of c, else |pa - pb|; the sum
// may saturate, as it is only compared with pa and pb.
KORVEL_AVX512 inline __m512i paethBytes512(__m512i a, __m512i b, __m512i c) {
  const __m512i pa = absDiff(b, c);
  const __m512i pb = absDiff(a, c);
  const __mmask64 sameSide = ~(_mm512_cmpge_epu8_mask(a, c) ^ _mm512_cmpge_epu8_mask(b, c));
  const __m512i pc = _mm512_mask_blend_epi8(sameSide, absDiff(pa, pb), _mm512_adds_epu8(pa, pb));
  const __mmask64 useA = _mm512_cmple_epu8_mask(pa, pb) & _mm512_cmple_epu8_mask(pa, pc);
  const __mmask64 useB = _mm512_cmple_epu8_mask(pb, pc);
  return _mm512_mask_blend_epi8(useA, _mm512_mask_blend_epi8(useB, c, b), a);
}

// bits[v] for 64 bytes, summed into eight 64-bit lanes.
struct CostTable {
  __m512i t[4];
};

KORVEL_AVX512 inline __m512i addCost(__m512i acc, __m512i v, const CostTable& t) {
  const __m512i lo = _mm512_permutex2var_epi8(t.t[0], v, t.t[1]);
  const __m512i hi = _mm512_permutex2var_epi8(t.t[2], v, t.t[3]);
  const __m512i c = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
  return _mm512_add_epi64(acc, _mm512_sad_epu8(c, _mm512_setzero_si512()));
}

// Whether cur equals prev; out gets cur - prev up to the first difference (all of it when
// equal: the Up row of zeros), in one pass instead of a compare and a fill.
KORVEL_AVX512 inline bool sameRowAvx512(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                                        std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(cur + n + i), _MM_HINT_T0);
    const __m512i d = _mm512_sub_epi8(_mm512_loadu_si512(cur + i), _mm512_loadu_si512(prev + i));
    _mm512_storeu_si512(out + i, d);
    if (_mm512_test_epi8_mask(d, d)) return false;
  }
  if (i == n) return true;
  const __mmask64 tail = ~std::uint64_t(0) >> (64 - (n - i));
  const __m512i d = _mm512_sub_epi8(_mm512_maskz_loadu_epi8(tail, cur + i), _mm512_maskz_loadu_epi8(tail, prev + i));
  _mm512_mask_storeu_epi8(out + i, tail, d);
  return _mm512_test_epi8_mask(d, d) == 0;
}

KORVEL_AVX512 FilterScores costScoresAvx512(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                                            std::uint8_t* out, std::uint8_t* scratch, const std::uint8_t bits[256]) {
  CostTable table;
  for (int k = 0; k < 4; ++k) table.t[k] = _mm512_loadu_si512(bits + 64 * k);
  std::uint8_t* sub = scratch;
  std::uint8_t* avg = scratch + n;
  std::uint8_t* pae = scratch + 2 * n;
  CostSums sums{};
  FilteredRows rows{out, sub, avg, pae};
  // The first pixel has no left neighbour.
  std::size_t i = std::min<std::size_t>(4, n);
  filterBytesByCost(cur, prev, 0, i, rows, bits, sums);
  __m512i accUp = _mm512_setzero_si512(), accSub = accUp, accAvg = accUp, accPaeth = accUp;
  const __m512i one = _mm512_set1_epi8(1);
  for (; i + 64 <= n; i += 64) {
    // The next row is read ahead (rows are contiguous in the image).
    _mm_prefetch(reinterpret_cast<const char*>(cur + n + i), _MM_HINT_T0);
    const __m512i x = _mm512_loadu_si512(cur + i);
    const __m512i a = _mm512_loadu_si512(cur + i - 4);
    const __m512i b = _mm512_loadu_si512(prev + i);
    const __m512i c = _mm512_loadu_si512(prev + i - 4);
    const __m512i fu = _mm512_sub_epi8(x, b);
    const __m512i fs = _mm512_sub_epi8(x, a);
    const __m512i floorAvg = _mm512_sub_epi8(_mm512_avg_epu8(a, b), _mm512_and_si512(_mm512_xor_si512(a, b), one));
    const __m512i fa = _mm512_sub_epi8(x, floorAvg);
    const __m512i fp = _mm512_sub_epi8(x, paethBytes512(a, b, c));
    _mm512_storeu_si512(out + i, fu);
    _mm512_storeu_si512(sub + i, fs);
    _mm512_storeu_si512(avg + i, fa);
    _mm512_storeu_si512(pae + i, fp);
    accUp = addCost(accUp, fu, table);
    accSub = addCost(accSub, fs, table);
    accAvg = addCost(accAvg, fa, table);
    accPaeth = addCost(accPaeth, fp, table);
  }
  filterBytesByCost(cur, prev, i, n, rows, bits, sums);
  return {sums.up + std::uint64_t(_mm512_reduce_add_epi64(accUp)),
          sums.sub + std::uint64_t(_mm512_reduce_add_epi64(accSub)),
          sums.average + std::uint64_t(_mm512_reduce_add_epi64(accAvg)),
          sums.paeth + std::uint64_t(_mm512_reduce_add_epi64(accPaeth))};
}
#endif

}  // namespace

FilterType chooseFilter(const FilterScores& s) {
  FilterType best = kUp;
  std::uint64_t bestScore = s.up;
  if (bestScore == 0) return best;
  const std::pair<FilterType, std::uint64_t> rest[] = {{kSub, s.sub}, {kAverage, s.average}, {kPaeth, s.paeth}};
  for (const auto& [type, value] : rest) {
    if (value <= bestScore) {
      best = type;
      bestScore = value;
      if (value == 0) break;
    }
  }
  return best;
}

void applyFilter(FilterType type, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                 std::uint8_t* out) {
  switch (type) {
    case kNone:
      std::memcpy(out, cur, n);
      return;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(cur[i] - prev[i]);
      return;
    case kSub:
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(cur[i] - (i >= 4 ? cur[i - 4] : 0));
      return;
    case kAverage:
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(cur[i] - (((i >= 4 ? cur[i - 4] : 0) + prev[i]) >> 1));
      return;
    case kPaeth:
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = std::uint8_t(cur[i] - paethPredictor(i >= 4 ? cur[i - 4] : 0, prev[i], i >= 4 ? prev[i - 4] : 0));
      }
      return;
  }
}

std::uint64_t score(const std::uint8_t* bytes, std::size_t n) {
  // Plain sums of chunks that cannot overflow (the compiler vectorises them), saturated
  // between chunks.
  constexpr std::size_t kChunk = std::size_t(1) << 24;
  std::uint64_t sum = 0;
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t end = std::min(n, start + kChunk);
    std::uint64_t part = 0;
    for (std::size_t i = start; i < end; ++i) part += std::uint64_t(std::abs(int(std::int8_t(bytes[i]))));
    sum = saturatingAdd(sum, part);
  }
  return sum;
}

FilterScores costScores(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                        std::uint8_t* scratch, const std::uint8_t bits[256]) {
#ifdef KORVEL_X86
  switch (cpu::activePath()) {
    case cpu::Path::kAvx512:
      return costScoresAvx512(cur, prev, n, out, scratch, bits);
    case cpu::Path::kAvx2:
      return costScoresAvx2(cur, prev, n, out, scratch, bits);
    case cpu::Path::kPortable:
      break;
  }
#endif
  return costScoresPortable(cur, prev, n, out, scratch, bits);
}

FilterType filterRowByCost(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                           std::uint8_t* scratch, const std::uint8_t bits[256]) {
  // A row equal to the one above is Up at once; the vector paths fill out while they compare.
#ifdef KORVEL_X86
  const cpu::Path path = cpu::activePath();
  const bool same = path == cpu::Path::kAvx512 ? sameRowAvx512(cur, prev, n, out)
                    : path == cpu::Path::kAvx2 ? sameRowAvx2(cur, prev, n, out)
                                               : sameRowPortable(cur, prev, n, out);
#else
  const bool same = sameRowPortable(cur, prev, n, out);
#endif
  if (same) return kUp;
  const FilterType chosen = chooseFilter(costScores(cur, prev, n, out, scratch, bits));
  keepChosen(chosen, out, scratch, n);
  return chosen;
}

FilterType filterRow(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                     std::uint8_t* scratch) {
#ifdef KORVEL_X86
  if (cpu::activePath() != cpu::Path::kPortable) return filterRowAvx2(cur, prev, n, out, scratch);
#endif
  return filterRowPortable(cur, prev, n, out, scratch);
}

}  // namespace korvel::png
