#include "screenshot/fast_deflate.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "screenshot/bit_writer.h"
#include "screenshot/cpu_features.h"
#include "screenshot/huffman.h"
#include "screenshot/zero_runs.h"

namespace korvel::deflate {

namespace {

constexpr std::size_t kWindow = 32768;
// A hit is four equal bytes, so every match is at least this long.
constexpr std::size_t kMinMatch = 4;
// 8192 positions: the table stays in the first-level cache.
constexpr int kHashBits = 13;
// The search looks a pixel at a time: screen content repeats in whole pixels.
constexpr std::size_t kSearchStep = 4;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Tables {
  std::uint8_t lengthSymbol[259];  // length → index into kLengthBase (symbol - 257)
  Tables() {
    for (int code = 0; code < 29; ++code) {
      const int last = code == 28 ? 258 : kLengthBase[code] + (1 << kLengthExtra[code]) - 1;
      for (int len = kLengthBase[code]; len <= last && len <= 258; ++len) lengthSymbol[len] = std::uint8_t(code);
    }
    lengthSymbol[258] = 28;  // 258 has its own code, never 227 + 31
  }
};
const Tables kTables;

// A distance's code and extra bits, computed: past 4, each power of two holds two codes with
// one extra bit fewer than its exponent. No table and no branch (distances are random to
// the branch predictor).
struct DistanceCode {
  unsigned code, extraBits, extraValue;
};
inline DistanceCode distanceCode(unsigned d) {
  const unsigned x = d - 1;
  const unsigned n = 31 - unsigned(__builtin_clz(x | 1));
  const unsigned e = n > 1 ? n - 1 : 0;
  const bool small = x < 4;
  const unsigned extraBits = small ? 0 : e;
  return {small ? x : 2 * n + ((x >> e) & 1), extraBits, x & ((1u << extraBits) - 1)};
}
// Below this share of literal bytes a block is worth a match search.
constexpr std::size_t kLiteralShare = 4;
// From this many literals on the vector writer is used (its last step is masked, so it is
// no slower than the portable one from about here).
constexpr std::size_t kVectorLiterals = 32;

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline std::uint32_t hash4(std::uint32_t v) { return (v * 2654435761u) >> (32 - kHashBits); }

// Bytes equal from a and b on, at most max. Reads up to 15 bytes past max (the input keeps
// 16 bytes of slack after its end), so a short match is one compare and no byte loop.
inline std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
  std::size_t n = 0;
#if defined(__SSE2__)
  for (;;) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
    unsigned differ = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
    if (max - n < 16) differ |= 1u << (max - n);
    if (differ) return n + std::size_t(__builtin_ctz(differ));
    n += 16;
  }
#else
  while (n + 8 <= max) {
    const std::uint64_t x = load64(a + n) ^ load64(b + n);
    if (x) return n + (std::size_t(__builtin_ctzll(x)) >> 3);
    n += 8;
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
#endif
}

// Pass 1 of the search (see parse): what it reads and writes.
struct Search {
  const std::uint8_t* base;
  std::uint16_t* table;  // low 16 bits of stream positions, by hash
  std::uint32_t shift;   // stream position of base[0]
  std::uint32_t* hitPos;
  std::uint32_t* hitCand;
};

// One position: entered in the hash, and noted as a hit when its candidate holds the same four
// bytes. No branch.
inline std::size_t searchAt(const Search& s, std::size_t p, std::size_t hits) {
  const std::uint32_t v = load32(s.base + p);
  const std::uint32_t h = hash4(v);
  const std::uint32_t d = std::uint16_t(std::uint32_t(p) + s.shift - s.table[h]);
  s.table[h] = std::uint16_t(std::uint32_t(p) + s.shift);
  // Distances out of reach (0, past the window or the input; entries of earlier streams say
  // anything) are read at p instead: never a hit, and no load from far away.
  const bool reachable = (d - 1 < kWindow) & (d <= p);
  const std::uint32_t safe = std::uint32_t(p) - (reachable ? d : 0);
  s.hitPos[hits] = std::uint32_t(p);
  s.hitCand[hits] = safe;
  return hits + (reachable & (load32(s.base + safe) == v));
}

// Every pixel position of the literal spans between the runs; returns the number of hits.
std::size_t searchSpans(const Search& s, const std::vector<FastDeflate::Sequence>& runs, std::size_t start) {
  std::size_t hits = 0, pos = start;
  for (const FastDeflate::Sequence& run : runs) {
    const std::size_t spanEnd = pos + run.literals;
    for (std::size_t p = pos; p + kMinMatch <= spanEnd; p += kSearchStep) hits = searchAt(s, p, hits);
    pos = spanEnd + run.length;
  }
  return hits;
}

#ifdef KORVEL_X86
// Lane indexes that move the lanes of a mask's set bits to the front, for each 8-bit mask.
struct CompressOrder {
  std::uint8_t lanes[256][8];
  constexpr CompressOrder() : lanes() {
    for (int m = 0; m < 256; ++m) {
      int k = 0;
      for (int j = 0; j < 8; ++j) {
        if (m >> j & 1) lanes[m][k++] = std::uint8_t(j);
      }
    }
  }
};
constexpr CompressOrder kCompressOrder;

// The same, eight positions (32 bytes) a step: hashes, reach and candidate compares in vector
// lanes; only the table's reads and writes go one at a time, in order, as two positions may
// share an entry. Needs 8 entries of slack after the hits.
KORVEL_AVX2 std::size_t searchSpansAvx2(const Search& s, const std::vector<FastDeflate::Sequence>& runs,
                                        std::size_t start) {
  const __m256i multiplier = _mm256_set1_epi32(int(2654435761u));
  const __m256i steps = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  const __m256i window = _mm256_set1_epi32(int(kWindow) + 1);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i zero = _mm256_setzero_si256();
  alignas(32) std::uint32_t hashes[8], previous[8];
  std::size_t hits = 0, pos = start;
  for (const FastDeflate::Sequence& run : runs) {
    const std::size_t spanEnd = pos + run.literals;
    std::size_t p = pos;
    for (; p + 32 <= spanEnd; p += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.base + p));
      _mm256_store_si256(reinterpret_cast<__m256i*>(hashes),
                         _mm256_srli_epi32(_mm256_mullo_epi32(v, multiplier), 32 - kHashBits));
      const std::uint32_t streamPos = std::uint32_t(p) + s.shift;
      for (int j = 0; j < 8; ++j) {
        previous[j] = s.table[hashes[j]];
        s.table[hashes[j]] = std::uint16_t(streamPos + 4 * j);
      }
      const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(int(p)), steps);
      const __m256i d = _mm256_and_si256(
          _mm256_sub_epi32(_mm256_add_epi32(at, _mm256_set1_epi32(int(s.shift))),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(previous))),
          low16);
      // 1 <= d <= kWindow and d <= position (all fit in 31 bits: signed compares do).
      const __m256i reachable = _mm256_andnot_si256(_mm256_cmpgt_epi32(d, at),
                                                    _mm256_and_si256(_mm256_cmpgt_epi32(d, zero), _mm256_cmpgt_epi32(window, d)));
      const __m256i safe = _mm256_sub_epi32(at, _mm256_and_si256(d, reachable));
      const __m256i candidate = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s.base), safe, 1);
      const unsigned mask =
          unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(candidate, v), reachable))));
      const __m256i order = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompressOrder.lanes[mask])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.hitPos + hits), _mm256_permutevar8x32_epi32(at, order));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.hitCand + hits), _mm256_permutevar8x32_epi32(safe, order));
      hits += std::size_t(__builtin_popcount(mask));
    }
    for (; p + kMinMatch <= spanEnd; p += kSearchStep) hits = searchAt(s, p, hits);
    pos = spanEnd + run.length;
  }
  return hits;
}
#endif

}  // namespace

