#include "screenshot/zero_runs.h"

#include <bit>

#include "screenshot/bit_writer.h"
#include "screenshot/cpu_features.h"
#include "screenshot/fast_deflate.h"

namespace korvel::deflate {

namespace {

// First position in [p, end) where kMinZeroRun zero bytes start, or end.
std::size_t findZeroRunPortable(const std::uint8_t* base, std::size_t p, std::size_t end) {
  std::size_t zeros = 0;
  for (; p < end; ++p) {
    if (base[p]) {
      zeros = 0;
      continue;
    }
    if (++zeros == FastDeflate::kMinZeroRun) return p + 1 - zeros;
  }
  return end;
}

std::size_t zeroRunEndPortable(const std::uint8_t* base, std::size_t p, std::size_t end) {
  while (p + 8 <= end && load64(base + p) == 0) p += 8;
  while (p < end && !base[p]) ++p;
  return p;
}

std::size_t nextZeroRunPortable(const std::uint8_t* base, std::size_t p, std::size_t end, std::size_t& runEnd) {
  const std::size_t q = findZeroRunPortable(base, p, end);
  if (q != end) runEnd = zeroRunEndPortable(base, q + FastDeflate::kMinZeroRun, end);
  return q;
}

// Bit i of the result: bits i..i+kMinZeroRun-1 of zeros are set (exact while they lie in
// the 64), by doubling the covered width and one last shift for the rest.
inline std::uint64_t runStarts(std::uint64_t zeros) {
  static_assert(FastDeflate::kMinZeroRun >= 2 && FastDeflate::kMinZeroRun <= 64);
  std::uint64_t z = zeros;
  std::size_t width = 1;
  for (; width * 2 <= FastDeflate::kMinZeroRun; width *= 2) z &= z >> width;
  if (width < FastDeflate::kMinZeroRun) z &= z >> (FastDeflate::kMinZeroRun - width);
  return z;
}

#ifdef KORVEL_X86
KORVEL_AVX512 inline std::size_t findZeroRunAvx512(const std::uint8_t* base, std::size_t p, std::size_t end) {
  const __m512i zero = _mm512_setzero_si512();
  while (p + 64 <= end) {
    std::uint64_t z = runStarts(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(base + p), zero));
    constexpr std::size_t kExact = 65 - FastDeflate::kMinZeroRun;
    z &= (std::uint64_t(1) << kExact) - 1;
    if (z) return p + std::size_t(__builtin_ctzll(z));
    p += kExact;
  }
  return findZeroRunPortable(base, p, end);
}

KORVEL_AVX512 inline std::size_t zeroRunEndAvx512(const std::uint8_t* base, std::size_t p, std::size_t end) {
  const __m512i zero = _mm512_setzero_si512();
  while (p + 64 <= end) {
    const std::uint64_t nz = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(base + p), zero);
    if (nz) return p + std::size_t(__builtin_ctzll(nz));
    p += 64;
  }
  return zeroRunEndPortable(base, p, end);
}

// Start and end of the next run; most runs end in the 64 bytes where they were found, so the
// end comes from the same load.
KORVEL_AVX512 inline std::size_t nextZeroRunAvx512(const std::uint8_t* base, std::size_t p, std::size_t end,
                                                   std::size_t& runEnd) {
  const __m512i zero = _mm512_setzero_si512();
  constexpr std::size_t kExact = 65 - FastDeflate::kMinZeroRun;
  while (p + 64 <= end) {
    const std::uint64_t zeros = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(base + p), zero);
    std::uint64_t z = runStarts(zeros);
    z &= (std::uint64_t(1) << kExact) - 1;
    if (z) {
      const unsigned at = unsigned(__builtin_ctzll(z));
      const std::uint64_t after = ~zeros >> at;
      runEnd = after ? p + at + std::size_t(__builtin_ctzll(after))
                     : zeroRunEndAvx512(base, p + 64, end);
      return p + at;
    }
    p += kExact;
  }
  const std::size_t q = findZeroRunPortable(base, p, end);
  if (q != end) runEnd = zeroRunEndPortable(base, q + FastDeflate::kMinZeroRun, end);
  return q;
}
#endif

