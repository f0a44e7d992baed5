/*
 * Shrinks images of four bytes per pixel in three ways: averaging 2x2 blocks, a weighted triangle
 * resample, and copying the nearest pixel. The halving has scalar, SSE2 and AVX2 row versions that
 * give identical bytes, so the processor changes the speed and not the picture. downscaleToLogical
 * halves repeatedly and passes what is still too large to resizeTriangle, while halveBgraToRgba
 * does one halving straight from a captured frame. The nearest-pixel path works out its column map
 * once and reuses it for every row.
 */
#include "screenshot/downscale.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel {

namespace {

// Each output pixel uses 8 bytes of each row, two neighbouring pixels. Four bytes sum to at most
// 1020 and the shift drops the remainder: 10, 11, 11, 11 sum to 43 and give 10. The vector
// versions must truncate in the same way, as they leave their last pixels to this one.
void halveRowScalar(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t dw, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < dw; ++x) {
    const std::uint8_t* a = r0 + std::size_t(x) * 8;
    const std::uint8_t* b = r1 + std::size_t(x) * 8;
    for (int c = 0; c < 4; ++c) {
      out[std::size_t(x) * 4 + c] = std::uint8_t((unsigned(a[c]) + a[c + 4] + b[c] + b[c + 4]) >> 2);
    }
  }
}

#if defined(__SSE2__)
// 8 source pixels of each row → 4 output pixels per step, 16-bit sums.
void halveRowSse2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t dw, std::uint8_t* out) {
  // Interleaving with zero widens each byte to 16 bits, where a sum of four (at most 1020) cannot
  // overflow.
  const __m128i zero = _mm_setzero_si128();
  std::uint32_t x = 0;
  // A step reads 32 bytes of each row, so it runs only while four whole outputs remain. With dw =
  // 10 it runs at x = 0 and 4 and leaves two pixels to the scalar call.
  for (; x + 4 <= dw; x += 4) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + std::size_t(x) * 8));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + std::size_t(x) * 8 + 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + std::size_t(x) * 8));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + std::size_t(x) * 8 + 16));
    // Vertical sums: pixels 0-1, 2-3, 4-5, 6-7 as 16-bit lanes.
    const __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
    const __m128i s23 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
    const __m128i s45 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
    const __m128i s67 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
    // Horizontal: even pixel + odd pixel in the low half of each.
    const __m128i h01 = _mm_add_epi16(s01, _mm_srli_si128(s01, 8));
    const __m128i h23 = _mm_add_epi16(s23, _mm_srli_si128(s23, 8));
    const __m128i h45 = _mm_add_epi16(s45, _mm_srli_si128(s45, 8));
    const __m128i h67 = _mm_add_epi16(s67, _mm_srli_si128(s67, 8));
    // Only the low 64 bits of each sum hold a finished pixel; this joins two of them, drops the
    // upper halves, and divides by four.
    const __m128i lo = _mm_srli_epi16(_mm_unpacklo_epi64(h01, h23), 2);
    const __m128i hi = _mm_srli_epi16(_mm_unpacklo_epi64(h45, h67), 2);
    // The values are at most 255 by now, so the saturating pack changes none of them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t(x) * 4), _mm_packus_epi16(lo, hi));
  }
  halveRowScalar(r0 + std::size_t(x) * 8, r1 + std::size_t(x) * 8, dw - x, out + std::size_t(x) * 4);
}
#endif

#if defined(__x86_64__)
// Per 128-bit lane: vertical sums, then even + odd pixel, giving two outputs per lane.
__attribute__((target("avx2"))) inline __m256i halvedPairs(__m256i a, __m256i b, __m256i zero) {
  // AVX2 unpacks stay inside each 128-bit lane. With source pixels 0-3 and 4-7 in the lanes, lo
  // holds 0-1 and 4-5, hi holds 2-3 and 6-7, and the result carries outputs 0, 1 in the lower lane
  // and 2, 3 in the upper, still as 16-bit values.
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
  const __m256i hlo = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));
  const __m256i hhi = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));
  return _mm256_srli_epi16(_mm256_unpacklo_epi64(hlo, hhi), 2);
}

