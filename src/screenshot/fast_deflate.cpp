#include "screenshot/fast_deflate.h"

#include <libdeflate.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define KORVEL_X86 1
#define KORVEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>

#include "screenshot/cpu_features.h"
#include "screenshot/huffman.h"

namespace korvel::deflate {

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kMinMatch = 4;
constexpr int kHashBits = 13;
// The search looks a pixel at a time: screen content repeats in whole pixels.
constexpr std::size_t kSearchStep = 4;
// After this many positions without a match the parser starts stepping faster (noise).
constexpr unsigned kSkipShift = 5;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Tables {
  std::uint8_t lengthSymbol[259];  // length → index into kLengthBase (symbol - 257)
  std::uint8_t distSymbol[512];    // see distCode()
  Tables() {
    for (int code = 0; code < 29; ++code) {
      const int last = code == 28 ? 258 : kLengthBase[code] + (1 << kLengthExtra[code]) - 1;
      for (int len = kLengthBase[code]; len <= last && len <= 258; ++len) lengthSymbol[len] = std::uint8_t(code);
    }
    lengthSymbol[258] = 28;  // 258 has its own code, never 227 + 31
    for (int code = 0; code < 30; ++code) {
      for (int d = kDistBase[code]; d < kDistBase[code] + (1 << kDistExtra[code]); ++d) {
        const int i = d - 1 < 256 ? d - 1 : 256 + ((d - 1) >> 7);
        distSymbol[i] = std::uint8_t(code);
      }
    }
  }
  int distCode(unsigned d) const { return d - 1 < 256 ? distSymbol[d - 1] : distSymbol[256 + ((d - 1) >> 7)]; }
};
const Tables kTables;
// Below this share of literal bytes a block is worth a match search.
constexpr std::size_t kLiteralShare = 4;

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

inline std::uint32_t hash4(std::uint32_t v) { return (v * 2654435761u) >> (32 - kHashBits); }

inline std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
  std::size_t n = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step: one compare and one branch per step for the many medium-length
  // matches of filtered screen content.
  while (n + 16 <= max) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
    const unsigned differ = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
    if (differ) return n + std::size_t(__builtin_ctz(differ));
    n += 16;
  }
#endif
  while (n + 8 <= max) {
    const std::uint64_t x = load64(a + n) ^ load64(b + n);
    if (x) return n + (std::size_t(__builtin_ctzll(x)) >> 3);
    n += 8;
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

// The bit writer: LSB-first, flushed eight bytes at a time into a buffer with slack.
struct BitWriter {
  std::uint8_t* out;
  std::size_t pos;
  std::uint64_t bits;
  unsigned count;
  inline void put(std::uint64_t v, unsigned n) {
    bits |= v << count;
    count += n;
  }
  // After flush at most 7 bits are pending, so 56 more may be put (count stays below 64).
  inline void flush() {
    store64(out + pos, bits);
    pos += count >> 3;
    bits >>= count & ~7u;
    count &= 7;
  }
};

}  // namespace

FastDeflate::FastDeflate() : table_(std::size_t(1) << kHashBits, 0) {}

void FastDeflate::begin(std::size_t rowBytes, std::size_t expectedInput) {
  rowBytes_ = rowBytes;
  haveSampled_ = false;
  inSize_ = 0;
  done_ = 0;
  if (in_.size() < expectedInput + 16) in_.resize(expectedInput + 16);
  outPos_ = 0;
  bits_ = 0;
  bitCount_ = 0;
  restartRuns(0);
  ensureOut(64);
  out_[outPos_++] = 0x78;  // deflate, 32 KiB window
  out_[outPos_++] = 0x01;  // fastest level; (0x7801 % 31) == 0
}

std::uint8_t* FastDeflate::reserve(std::size_t n) {
  if (in_.size() < inSize_ + n + 16) in_.resize(std::max(in_.size() * 2, inSize_ + n + 16));
  return in_.data() + inSize_;
}