// Bit i set where byte i of the 64 at p is zero, eight bytes at a time: 0x80 marks a zero
// byte of a word, and one multiply gathers the eight marks into a byte.
inline std::uint64_t zeroMask64Words(const std::uint8_t* p) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  std::uint64_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    std::uint64_t w = load64(p + 8 * k);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    const std::uint64_t zeroHigh = ~(((w & kLow7) + kLow7) | w) & ~kLow7;
    mask |= ((zeroHigh >> 7) * 0x0102040810204080ull >> 56) << (8 * k);
  }
  return mask;
}

// The run finder on 64-byte masks of zero bytes, for any way of making them.
template <std::uint64_t (*ZeroMask)(const std::uint8_t*)>
inline std::size_t findZeroRunMasked(const std::uint8_t* base, std::size_t p, std::size_t end) {
  constexpr std::size_t kExact = 65 - FastDeflate::kMinZeroRun;
  while (p + 64 <= end) {
    const std::uint64_t z = runStarts(ZeroMask(base + p)) & ((std::uint64_t(1) << kExact) - 1);
    if (z) return p + std::size_t(__builtin_ctzll(z));
    p += kExact;
  }
  return findZeroRunPortable(base, p, end);
}

template <std::uint64_t (*ZeroMask)(const std::uint8_t*)>
inline std::size_t zeroRunEndMasked(const std::uint8_t* base, std::size_t p, std::size_t end) {
  while (p + 64 <= end) {
    const std::uint64_t nz = ~ZeroMask(base + p);
    if (nz) return p + std::size_t(__builtin_ctzll(nz));
    p += 64;
  }
  return zeroRunEndPortable(base, p, end);
}

// Start and end of the next run; most runs end in the 64 bytes where they were found.
template <std::uint64_t (*ZeroMask)(const std::uint8_t*)>
inline std::size_t nextZeroRunMasked(const std::uint8_t* base, std::size_t p, std::size_t end, std::size_t& runEnd) {
  constexpr std::size_t kExact = 65 - FastDeflate::kMinZeroRun;
  while (p + 64 <= end) {
    const std::uint64_t zeros = ZeroMask(base + p);
    const std::uint64_t z = runStarts(zeros) & ((std::uint64_t(1) << kExact) - 1);
    if (z) {
      const unsigned at = unsigned(__builtin_ctzll(z));
      const std::uint64_t after = ~zeros >> at;
      runEnd = after ? p + at + std::size_t(__builtin_ctzll(after)) : zeroRunEndMasked<ZeroMask>(base, p + 64, end);
      return p + at;
    }
    p += kExact;
  }
  return nextZeroRunPortable(base, p, end, runEnd);
}

#ifdef KORVEL_X86
// The same mask from two 32-byte compares.
KORVEL_AVX2 inline std::uint64_t zeroMask64Avx2(const std::uint8_t* p) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero);
  const __m256i hi = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), zero);
  return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(lo))) |
         std::uint64_t(std::uint32_t(_mm256_movemask_epi8(hi))) << 32;
}

// flatten: the mask's AVX2 code is inlined into these (the templates carry no target).
#define KORVEL_AVX2_FLAT __attribute__((target("avx2,bmi,bmi2"), flatten))
KORVEL_AVX2_FLAT std::size_t findZeroRunAvx2(const std::uint8_t* base, std::size_t p, std::size_t end) {
  return findZeroRunMasked<zeroMask64Avx2>(base, p, end);
}
KORVEL_AVX2_FLAT std::size_t zeroRunEndAvx2(const std::uint8_t* base, std::size_t p, std::size_t end) {
  return zeroRunEndMasked<zeroMask64Avx2>(base, p, end);
}
#endif


}  // namespace