// 16 source pixels of each row → 8 output pixels per step; same arithmetic as above.
__attribute__((target("avx2"))) void halveRowAvx2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t dw,
                                                  std::uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  std::uint32_t x = 0;
  // A step reads 64 bytes of each row. With dw = 1283, 160 steps make 1280 pixels and the scalar
  // call makes the last 3.
  for (; x + 8 <= dw; x += 8) {
    const std::size_t i = std::size_t(x) * 8;
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i + 32));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i + 32));
    const __m256i packed = _mm256_packus_epi16(halvedPairs(a0, b0, zero), halvedPairs(a1, b1, zero));
    // Lanes hold outputs (0,1)(4,5) | (2,3)(6,7): put the 64-bit groups back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t(x) * 4),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  halveRowScalar(r0 + std::size_t(x) * 8, r1 + std::size_t(x) * 8, dw - x, out + std::size_t(x) * 4);
}

// Asks the processor directly and not cpu::activePath, so switching the encoder's path leaves the
// halving as it is.
bool haveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

namespace {

void halveRow(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t dw, std::uint8_t* out) {
#if defined(__x86_64__)
  // Probed once, on the first row; later rows only test the stored flag.
  static const bool avx2 = haveAvx2();
  if (avx2) {
    halveRowAvx2(r0, r1, dw, out);
    return;
  }
#endif
#if defined(__SSE2__)
  halveRowSse2(r0, r1, dw, out);
#else
  halveRowScalar(r0, r1, dw, out);
#endif
}

}  // namespace

// Has to agree with the loop in downscaleToLogical: the first line mirrors its exit test, the
// second asks whether the loop would stop after one round. 2880x1800 gives 1440 and is true;
// 6016x3384 gives 3008, which needs another halving, and is false.
bool halvesOnceToLogical(std::uint32_t w, std::uint32_t h) {
  if (w % 2 || h % 2 || w < 2 || h < 2 || std::max(w, h) <= kMaxLogicalSide) return false;
  const std::uint32_t m = std::max(w / 2, h / 2);
  return m >= kMinHalvedSide && m <= kMaxLogicalSide;
}

void halveBgraToRgba(const std::uint8_t* src, std::size_t srcStride, std::uint32_t w, std::uint32_t h,
                     bool alphaIsPadding, std::uint8_t* dst, const RowDone& rowDone) {
  const std::uint32_t dw = w / 2;
  // ORed into each pixel: all ones replace the averaged padding byte with 255, and zero leaves a
  // real averaged alpha alone.
  const std::uint32_t alpha = alphaIsPadding ? 0xFF000000u : 0u;
  for (std::uint32_t y = 0; y < h / 2; ++y) {
    const std::uint8_t* r0 = src + std::size_t(2 * y) * srcStride;
    std::uint8_t* out = dst + std::size_t(y) * dw * 4;
    // Averaging treats all four channels alike, so the reordering can wait until a quarter of the
    // pixels are left.
    halveRow(r0, r0 + srcStride, dw, out);
    // B,G,R,A → R,G,B,A while the row is in cache.
    for (std::uint32_t x = 0; x < dw; ++x) {
      std::uint32_t v;
      // memcpy reads the four bytes as one word without alignment or aliasing trouble.
      std::memcpy(&v, out + std::size_t(x) * 4, 4);
      // On a little-endian machine B,G,R,A loads as 0xAARRGGBB. Green and alpha stay, red and blue
      // trade places: 0x40102030 becomes 0x40302010.
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | alpha;
      std::memcpy(out + std::size_t(x) * 4, &v, 4);
    }
    // Called in row order and only after the channel swap, so the callback sees final pixels;
    // later rows do not touch them again.
    if (rowDone) rowDone(y, out, dw, h / 2);
  }
}

void halveRgba(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint8_t* dst) {
  const std::uint32_t dw = w / 2;
  const std::uint32_t dh = h / 2;
  // Rows are taken as tightly packed, w * 4 bytes each, unlike the captured frame above, which
  // brings its own stride.
  const std::size_t srcStride = std::size_t(w) * 4;
#if defined(__x86_64__)
  static const bool avx2 = haveAvx2();
  if (avx2) {
    for (std::uint32_t y = 0; y < dh; ++y) {
      const std::uint8_t* r0 = src + std::size_t(2 * y) * srcStride;
      halveRowAvx2(r0, r0 + srcStride, dw, dst + std::size_t(y) * dw * 4);
    }
    return;
  }
#endif
  for (std::uint32_t y = 0; y < dh; ++y) {
    const std::uint8_t* r0 = src + std::size_t(2 * y) * srcStride;
#if defined(__SSE2__)
    halveRowSse2(r0, r0 + srcStride, dw, dst + std::size_t(y) * dw * 4);
#else
    halveRowScalar(r0, r0 + srcStride, dw, dst + std::size_t(y) * dw * 4);
#endif
  }
}