FastDeflate::FastDeflate() : table_(std::size_t(1) << kHashBits, 0) {}

void FastDeflate::begin(std::size_t rowBytes, std::size_t expectedInput) {
  haveSampled_ = false;
  inSize_ = 0;
  done_ = 0;
  shift_ = 0;
  // Entries left by an earlier stream would be checked and are harmless, but they would make
  // the output depend on what was encoded before.
  std::fill(table_.begin(), table_.end(), std::uint16_t(0));
  adler_ = 1;
  // The input slides (see slide()): a block, the window before it and the rows being added.
  const std::size_t held = std::min(expectedInput, kBlockInput + kWindow + rowBytes) + rowBytes + 16;
  if (in_.size() < held) in_.resize(held);
  outPos_ = 0;
  bits_ = 0;
  bitCount_ = 0;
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
  const std::uint32_t adler = adler_;
  ensureOut(4);
  for (int i = 3; i >= 0; --i) out_[outPos_++] = std::uint8_t(adler >> (8 * i));
}

std::size_t FastDeflate::storedStreamSize(std::size_t n) {
  const std::size_t blocks = n == 0 ? 1 : (n + 65534) / 65535;
  return 2 + blocks * 5 + n + 4;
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
  // The checksum goes with each block while it is still in cache.
  adler_ = libdeflate_adler32(adler_, in_.data() + start, end - start);
  done_ = end;
  slide();
}

