#pragma once
// The deflate bit writer and the literal writers of FastDeflate: the portable one, the AVX2 one
// and the AVX-512 one (same bits), inline so the writer's state stays in the caller's
// registers. The AVX2 writer looks codes up by shuffles, for the small bytes that most
// literals of filtered screens are (gathering codes eight at a time was measured slower on
// AMD Zen 3: 11.2 against 8.3 ms of processor time on the slide screen).
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define KORVEL_X86 1
#define KORVEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))
#define KORVEL_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#endif

namespace korvel::deflate {

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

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

__attribute__((always_inline)) inline void putEightLiterals(BitWriter& w, const std::uint8_t* lit, const std::uint32_t* entry) {
  const Group a = join4(lit, entry), b = join4(lit + 4, entry);
  if (a.bits + b.bits <= 56) {
    w.put(a.value | b.value << a.bits, a.bits + b.bits);
    w.flush();
  } else {
    putGroup(w, a);
    putGroup(w, b);
  }
}

__attribute__((always_inline)) inline void putLiteralsPortable(BitWriter& w, const std::uint8_t* lit, std::size_t n, const std::uint32_t* entry) {
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) putEightLiterals(w, lit + k, entry);
  if (k + 4 <= n) {
    putGroup(w, join4(lit + k, entry));
    k += 4;
  }
  // The last 0-3 literals as one group: the bytes read past them (the input has slack after
  // its end) are masked off, so no loop and no branch on the count.
  const std::size_t r = n - k;
  const std::uint32_t e0 = entry[lit[k]], e1 = entry[lit[k + 1]], e2 = entry[lit[k + 2]];
  const unsigned l1 = e0 >> 16, l2 = l1 + (e1 >> 16), l3 = l2 + (e2 >> 16);
  const std::uint64_t value = (e0 & 0xFFFFu) | std::uint64_t(e1 & 0xFFFFu) << l1 | std::uint64_t(e2 & 0xFFFFu) << l2;
  const unsigned bits = r == 0 ? 0 : r == 1 ? l1 : r == 2 ? l2 : l3;
  w.put(value & ((std::uint64_t(1) << bits) - 1), bits);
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

// Groups of four codes (sixteen, or as many as hold codes); two neighbours go in one put
// when they fit in 56 bits.
inline void putGroups(BitWriter& w, const std::uint64_t* value, const std::uint64_t* length, int groups = 16) {
  for (int j = 0; j < groups; j += 2) {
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
// The lanes of one step are put during the next, so their stores have landed by then. The
// last 1-63 literals take one more step, loaded under a mask, with the lanes past them zeroed.
struct LiteralOrder {
  alignas(64) std::uint8_t index[64];
  constexpr LiteralOrder() : index() {
    for (int i = 0; i < 64; ++i) {
      const int lane = i / 16, inLane = i % 16;
      index[i] = std::uint8_t(inLane < 8 ? lane * 8 + inLane : 32 + lane * 8 + inLane - 8);
    }
  }
};
inline constexpr LiteralOrder kLiteralOrder;

KORVEL_AVX512 inline void putLiteralsAvx512(BitWriter& w, const std::uint8_t* lit, std::size_t n, const ByteTable* tables) {
  const __m512i perm = _mm512_load_si512(kLiteralOrder.index);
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
  if (k == n) return;
  const std::size_t rest = n - k;
  const __m512i idx = _mm512_permutexvar_epi8(perm, _mm512_maskz_loadu_epi8(~std::uint64_t(0) >> (64 - rest), lit + k));
  // perm holds each lane's position among the 64.
  const __mmask64 live = _mm512_cmplt_epu8_mask(perm, _mm512_set1_epi8(char(rest)));
  const __m512i codeLo = _mm512_maskz_mov_epi8(live, lookupBytes(tables[0], idx));
  const __m512i codeHi = _mm512_maskz_mov_epi8(live, lookupBytes(tables[1], idx));
  const __m512i len = _mm512_maskz_mov_epi8(live, lookupBytes(tables[2], idx));
  const int b = step & 1;
  mergeCodes(_mm512_unpacklo_epi8(codeLo, codeHi), _mm512_unpacklo_epi8(len, zero), value[b], length[b]);
  mergeCodes(_mm512_unpackhi_epi8(codeLo, codeHi), _mm512_unpackhi_epi8(len, zero), value[b] + 8, length[b] + 8);
  putGroups(w, value[b], length[b], int((rest + 7) / 8) * 2);
}

// The codes of the literals -8..7 (entry v + 8, in both 128-bit lanes): code low byte, high
// byte and length.
struct SmallLiteralCodes {
  alignas(32) std::uint8_t bytes[3][32];
};

// 16 codes (16-bit lanes) and lengths: neighbours merged into 32- and then 64-bit lanes of at
// most 60 bits, four codes each, in order.
KORVEL_AVX2 inline void mergeCodes256(__m256i code, __m256i len, std::uint64_t* value, std::uint64_t* length) {
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
  const __m256i lenEven = _mm256_and_si256(len, low16);
  const __m256i v32 = _mm256_or_si256(_mm256_and_si256(code, low16), _mm256_sllv_epi32(_mm256_srli_epi32(code, 16), lenEven));
  const __m256i l32 = _mm256_add_epi32(lenEven, _mm256_srli_epi32(len, 16));
  const __m256i l32Even = _mm256_and_si256(l32, low32);
  const __m256i v64 = _mm256_or_si256(_mm256_and_si256(v32, low32), _mm256_sllv_epi64(_mm256_srli_epi64(v32, 32), l32Even));
  _mm256_store_si256(reinterpret_cast<__m256i*>(value), v64);
  _mm256_store_si256(reinterpret_cast<__m256i*>(length), _mm256_add_epi64(l32Even, _mm256_srli_epi64(l32, 32)));
}

// 32 literals a step when they are all small (-8..7): their codes by three shuffles; other
// steps and the last 0-31 literals the portable way. The input's 8-byte quarters are put in
// the order 0, 2, 1, 3 first, so the in-lane unpacks give the codes in order.
KORVEL_AVX2 inline void putLiteralsAvx2(BitWriter& writer, const std::uint8_t* lit, std::size_t n,
                                        const SmallLiteralCodes& small, const std::uint32_t* entry) {
  // A copy the output's stores cannot alias, so it stays in registers.
  BitWriter w = writer;
  const __m256i codeLo = _mm256_load_si256(reinterpret_cast<const __m256i*>(small.bytes[0]));
  const __m256i codeHi = _mm256_load_si256(reinterpret_cast<const __m256i*>(small.bytes[1]));
  const __m256i codeLen = _mm256_load_si256(reinterpret_cast<const __m256i*>(small.bytes[2]));
  const __m256i eight = _mm256_set1_epi8(8);
  const __m256i notSmall = _mm256_set1_epi8(char(0xF0));
  const __m256i zero = _mm256_setzero_si256();
  alignas(32) std::uint64_t value[8], length[8];
  std::size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i idx = _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lit + k)), eight);
    if (!_mm256_testz_si256(idx, notSmall)) {
      for (int j = 0; j < 32; j += 8) putEightLiterals(w, lit + k + j, entry);
      continue;
    }
    const __m256i ordered = _mm256_permute4x64_epi64(idx, 0xD8);
    const __m256i lo = _mm256_shuffle_epi8(codeLo, ordered);
    const __m256i hi = _mm256_shuffle_epi8(codeHi, ordered);
    const __m256i len = _mm256_shuffle_epi8(codeLen, ordered);
    mergeCodes256(_mm256_unpacklo_epi8(lo, hi), _mm256_unpacklo_epi8(len, zero), value, length);
    mergeCodes256(_mm256_unpackhi_epi8(lo, hi), _mm256_unpackhi_epi8(len, zero), value + 4, length + 4);
    putGroups(w, value, length, 8);
  }
  putLiteralsPortable(w, lit + k, n - k, entry);
  writer = w;
}

#endif

}  // namespace korvel::deflate