Rgba8Image halve(const Rgba8Image& image) {
  Rgba8Image half = Rgba8Image::blank(image.width / 2, image.height / 2);
  // halveRgba writes through a bare pointer with no bounds check, so a buffer of another size is
  // refused before the first write.
  if (half.pixels.size() != std::size_t(half.width) * half.height * 4) {
    throw std::logic_error("halved buffer is exactly dw*dh*4");
  }
  halveRgba(image.pixels.data(), image.width, image.height, half.pixels.data());
  return half;
}

std::uint32_t roundedSide(double value) {
  const double r = std::round(value);  // halves away from zero
  // Written as a negated test so that NaN ends here too, along with zero and negatives; 0.4 gives
  // 1 and 2.5 gives 3.
  if (!(r >= 1.0)) return 1;
  // Converting a double beyond the uint32 range is undefined, so it is capped first.
  if (r >= 4294967295.0) return 4294967295u;
  return std::uint32_t(r);
}

// An image already within the limit comes back unchanged. 7680x4320 is halved twice, through
// 3840x2160 to 1920x1080, while 3440x1441 has an odd side, skips the loop and is resampled to
// 2560x1072.
Rgba8Image downscaleToLogical(Rgba8Image image) {
  for (;;) {
    const std::uint32_t w = image.width, h = image.height;
    if (w % 2 || h % 2 || w < 2 || h < 2 || std::max(w, h) <= kMaxLogicalSide) break;
    if (std::max(w / 2, h / 2) < kMinHalvedSide) break;  // checked before building it; same outcome
    image = halve(image);
  }
  const std::uint32_t m = std::max(image.width, image.height);
  if (m > kMaxLogicalSide) {
    // One factor for both sides keeps the proportions; roundedSide keeps the short side of a very
    // thin image from reaching zero.
    const double s = double(kMaxLogicalSide) / double(m);
    return resizeTriangle(image, roundedSide(image.width * s), roundedSide(image.height * s));
  }
  return image;
}

namespace {

// Contributions of source samples to one output sample along one axis.
struct Taps {
  std::vector<std::uint32_t> first;  // first source index per output
  std::vector<std::uint32_t> count;
  std::vector<float> weights;        // count[i] weights per output, packed
  // Output i owns weights[offset[i]] and the count[i] - 1 after it, paired with source samples
  // from first[i] on.
  std::vector<std::size_t> offset;
};

// Works out the weights for one axis; src must be at least 1. For 4 samples to 2, ratio and
// support are 2 and output 0 has its centre at 1.0: samples 0 to 3 weigh 0.75, 0.75, 0.25 and 0,
// which become about 0.43, 0.43, 0.14 and 0 after division by 1.75.
Taps triangleTaps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  const double ratio = double(src) / double(dst);
  const double support = std::max(1.0, ratio);  // widen when shrinking so every source pixel counts
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * ratio;
    // The range is rounded outwards and then cut at the image's edges; a sample beyond the
    // triangle gets weight 0, so the extra reach does not alter the result.
    const std::int64_t lo = std::max<std::int64_t>(0, std::int64_t(std::floor(centre - support)));
    const std::int64_t hi = std::min<std::int64_t>(src - 1, std::int64_t(std::ceil(centre + support)));
    t.first.push_back(std::uint32_t(lo));
    t.offset.push_back(t.weights.size());
    double sum = 0;
    const std::size_t start = t.weights.size();
    for (std::int64_t s = lo; s <= hi; ++s) {
      const double w = std::max(0.0, 1.0 - std::abs((s + 0.5) - centre) / support);
      t.weights.push_back(float(w));
      sum += w;
    }
    if (sum <= 0) {  // cannot happen with support >= 1, but never divide by zero
      t.weights[start] = 1.0f;
      sum = 1.0;
    }
    // Makes the weights add up to 1. Without it flat colour would change in brightness, above all
    // at the edges, where part of the triangle is cut off.
    for (std::size_t k = start; k < t.weights.size(); ++k) t.weights[k] = float(t.weights[k] / sum);
    t.count.push_back(std::uint32_t(t.weights.size() - start));
  }
  return t;
}

