/*
 * Builds RGBA images whose pixels depend only on the arguments, from a single flat colour through
 * noise and gradients to text-like pages. The random ones draw from std::mt19937 with a given
 * seed, so the same size and seed repeat the same image. Rows are packed without padding, four
 * bytes per pixel in the order R, G, B, A.
 */
#pragma once
// Images with known content for the encoder and downscaler tests and benchmarks.
#include <cstdint>
#include <random>

#include "screenshot/rgba_image.h"

namespace korvel::test {

inline Rgba8Image flatImage(std::uint32_t w, std::uint32_t h, std::uint32_t rgba) {
  Rgba8Image img = Rgba8Image::blank(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    // The highest byte comes first: 0x1E1E2EFF gives R=0x1E, G=0x1E, B=0x2E, A=0xFF.
    for (int c = 0; c < 4; ++c) img.pixels[i + c] = std::uint8_t(rgba >> (24 - 8 * c));
  }
  return img;
}

inline Rgba8Image noiseImage(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  Rgba8Image img = Rgba8Image::blank(w, h);
  std::mt19937 rng(seed);
  for (auto& b : img.pixels) b = std::uint8_t(rng());
  return img;
}

// Diagonal colour gradient with a translucent band (alpha varies).
inline Rgba8Image gradientImage(std::uint32_t w, std::uint32_t h) {
  Rgba8Image img = Rgba8Image::blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.pixels.data() + (std::size_t(y) * w + x) * 4;
      // max keeps the divisor at 1 or more when the image is one pixel wide; the next line does
      // the same for the height.
      p[0] = std::uint8_t(x * 255 / std::max(1u, w - 1));
      p[1] = std::uint8_t(y * 255 / std::max(1u, h - 1));
      p[2] = std::uint8_t((x + y) / 3);
      p[3] = y > h / 3 && y < h / 2 ? std::uint8_t(128 + x % 64) : 255;
    }
  }
  return img;
}

// A code-editor-like page: dark background, lines of repeated glyph bitmaps.
inline Rgba8Image editorImage(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 7) {
  Rgba8Image img = flatImage(w, h, 0x1E1E2EFF);
  std::mt19937 rng(seed);
  std::uint8_t glyphs[40][12][7];
  for (auto& g : glyphs)
    for (auto& row : g)
      for (auto& px : row) px = rng() % 3 == 0 ? std::uint8_t(120 + rng() % 136) : 0;
  const std::uint32_t colours[4] = {0xD4D4D4FF, 0x569CD6FF, 0xCE9178FF, 0x6A9955FF};
  // Lines are 18 pixels high and must end above the bottom edge: h=40 gives two, since 3 * 18 = 54
  // is too much.
  for (std::uint32_t line = 0; (line + 1) * 18 < h; ++line) {
    const std::uint32_t indent = (rng() % 6) * 4;
    const std::uint32_t length = rng() % 90;
    const std::uint32_t colour = colours[rng() % 4];
    for (std::uint32_t i = 0; i < length && 40 + (indent + i + 1) * 8 < w; ++i) {
      const auto& g = glyphs[rng() % 40];
      for (int gy = 0; gy < 12; ++gy) {
        for (int gx = 0; gx < 7; ++gx) {
          if (!g[gy][gx]) continue;
          std::uint8_t* p = img.pixels.data() + ((std::size_t(line) * 18 + 3 + gy) * w + 40 + (indent + i) * 8 + gx) * 4;
          const unsigned k = g[gy][gx];
          for (int c = 0; c < 3; ++c) {
            const unsigned fg = (colour >> (24 - 8 * c)) & 0xFF;
            // Mixes text colour over background by dot strength: 212 over 30 at k=120 gives (25440
            // + 4050) / 255 = 115. Alpha stays at 255.
            p[c] = std::uint8_t((fg * k + p[c] * (255 - k)) / 255);
          }
        }
      }
    }
  }
  return img;
}

}  // namespace korvel::test
