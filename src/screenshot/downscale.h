#pragma once
// Brings a capture down to at most 2560 pixels on its longer side: exact 2x2 halving while
// the sides are even and the result stays at least 1280, then a triangle resample only when
// halving alone cannot get there. Also the nearest-neighbour resize used for previews.
#include <cstdint>
#include <functional>
#include <vector>

#include "screenshot/rgba_image.h"

namespace korvel {

inline constexpr std::uint32_t kMaxLogicalSide = 2560;
inline constexpr std::uint32_t kMinHalvedSide = 1280;

Rgba8Image downscaleToLogical(Rgba8Image image);

// Whether downscaleToLogical of a w x h image is exactly one halving (Retina-like screens).
bool halvesOnceToLogical(std::uint32_t w, std::uint32_t h);

// One halving straight from a captured B,G,R,A frame (rows srcStride bytes apart) into
// R,G,B,A: the same pixels as repacking first and halving after, without the full-size
// copy. With alphaIsPadding the alpha is 255. dst holds (w/2) * (h/2) * 4 bytes. rowDone, when
// set, sees each finished output row (y, its pixels, w/2, h/2) while it is still in cache.
using RowDone = std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t)>;
void halveBgraToRgba(const std::uint8_t* src, std::size_t srcStride, std::uint32_t w, std::uint32_t h,
                     bool alphaIsPadding, std::uint8_t* dst, const RowDone& rowDone = {});

// dst[x, y] = floor(mean of the 2x2 block at (2x, 2y)) per channel. w and h must be even;
// dst holds (w/2) * (h/2) * 4 bytes.
void halveRgba(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint8_t* dst);
Rgba8Image halve(const Rgba8Image& image);

// Separable triangle (bilinear, widened when shrinking) resample to width x height.
Rgba8Image resizeTriangle(const Rgba8Image& image, std::uint32_t width, std::uint32_t height);
// The source index under the centre of output index i when `from` pixels become `to`.
inline std::uint32_t nearestSource(std::uint32_t i, std::uint32_t from, std::uint32_t to) {
  const auto s = std::uint32_t((i + 0.5) * from / to);
  return s < from - 1 ? s : from - 1;
}
// Per output column, the source column under its centre; and dst[x] = src[column[x]] for a row.
std::vector<std::uint32_t> nearestColumns(std::uint32_t from, std::uint32_t to);
void copyColumns(const std::uint8_t* src, const std::vector<std::uint32_t>& column, std::uint8_t* dst);
// Nearest-neighbour resample: each output pixel takes the source pixel under its centre.
Rgba8Image resizeNearest(const Rgba8Image& image, std::uint32_t width, std::uint32_t height);
// Same, into out (its buffer reused when large enough).
void resizeNearestInto(const Rgba8Image& image, std::uint32_t width, std::uint32_t height, Rgba8Image& out);

// max(1, round-half-away(value)) clamped to the uint32 range.
std::uint32_t roundedSide(double value);

}  // namespace korvel