std::size_t findZeroRun(const std::uint8_t* base, std::size_t p, std::size_t end) {
#ifdef KORVEL_X86
  switch (cpu::activePath()) {
    case cpu::Path::kAvx512:
      return findZeroRunAvx512(base, p, end);
    case cpu::Path::kAvx2:
      return findZeroRunAvx2(base, p, end);
    case cpu::Path::kPortable:
      break;
  }
#endif
  return findZeroRunMasked<zeroMask64Words>(base, p, end);
}

std::size_t zeroRunEnd(const std::uint8_t* base, std::size_t p, std::size_t end) {
#ifdef KORVEL_X86
  switch (cpu::activePath()) {
    case cpu::Path::kAvx512:
      return zeroRunEndAvx512(base, p, end);
    case cpu::Path::kAvx2:
      return zeroRunEndAvx2(base, p, end);
    case cpu::Path::kPortable:
      break;
  }
#endif
  return zeroRunEndMasked<zeroMask64Words>(base, p, end);
}

namespace {

// The run parse, written once for both paths: a copy of one zero as a literal, the rest of
// each run of at least kMinZeroRun zeros as copies at distance 1. Returns the literal bytes.
template <typename NextRun, typename Emit>
inline std::size_t runParse(const std::uint8_t* base, std::size_t start, std::size_t end, NextRun nextRun, Emit emit) {
  std::size_t anchor = start, p = start, literals = 0;
  for (;;) {
    std::size_t r = 0;
    const std::size_t q = nextRun(base, p, end, r);
    if (q == end) break;
    std::size_t pos = q + 1;
    literals += pos - anchor;
    std::uint32_t lit = std::uint32_t(pos - anchor);
    while (r - pos >= 3) {
      const std::size_t m = r - pos;
      const std::size_t len = m <= kMaxMatch ? m : (m - kMaxMatch < 3 ? m - 3 : kMaxMatch);
      emit(anchor, lit, len);
      anchor = pos + len;
      lit = 0;
      pos += len;
    }
    anchor = pos;  // one or two zeros left over start the next literals
    p = r;
  }
  literals += end - anchor;
  emit(anchor, std::uint32_t(end - anchor), 0);
  return literals;
}

struct SeqEmit {
  std::vector<FastDeflate::Sequence>* seqs;
  void operator()(std::size_t, std::uint32_t lit, std::size_t len) const {
    seqs->push_back({lit, std::uint16_t(len), std::uint16_t(len ? 1 : 0)});
  }
};

#ifdef KORVEL_X86
KORVEL_AVX512 std::size_t runParseAvx512(const std::uint8_t* base, std::size_t start, std::size_t end,
                                         std::vector<FastDeflate::Sequence>& seqs) {
  return runParse(base, start, end, nextZeroRunAvx512, SeqEmit{&seqs});
}

KORVEL_AVX2_FLAT std::size_t runParseAvx2(const std::uint8_t* base, std::size_t start, std::size_t end,
                                          std::vector<FastDeflate::Sequence>& seqs) {
  return runParse(base, start, end, nextZeroRunMasked<zeroMask64Avx2>, SeqEmit{&seqs});
}
#endif

}  // namespace

void FastDeflate::scanRuns(std::size_t start, std::size_t end) {
  seqs_.clear();
  const std::uint8_t* base = in_.data();
#ifdef KORVEL_X86
  switch (cpu::activePath()) {
    case cpu::Path::kAvx512:
      literalBytes_ = runParseAvx512(base, start, end, seqs_);
      return;
    case cpu::Path::kAvx2:
      literalBytes_ = runParseAvx2(base, start, end, seqs_);
      return;
    case cpu::Path::kPortable:
      break;
  }
#endif
  literalBytes_ = runParse(base, start, end, nextZeroRunMasked<zeroMask64Words>, SeqEmit{&seqs_});
}

}  // namespace korvel::deflate