// Adding a half before the truncating cast rounds to nearest: 127.4 gives 127. The clamp comes
// before the cast because converting an out-of-range float is undefined: 254.6 becomes 255.1 and
// is held at 255.
std::uint8_t toByte(float v) { return std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

// Two one-axis passes cost far fewer multiplications than a full two-dimensional kernel. The
// intermediate stays in float so that rounding happens once, at the end; it takes 16 bytes per
// pixel, about 59 MB for 2560 x 1441.
Rgba8Image resizeTriangle(const Rgba8Image& image, std::uint32_t width, std::uint32_t height) {
  const Taps tx = triangleTaps(image.width, width);
  const Taps ty = triangleTaps(image.height, height);
  // Horizontal pass into floats (source height x new width), then vertical.
  std::vector<float> mid(std::size_t(width) * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + std::size_t(y) * image.stride();
    float* out = mid.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = tx.weights.data() + tx.offset[x];
      const std::uint8_t* p = row + std::size_t(tx.first[x]) * 4;
      for (std::uint32_t k = 0; k < tx.count[x]; ++k, p += 4) {
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) out[std::size_t(x) * 4 + c] = acc[c];
    }
  }
  Rgba8Image result = Rgba8Image::blank(width, height);
  const std::size_t midStride = std::size_t(width) * 4;
  std::vector<float> acc(midStride);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = ty.weights.data() + ty.offset[y];
    // Adds whole weighted rows instead of walking down each column, so memory is read in sequence.
    for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
      const float* src = mid.data() + std::size_t(ty.first[y] + k) * midStride;
      for (std::size_t i = 0; i < midStride; ++i) acc[i] += w[k] * src[i];
    }
    std::uint8_t* out = result.pixels.data() + std::size_t(y) * midStride;
    for (std::size_t i = 0; i < midStride; ++i) out[i] = toByte(acc[i]);
  }
  return result;
}

// The map is the same for each row of an image. From 5 columns to 2, the centres fall at 1.25 and
// 3.75, giving {1, 3}.
std::vector<std::uint32_t> nearestColumns(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> column(to);
  for (std::uint32_t x = 0; x < to; ++x) column[x] = nearestSource(x, from, to);
  return column;
}

// Nothing is checked here: each entry of column must lie within the source row, and dst needs four
// bytes per entry.
void copyColumns(const std::uint8_t* src, const std::vector<std::uint32_t>& column, std::uint8_t* dst) {
  const std::uint32_t* c = column.data();  // held apart: writes through dst may alias the vector
  const std::size_t n = column.size();
  for (std::size_t x = 0; x < n; ++x) std::memcpy(dst + x * 4, src + std::size_t(c[x]) * 4, 4);
}

Rgba8Image resizeNearest(const Rgba8Image& image, std::uint32_t width, std::uint32_t height) {
  Rgba8Image result;
  resizeNearestInto(image, width, height, result);
  return result;
}

// image and result must be different objects, as result's size is overwritten before image's is
// read.
void resizeNearestInto(const Rgba8Image& image, std::uint32_t width, std::uint32_t height, Rgba8Image& result) {
  result.width = width;
  result.height = height;
  // Old contents may remain after the resize; the copy loop below overwrites each row in full.
  result.pixels.resize(std::size_t(width) * height * 4);
  const std::vector<std::uint32_t> column = nearestColumns(image.width, width);
  auto sourceRow = [&](std::uint32_t y) { return nearestSource(y, image.height, height); };
  // A large source is mostly out of cache and its rows are far apart: the row four ahead is
  // requested while this one is copied.
  constexpr std::uint32_t kAhead = 4;
  auto prefetchRow = [&](std::uint32_t y) {
    // For the last four rows the look-ahead passes the bottom, where there is nothing to fetch.
    if (y >= height) return;
    const auto* row = image.pixels.data() + std::size_t(sourceRow(y)) * image.stride();
    // One request per 64 bytes, the usual cache line.
    for (std::size_t i = 0; i < image.stride(); i += 64) __builtin_prefetch(row + i);
  };
  // The main loop requests only row y + 4, so rows 0 to 3 have to be requested here.
  for (std::uint32_t y = 0; y < kAhead; ++y) prefetchRow(y);
  for (std::uint32_t y = 0; y < height; ++y) {
    prefetchRow(y + kAhead);
    const auto* src = image.pixels.data() + std::size_t(sourceRow(y)) * image.stride();
    copyColumns(src, column, result.pixels.data() + std::size_t(y) * result.stride());
  }
}

}  // namespace korvel