void FastDeflate::commit(std::size_t n) {
  inSize_ += n;
  if (inSize_ - done_ >= kBlockInput) {
    compressBlock(inSize_, false);
  } else if (strategy_ != Strategy::kMatches) {
    scanRuns(inSize_, false);
  }
}

void FastDeflate::finish() {
  compressBlock(inSize_, true);
  // Pad to a byte and append the Adler-32 of the input, big-endian.
  BitWriter w{out_.data(), outPos_, bits_, bitCount_};
  w.flush();
  if (w.count) ++w.pos;
  outPos_ = w.pos;
  bits_ = 0;
  bitCount_ = 0;
  const std::uint32_t adler = libdeflate_adler32(1, in_.data(), inSize_);
  ensureOut(4);
  for (int i = 3; i >= 0; --i) out_[outPos_++] = std::uint8_t(adler >> (8 * i));
}

std::size_t FastDeflate::storedStreamSize(std::size_t n) {
  const std::size_t blocks = n == 0 ? 1 : (n + 65534) / 65535;
  return 2 + blocks * 5 + n + 4;
}

std::size_t FastDeflate::writeStored(const std::uint8_t* input, std::size_t n, std::uint8_t* out) {
  std::size_t pos = 0;
  out[pos++] = 0x78;
  out[pos++] = 0x01;
  std::size_t offset = 0;
  do {
    const std::size_t len = std::min<std::size_t>(65535, n - offset);
    const bool final = offset + len == n;
    out[pos++] = final ? 1 : 0;  // BFINAL, BTYPE 00, then padding to the byte
    out[pos++] = std::uint8_t(len);
    out[pos++] = std::uint8_t(len >> 8);
    out[pos++] = std::uint8_t(~len);
    out[pos++] = std::uint8_t(~len >> 8);
    if (len) std::memcpy(out + pos, input + offset, len);
    pos += len;
    offset += len;
  } while (offset < n);
  const std::uint32_t adler = libdeflate_adler32(1, input, n);
  for (int i = 3; i >= 0; --i) out[pos++] = std::uint8_t(adler >> (8 * i));
  return pos;
}

void FastDeflate::ensureOut(std::size_t extra) {
  const std::size_t needed = outPos_ + extra + 16;
  if (out_.size() < needed) out_.resize(std::max(out_.size() * 2, needed));
}

void FastDeflate::compressBlock(std::size_t end, bool final) {
  const std::size_t start = done_;
  bool matches = strategy_ == Strategy::kMatches;
  if (!matches) {
    parseRuns(start, end, !haveSampled_);
    // The search pays where runs leave few literals (text, flat areas with edges); on
    // camera pictures and gradients it finds next to nothing and costs the most.
    matches = strategy_ == Strategy::kAuto && literalBytes_ * kLiteralShare < end - start;
  }
  if (matches) {
    if (strategy_ == Strategy::kMatches) parseRuns(start, end, false);
    parse(start, end);
  }
  if (matches || !haveSampled_) makeCodes(litFreq_, distFreq_, fitted_, 15);
  writeBlock(start, end, final, matches || !haveSampled_ ? fitted_ : sampled_);
  done_ = end;
  restartRuns(end);
}

void FastDeflate::setSampledFrequencies(const std::uint32_t freq[286]) {
  std::uint32_t lit[288] = {}, dist[32] = {};
  for (int s = 0; s < 256; ++s) lit[s] = freq[s] + 1;
  lit[256] = 1;
  for (int s = 257; s < 286; ++s) lit[s] = freq[s] + 1;
  dist[0] = 1;
  makeCodes(lit, dist, sampled_, 15);
  haveSampled_ = true;
}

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