void FastDeflate::slide() {
  // Only the window before the next block is kept, so the input stays small enough for the
  // processor's cache (the whole filtered image would go out to memory and come back).
  const std::size_t keep = std::min(done_, kWindow);
  const std::size_t drop = done_ - keep;
  if (drop == 0) return;
  std::memmove(in_.data(), in_.data() + drop, inSize_ - drop);
  inSize_ -= drop;
  done_ -= drop;
  shift_ += drop;  // the hash keeps stream positions: nothing in it moves
}

void FastDeflate::setSampledFrequencies(const std::uint32_t freq[286]) {
  std::uint32_t lit[288] = {}, dist[32] = {};
  for (int s = 0; s < 256; ++s) lit[s] = freq[s] + 1;
  sampleLiteralTotal_ = 0;
  for (int s = 0; s < 256; ++s) {
    sampleLiterals_[s] = freq[s];
    sampleLiteralTotal_ += freq[s];
  }
  lit[256] = 1;
  for (int s = 257; s < 286; ++s) lit[s] = freq[s] + 1;
  dist[0] = 1;
  makeCodes(lit, dist, sampled_, 15);
  haveSampled_ = true;
}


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

void FastDeflate::parseRuns(std::size_t start, std::size_t end, bool count) {
  scanRuns(start, end);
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
  // The hash holds the low 16 bits of stream positions; p - d is the candidate of distance d.
  const std::uint32_t shift = std::uint32_t(shift_);

  // Pass 1: every pixel position of the literal spans is looked up and entered in the hash;
  // positions whose candidate holds the same four bytes are noted.
  const std::size_t hitSlots = literalBytes_ / kSearchStep + runs_.size() + 1 + 8;
  if (hitPos_.size() < hitSlots) {
    hitPos_.resize(hitSlots);
    hitCand_.resize(hitSlots);
  }
  const std::uint32_t* hitPos = hitPos_.data();
  const std::uint32_t* hitCand = hitCand_.data();
  const Search search{base, table_.data(), shift, hitPos_.data(), hitCand_.data()};
#ifdef KORVEL_X86
  // The AVX-512 path has no search of its own.
  const std::size_t hits =
      cpu::activePath() != cpu::Path::kPortable ? searchSpansAvx2(search, runs_, start) : searchSpans(search, runs_, start);
#else
  const std::size_t hits = searchSpans(search, runs_, start);
#endif

  // Pass 2: greedy matches at the hits, within their span.
  std::size_t anchor = start;
  // With a sample, the literals' counts are the sample's, scaled: counting every literal here
  // costs more than its better fit saves.
  const bool countLiterals = !haveSampled_;
  std::size_t literals = 0;
  auto emit = [&](std::size_t literalEnd, std::size_t length, std::size_t distance) {
    if (countLiterals) for (std::size_t i = anchor; i < literalEnd; ++i) ++litFreq_[base[i]];
    literals += literalEnd - anchor;
    seqs_.push_back({std::uint32_t(literalEnd - anchor), std::uint16_t(length), std::uint16_t(distance)});
    if (length) {
      ++litFreq_[257 + kTables.lengthSymbol[length]];
      ++distFreq_[distanceCode(unsigned(distance)).code];
    }
    anchor = literalEnd + length;
  };
  std::size_t h = 0;
  std::size_t pos = start;
  for (const Sequence& run : runs_) {
    const std::size_t spanEnd = pos + run.literals;
    std::size_t cursor = pos;
    for (; h < hits && hitPos[h] < spanEnd; ++h) {
      const std::size_t p = hitPos[h];
      if (p < cursor) continue;
      const std::size_t max = std::min(kMaxMatch, spanEnd - p);
      const std::uint32_t v = load32(base + p);
      std::size_t bestLen = matchLength(base + p, base + hitCand[h], max), bestDist = p - hitCand[h];
      auto consider = [&](std::size_t distance) {
        const std::size_t len = matchLength(base + p, base + p - distance, max);
        if (len > bestLen) {
          bestLen = len;
          bestDist = distance;
        }
      };
      // Runs of one byte value are tried too (the row above and other fixed distances were
      // measured to add nothing on top of the hash here).
      if (bestLen < 64 && v == base[p - 1] * 0x01010101u) consider(1);
      emit(p, bestLen, bestDist);
      cursor = p + bestLen;
    }
    if (run.length) emit(spanEnd, run.length, run.distance);
    pos = spanEnd + run.length;
  }
  emit(end, 0, 0);
  litFreq_[256] = 1;
  if (!countLiterals) {
    const std::uint64_t total = sampleLiteralTotal_ ? sampleLiteralTotal_ : 1;
    for (int s = 0; s < 256; ++s) litFreq_[s] = std::uint32_t(std::uint64_t(sampleLiterals_[s]) * literals / total + 1);
  }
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
  const cpu::Path path = cpu::activePath();
  SmallLiteralCodes small;
  for (int j = 0; path == cpu::Path::kAvx2 && j < 32; ++j) {
    const int sym = (j % 16 - 8) & 255;
    for (int t = 0; t < 3; ++t) small.bytes[t][j] = c.literalBytes[t][sym];
  }
#endif
  const std::uint8_t* lit = in_.data() + start;
  for (const Sequence& s : seqs_) {
#ifdef KORVEL_X86
    // The vector writers are calls: they get a copy, so w itself never has its address taken
    // and stays in registers (the output's stores could alias it otherwise).
    if (path == cpu::Path::kAvx512 && s.literals >= kVectorLiterals) {
      BitWriter copy = w;
      putLiteralsAvx512(copy, lit, s.literals, reinterpret_cast<const ByteTable*>(c.literalBytes));
      w = copy;
    } else if (path == cpu::Path::kAvx2 && s.literals >= kVectorLiterals) {
      BitWriter copy = w;
      putLiteralsAvx2(copy, lit, s.literals, small, c.literalEntry);
      w = copy;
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
      // Length and distance in one put (at most 48 bits).
      const DistanceCode dc = distanceCode(s.distance);
      const unsigned lengthBitCount = lengthCount[s.length];
      const std::uint64_t distance = c.distCode[dc.code] | (std::uint64_t(dc.extraValue) << c.distLen[dc.code]);
      w.put(lengthBits[s.length] | distance << lengthBitCount, lengthBitCount + c.distLen[dc.code] + dc.extraBits);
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