#ifdef KORVEL_X86
KORVEL_AVX512 inline std::size_t findZeroRunAvx512(const std::uint8_t* base, std::size_t p, std::size_t end) {
  const __m512i zero = _mm512_setzero_si512();
  while (p + 64 <= end) {
    std::uint64_t z = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(base + p), zero);
    // Bit i: bytes i..i+kMinZeroRun-1 are zero (exact while they lie in these 64).
    static_assert((FastDeflate::kMinZeroRun & (FastDeflate::kMinZeroRun - 1)) == 0 && FastDeflate::kMinZeroRun <= 32);
    for (unsigned shift = 1; shift < FastDeflate::kMinZeroRun; shift <<= 1) z &= z >> shift;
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
    std::uint64_t z = zeros;
    for (unsigned shift = 1; shift < FastDeflate::kMinZeroRun; shift <<= 1) z &= z >> shift;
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

const bool kAvx512 = cpu::hasAvx512Vbmi();
std::atomic<bool> vectorCoding{true};

std::size_t findZeroRun(const std::uint8_t* base, std::size_t p, std::size_t end) {
#ifdef KORVEL_X86
  if (kAvx512 && vectorCoding.load(std::memory_order_relaxed)) return findZeroRunAvx512(base, p, end);
#endif
  return findZeroRunPortable(base, p, end);
}

std::size_t zeroRunEnd(const std::uint8_t* base, std::size_t p, std::size_t end) {
#ifdef KORVEL_X86
  if (kAvx512 && vectorCoding.load(std::memory_order_relaxed)) return zeroRunEndAvx512(base, p, end);
#endif
  return zeroRunEndPortable(base, p, end);
}

}  // namespace

void setVectorCoding(bool enabled) { vectorCoding = enabled; }

void FastDeflate::countRunSymbols(const std::uint8_t* bytes, std::size_t n, std::uint32_t freq[286]) {
  // Every byte as a literal first (no branch per byte), then each run's zeros but the first
  // become length symbols.
  std::uint32_t part[4][256] = {};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++part[0][bytes[i]];
    ++part[1][bytes[i + 1]];
    ++part[2][bytes[i + 2]];
    ++part[3][bytes[i + 3]];
  }
  for (; i < n; ++i) ++part[0][bytes[i]];
  for (int s = 0; s < 256; ++s) freq[s] += part[0][s] + part[1][s] + part[2][s] + part[3][s];
  for (std::size_t p = 0;;) {
    const std::size_t q = findZeroRun(bytes, p, n);
    if (q == n) break;
    const std::size_t r = zeroRunEnd(bytes, q + kMinZeroRun, n);
    for (std::size_t m = r - q - 1; m >= 3;) {
      const std::size_t len = m <= kMaxMatch ? m : (m - kMaxMatch < 3 ? m - 3 : kMaxMatch);
      ++freq[257 + kTables.lengthSymbol[len]];
      freq[0] -= std::uint32_t(len);
      m -= len;
    }
    p = r;
  }
}

namespace {

// The run parse, written once for both paths: a copy of one zero as a literal, the rest of
// each run of at least kMinZeroRun zeros as copies at distance 1.
// It runs as rows arrive (while they are still in cache), up to limit: a run that may go on
// past limit, or may start in its last kMinZeroRun - 1 bytes, waits for more input; the
// final call ends the block there.
template <typename NextRun, typename Emit>
inline void runParse(const std::uint8_t* base, FastDeflate::RunScan& scan, std::size_t end, bool final,
                     NextRun nextRun, Emit emit) {
  std::size_t anchor = scan.anchor, p = scan.next, literals = scan.literals;
  for (;;) {
    std::size_t r = 0;
    const std::size_t q = nextRun(base, p, end, r);
    if (q == end) {
      if (!final && end - p >= FastDeflate::kMinZeroRun) p = end - (FastDeflate::kMinZeroRun - 1);
      break;
    }
    if (!final && r == end) {
      p = q;
      break;
    }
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
  if (final) {
    literals += end - anchor;
    emit(anchor, std::uint32_t(end - anchor), 0);
  }
  scan = {anchor, p, literals};
}

struct SeqEmit {
  std::vector<FastDeflate::Sequence>* seqs;
  void operator()(std::size_t, std::uint32_t lit, std::size_t len) const {
    seqs->push_back({lit, std::uint16_t(len), std::uint16_t(len ? 1 : 0)});
  }
};

#ifdef KORVEL_X86
KORVEL_AVX512 void runParseAvx512(const std::uint8_t* base, FastDeflate::RunScan& scan, std::size_t end, bool final,
                                  std::vector<FastDeflate::Sequence>& seqs) {
  runParse(base, scan, end, final, nextZeroRunAvx512, SeqEmit{&seqs});
}
#endif

}  // namespace

void FastDeflate::scanRuns(std::size_t end, bool final) {
  const std::uint8_t* base = in_.data();
#ifdef KORVEL_X86
  if (kAvx512 && vectorCoding.load(std::memory_order_relaxed)) {
    runParseAvx512(base, scan_, end, final, seqs_);
    return;
  }
#endif
  runParse(base, scan_, end, final, nextZeroRunPortable, SeqEmit{&seqs_});
}

void FastDeflate::restartRuns(std::size_t at) {
  seqs_.clear();
  scan_ = {at, at, 0};
}

void FastDeflate::parseRuns(std::size_t start, std::size_t end, bool count) {
  if (scan_.anchor < start) restartRuns(start);
  scanRuns(end, true);
  literalBytes_ = scan_.literals;
  if (!count) return;
  std::memset(litFreq_, 0, sizeof litFreq_);
  std::memset(distFreq_, 0, sizeof distFreq_);
  const std::uint8_t* lit = in_.data() + start;
  for (const Sequence& s : seqs_) {
    for (std::uint32_t i = 0; i < s.literals; ++i) ++litFreq_[lit[i]];
    lit += s.literals + s.length;
    if (s.length) {
      ++litFreq_[257 + kTables.lengthSymbol[s.length]];
      ++distFreq_[0];
    }
  }
  litFreq_[256] = 1;
}

void FastDeflate::parse(std::size_t start, std::size_t end) {
  // The zero runs of the run parse stay; the search looks only at the literals between them.
  runs_.swap(seqs_);
  seqs_.clear();
  std::memset(litFreq_, 0, sizeof litFreq_);
  std::memset(distFreq_, 0, sizeof distFreq_);
  const std::uint8_t* base = in_.data();
  std::uint32_t* table = table_.data();
  const std::size_t row = rowBytes_ <= kWindow ? rowBytes_ : 0;
  std::size_t anchor = start;

  auto emit = [&](std::size_t literalEnd, std::size_t length, std::size_t distance) {
    for (std::size_t i = anchor; i < literalEnd; ++i) ++litFreq_[base[i]];
    seqs_.push_back({std::uint32_t(literalEnd - anchor), std::uint16_t(length), std::uint16_t(distance)});
    if (length) {
      ++litFreq_[257 + kTables.lengthSymbol[length]];
      ++distFreq_[kTables.distCode(unsigned(distance))];
    }
    anchor = literalEnd + length;
  };

  // Greedy matches starting and ending in [p, spanEnd).
  auto search = [&](std::size_t p, std::size_t spanEnd) {
    unsigned misses = 0;
    while (p + kMinMatch <= spanEnd) {
      const std::uint32_t v = load32(base + p);
      const std::uint32_t h = hash4(v);
      const std::size_t cand = table[h];
      table[h] = std::uint32_t(p);
      const bool previousPixel = p >= 4 && load32(base + p - 4) == v;
      const bool remembered = cand < p && p - cand <= kWindow && load32(base + cand) == v;
      if (!previousPixel && !remembered) {
        // Literal: the hot path, kept free of further checks; a pixel at a time.
        p += kSearchStep + (misses++ >> kSkipShift);
        continue;
      }
      const std::size_t max = std::min(kMaxMatch, spanEnd - p);
      std::size_t bestLen = 0, bestDist = 0;
      auto consider = [&](std::size_t distance) {
        const std::size_t len = matchLength(base + p, base + p - distance, max);
        if (len > bestLen) {
          bestLen = len;
          bestDist = distance;
        }
      };
      // Repeats of the previous pixel (gradients, flat areas after filtering).
      if (previousPixel) consider(4);
      if (bestLen < 64) {
        if (remembered) consider(p - cand);
        // Runs of one byte value, and the row above.
        if (p >= 1 && v == base[p - 1] * 0x01010101u) consider(1);
        if (row && p >= row && load32(base + p - row) == v) consider(row);
        // Dithered gradients repeat every 2 and 8 pixels; the hash keeps only the latest of them.
        if (p >= 8 && load32(base + p - 8) == v) consider(8);
        if (p >= 32 && load32(base + p - 32) == v) consider(32);
      }
      if (bestLen >= kMinMatch) {
        emit(p, bestLen, bestDist);
        p += bestLen;
        misses = 0;
        if (p + 2 <= spanEnd && p >= 2 + start) table[hash4(load32(base + p - 2))] = std::uint32_t(p - 2);
      } else {
        p += kSearchStep + (misses++ >> kSkipShift);
      }
    }
  };

  std::size_t pos = start;
  for (const Sequence& run : runs_) {
    const std::size_t spanEnd = pos + run.literals;
    search(pos, spanEnd);
    if (run.length) emit(spanEnd, run.length, run.distance);
    pos = spanEnd + run.length;
  }
  emit(end, 0, 0);
  litFreq_[256] = 1;
}

namespace {

// Run-length coding of the code lengths (symbols 0-15, 16 repeat previous, 17/18 zeros).
struct LengthRuns {
  std::uint8_t symbol[320];
  std::uint8_t extra[320];
  int count = 0;
  std::uint32_t freq[19] = {};

  void build(const std::uint8_t* lengths, int n) {
    int i = 0;
    while (i < n) {
      const std::uint8_t len = lengths[i];
      int run = 1;
      while (i + run < n && lengths[i + run] == len) ++run;
      i += run;
      if (len == 0) {
        while (run >= 11) {
          const int r = std::min(run, 138);
          add(18, std::uint8_t(r - 11));
          run -= r;
        }
        if (run >= 3) {
          add(17, std::uint8_t(run - 3));
          run = 0;
        }
      } else {
        add(len, 0);
        --run;
        while (run >= 3) {
          const int r = std::min(run, 6);
          add(16, std::uint8_t(r - 3));
          run -= r;
        }
      }
      while (run-- > 0) add(len, 0);
    }
  }
  void add(std::uint8_t s, std::uint8_t e) {
    symbol[count] = s;
    extra[count] = e;
    ++count;
    ++freq[s];
  }
};

constexpr unsigned kRunExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

}  // namespace

void FastDeflate::makeCodes(const std::uint32_t* litFreq, const std::uint32_t* distFreq, Codes& c, int maxBits) {
  buildLengths(litFreq, 286, maxBits, c.litLen);
  buildLengths(distFreq, 30, 15, c.distLen);
  int hlit = 286;
  while (hlit > 257 && !c.litLen[hlit - 1]) --hlit;
  int hdist = 30;
  while (hdist > 1 && !c.distLen[hdist - 1]) --hdist;

  std::uint8_t all[320];
  std::memcpy(all, c.litLen, std::size_t(hlit));
  std::memcpy(all + hlit, c.distLen, std::size_t(hdist));
  LengthRuns runs;
  runs.build(all, hlit + hdist);
  std::uint8_t clLen[19];
  buildLengths(runs.freq, 19, 7, clLen);
  int hclen = 19;
  while (hclen > 4 && !clLen[kCodeLengthOrder[hclen - 1]]) --hclen;
  std::uint16_t clCode[19];
  buildCodes(c.litLen, 286, c.litCode);
  buildCodes(c.distLen, 30, c.distCode);
  buildCodes(clLen, 19, clCode);

  BitWriter w{c.header, 0, 0, 0};
  w.put(std::uint64_t(hlit - 257), 5);
  w.put(std::uint64_t(hdist - 1), 5);
  w.put(std::uint64_t(hclen - 4), 4);
  w.flush();
  for (int i = 0; i < hclen; ++i) {
    w.put(clLen[kCodeLengthOrder[i]], 3);
    w.flush();
  }
  for (int i = 0; i < runs.count; ++i) {
    const int sym = runs.symbol[i];
    w.put(clCode[sym], clLen[sym]);
    w.put(runs.extra[i], kRunExtraBits[sym]);
    w.flush();
  }
  c.headerBits = w.pos * 8 + w.count;
  w.flush();
  store64(c.header + w.pos, w.bits);

  for (int sym = 0; sym < 256; ++sym) {
    c.literalEntry[sym] = c.litCode[sym] | std::uint32_t(c.litLen[sym]) << 16;
    c.literalBytes[0][sym] = std::uint8_t(c.litCode[sym]);
    c.literalBytes[1][sym] = std::uint8_t(c.litCode[sym] >> 8);
    c.literalBytes[2][sym] = c.litLen[sym];
  }
}

namespace {

// Literals are joined four at a time off the writer's dependency chain (at most 60 bits),
// and two such groups go in one put when they fit in 56 bits (up to 7 may be pending).
struct Group {
  std::uint64_t value;
  unsigned bits;
};

inline Group join4(const std::uint8_t* lit, const std::uint32_t* entry) {
  const std::uint32_t e0 = entry[lit[0]], e1 = entry[lit[1]], e2 = entry[lit[2]], e3 = entry[lit[3]];
  const unsigned l0 = e0 >> 16, l1 = l0 + (e1 >> 16), l2 = l1 + (e2 >> 16), l3 = l2 + (e3 >> 16);
  return {(e0 & 0xFFFFu) | std::uint64_t(e1 & 0xFFFFu) << l0 | std::uint64_t(e2 & 0xFFFFu) << l1 |
              std::uint64_t(e3 & 0xFFFFu) << l2,
          l3};
}

inline void putGroup(BitWriter& w, Group g) {
  if (g.bits > 56) {
    w.put(g.value & 0xFFFFFFFu, 28);
    w.flush();
    g.value >>= 28;
    g.bits -= 28;
  }
  w.put(g.value, g.bits);
  w.flush();
}

__attribute__((always_inline)) inline void putLiteralsPortable(BitWriter& w, const std::uint8_t* lit, std::size_t n, const std::uint32_t* entry) {
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const Group a = join4(lit + k, entry), b = join4(lit + k + 4, entry);
    if (a.bits + b.bits <= 56) {
      w.put(a.value | b.value << a.bits, a.bits + b.bits);
      w.flush();
    } else {
      putGroup(w, a);
      putGroup(w, b);
    }
  }
  if (k + 4 <= n) {
    putGroup(w, join4(lit + k, entry));
    k += 4;
  }
  // The last 0-3 literals as one group: the bytes read past them (the input has slack after
  // its end) are masked off, so no loop and no branch on the count.
  const Group t = join4(lit + k, entry);
  const std::size_t r = n - k;
  const std::uint32_t e0 = entry[lit[k]], e1 = entry[lit[k + 1]], e2 = entry[lit[k + 2]];
  const unsigned l1 = e0 >> 16, l2 = l1 + (e1 >> 16), l3 = l2 + (e2 >> 16);
  const unsigned bits = r == 0 ? 0 : r == 1 ? l1 : r == 2 ? l2 : l3;
  w.put(t.value & ((std::uint64_t(1) << bits) - 1), bits);
  w.flush();
}

#ifdef KORVEL_X86
// Byte tables of 256 entries, looked up for 64 indexes at once.
struct ByteTable {
  __m512i t[4];
};

KORVEL_AVX512 inline __m512i lookupBytes(const ByteTable& t, __m512i idx) {
  const __m512i lo = _mm512_permutex2var_epi8(t.t[0], idx, t.t[1]);
  const __m512i hi = _mm512_permutex2var_epi8(t.t[2], idx, t.t[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

// 32 codes (16-bit lanes) and lengths: neighbours merged into 32- and then 64-bit lanes
// of at most 60 bits.
KORVEL_AVX512 inline void mergeCodes(__m512i code, __m512i len, std::uint64_t* value, std::uint64_t* length) {
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
  const __m512i lenEven = _mm512_and_si512(len, low16);
  const __m512i v32 = _mm512_or_si512(_mm512_and_si512(code, low16), _mm512_sllv_epi32(_mm512_srli_epi32(code, 16), lenEven));
  const __m512i l32 = _mm512_add_epi32(lenEven, _mm512_srli_epi32(len, 16));
  const __m512i l32Even = _mm512_and_si512(l32, low32);
  const __m512i v64 = _mm512_or_si512(_mm512_and_si512(v32, low32), _mm512_sllv_epi64(_mm512_srli_epi64(v32, 32), l32Even));
  _mm512_store_si512(value, v64);
  _mm512_store_si512(length, _mm512_add_epi64(l32Even, _mm512_srli_epi64(l32, 32)));
}

// Sixteen groups of four codes; two neighbours go in one put when they fit in 56 bits.
inline void putGroups(BitWriter& w, const std::uint64_t* value, const std::uint64_t* length) {
  for (int j = 0; j < 16; j += 2) {
    const unsigned a = unsigned(length[j]), b = unsigned(length[j + 1]);
    if (a + b <= 56) {
      w.put(value[j] | value[j + 1] << a, a + b);
      w.flush();
    } else {
      putGroup(w, {value[j], a});
      putGroup(w, {value[j + 1], b});
    }
  }
}

// 64 literals a step: code low byte, high byte and length from byte tables, widened to
// 16-bit lanes in order (the input is permuted first so the unpacks keep symbol order).
// The lanes of one step are put during the next, so their stores have landed by then.
KORVEL_AVX512 void putLiteralsAvx512(BitWriter& w, const std::uint8_t* lit, std::size_t n, const ByteTable* tables,
                                     const std::uint32_t* entry) {
  alignas(64) std::uint8_t order[64];
  for (int i = 0; i < 64; ++i) {
    const int lane = i / 16, inLane = i % 16;
    order[i] = std::uint8_t(inLane < 8 ? lane * 8 + inLane : 32 + lane * 8 + inLane - 8);
  }
  const __m512i perm = _mm512_load_si512(order);
  const __m512i zero = _mm512_setzero_si512();
  alignas(64) std::uint64_t value[2][16], length[2][16];
  std::size_t k = 0;
  int step = 0;
  for (; k + 64 <= n; k += 64, ++step) {
    const __m512i idx = _mm512_permutexvar_epi8(perm, _mm512_loadu_si512(lit + k));
    const __m512i codeLo = lookupBytes(tables[0], idx);
    const __m512i codeHi = lookupBytes(tables[1], idx);
    const __m512i len = lookupBytes(tables[2], idx);
    const int b = step & 1;
    mergeCodes(_mm512_unpacklo_epi8(codeLo, codeHi), _mm512_unpacklo_epi8(len, zero), value[b], length[b]);
    mergeCodes(_mm512_unpackhi_epi8(codeLo, codeHi), _mm512_unpackhi_epi8(len, zero), value[b] + 8, length[b] + 8);
    if (step) putGroups(w, value[b ^ 1], length[b ^ 1]);
  }
  if (step) putGroups(w, value[(step - 1) & 1], length[(step - 1) & 1]);
  putLiteralsPortable(w, lit + k, n - k, entry);
}
#endif

}  // namespace

void FastDeflate::writeBlock(std::size_t start, std::size_t end, bool final, const Codes& c) {
  const std::size_t n = end - start;
  ensureOut(2 * n + 8 * seqs_.size() + sizeof c.header + 64);
  const std::size_t blockPos = outPos_;
  const std::uint64_t blockBits = bits_;
  const unsigned blockCount = bitCount_;

  BitWriter w{out_.data(), outPos_, bits_, bitCount_};
  w.put(final ? 1 : 0, 1);
  w.put(2, 2);
  w.flush();
  const std::size_t headerBytes = c.headerBits / 8;
  for (std::size_t i = 0; i < headerBytes; ++i) {
    w.put(c.header[i], 8);
    w.flush();
  }
  w.put(c.header[headerBytes] & ((1u << (c.headerBits % 8)) - 1), unsigned(c.headerBits % 8));
  w.flush();

  // Length symbol + extra bits combined per length; for copies at distance 1 (every zero
  // run) the distance code joins them (at most 35 bits).
  std::uint32_t lengthBits[259];
  std::uint8_t lengthCount[259];
  std::uint64_t runBits[259];
  std::uint8_t runCount[259];
  for (int len = 3; len <= 258; ++len) {
    const int code = kTables.lengthSymbol[len];
    const int sym = 257 + code;
    lengthBits[len] = c.litCode[sym] | (std::uint32_t(len - kLengthBase[code]) << c.litLen[sym]);
    lengthCount[len] = std::uint8_t(c.litLen[sym] + kLengthExtra[code]);
    runBits[len] = lengthBits[len] | std::uint64_t(c.distCode[0]) << lengthCount[len];
    runCount[len] = std::uint8_t(lengthCount[len] + c.distLen[0]);
  }
#ifdef KORVEL_X86
  const bool vector = kAvx512 && vectorCoding.load(std::memory_order_relaxed);
#endif
  const std::uint8_t* lit = in_.data() + start;
  for (const Sequence& s : seqs_) {
#ifdef KORVEL_X86
    if (vector && s.literals >= 64) {
      putLiteralsAvx512(w, lit, s.literals, reinterpret_cast<const ByteTable*>(c.literalBytes), c.literalEntry);
    } else
#endif
    {
      putLiteralsPortable(w, lit, s.literals, c.literalEntry);
    }
    lit += s.literals;
    if (s.distance == 1) {
      w.put(runBits[s.length], runCount[s.length]);
      w.flush();
      lit += s.length;
    } else if (s.length) {
      w.put(lengthBits[s.length], lengthCount[s.length]);
      const int dc = kTables.distCode(s.distance);
      w.put(c.distCode[dc] | (std::uint64_t(s.distance - kDistBase[dc]) << c.distLen[dc]), c.distLen[dc] + kDistExtra[dc]);
      w.flush();
      lit += s.length;
    }
  }
  w.put(c.litCode[256], c.litLen[256]);
  w.flush();

  // Stored when that is smaller: the block is written again from where it began.
  const std::uint64_t written = (w.pos - blockPos) * 8 + w.count - blockCount;
  const std::uint64_t storedBits = 3 + 7 + 8 * std::uint64_t(storedStreamSize(n) - 6);
  if (written >= storedBits && n > 0) {
    outPos_ = blockPos;
    bits_ = blockBits;
    bitCount_ = blockCount;
    writeStoredBlock(start, end, final);
    return;
  }
  outPos_ = w.pos;
  bits_ = w.bits;
  bitCount_ = w.count;
}

void FastDeflate::writeStoredBlock(std::size_t start, std::size_t end, bool final) {
  std::size_t offset = start;
  ensureOut(end - start + ((end - start) / 65535 + 1) * 6 + 16);
  do {
    const std::size_t len = std::min<std::size_t>(65535, end - offset);
    const bool last = offset + len == end;
    BitWriter w{out_.data(), outPos_, bits_, bitCount_};
    w.put(final && last ? 1 : 0, 1);
    w.put(0, 2);
    w.flush();
    if (w.count) ++w.pos;  // pad to the byte boundary
    outPos_ = w.pos;
    bits_ = 0;
    bitCount_ = 0;
    std::uint8_t* o = out_.data() + outPos_;
    o[0] = std::uint8_t(len);
    o[1] = std::uint8_t(len >> 8);
    o[2] = std::uint8_t(~len);
    o[3] = std::uint8_t(~len >> 8);
    if (len) std::memcpy(o + 4, in_.data() + offset, len);
    outPos_ += 4 + len;
    offset += len;
  } while (offset < end);
}

}  // namespace korvel::deflate
