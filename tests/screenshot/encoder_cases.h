#pragma once
// The encoder's test images: the round-trip set, the hard cases of the deflate strategies, and
// the code paths this processor has (each must write the portable path's bytes).
#include <cstring>
#include <string>
#include <vector>

#include "screenshot/cpu_features.h"
#include "screenshot/fast_deflate.h"
#include "screenshot/synthetic_images.h"

namespace korvel::test {

// Rows built so that each filter wins once: 0 noise, 1 copy (Up), 2 flat (Sub), 3 noise,
// 4 exact floor-average prediction (Average), 5 noise, 6 exact Paeth prediction (Paeth).
inline Rgba8Image everyFilterImage(std::uint32_t w) {
  Rgba8Image img = noiseImage(w, 7, 3);
  const std::size_t n = img.stride();
  auto row = [&](int y) { return img.pixels.data() + n * y; };
  std::memcpy(row(1), row(0), n);
  for (std::size_t i = 0; i < n; ++i) row(2)[i] = std::uint8_t(0x40 + i % 4);
  for (std::size_t i = 0; i < n; ++i) row(4)[i] = std::uint8_t(((i >= 4 ? row(4)[i - 4] : 0) + row(3)[i]) >> 1);
  // Its first pixel differs from the one above, or the prediction would copy row 5.
  for (std::size_t i = 0; i < 4; ++i) row(6)[i] = std::uint8_t(row(5)[i] + 77);
  for (std::size_t i = 4; i < n; ++i) {
    const int a = row(6)[i - 4], b = row(5)[i], c = row(5)[i - 4];
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    row(6)[i] = std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
  }
  return img;
}

struct RoundTripCase {
  const char* name;
  Rgba8Image image;
};

inline std::vector<RoundTripCase> roundTripCases() {
  std::vector<RoundTripCase> cases;
  cases.push_back({"1x1", flatImage(1, 1, 0x11223344)});
  cases.push_back({"1x1 transparent", flatImage(1, 1, 0xFFFFFF00)});
  cases.push_back({"odd 3x1", noiseImage(3, 1, 5)});
  cases.push_back({"odd 1x9", noiseImage(1, 9, 6)});
  cases.push_back({"odd 7x5", gradientImage(7, 5)});
  cases.push_back({"odd 1001x13", gradientImage(1001, 13)});
  cases.push_back({"flat", flatImage(640, 480, 0x336699FF)});
  cases.push_back({"gradient", gradientImage(1440, 900)});
  cases.push_back({"editor", editorImage(1440, 900)});
  cases.push_back({"every filter", everyFilterImage(333)});
  cases.push_back({"noise", noiseImage(512, 384, 9)});
  cases.push_back({"one row", editorImage(3001, 1)});
  cases.push_back({"one column", gradientImage(1, 2501)});
  return cases;
}

// Rows from a list of kinds: 'f' flat, 'n' noise, 'g' gradient (each row its own).
inline Rgba8Image rowsImage(std::uint32_t w, const std::string& kinds) {
  Rgba8Image img = Rgba8Image::blank(w, std::uint32_t(kinds.size()));
  const Rgba8Image noise = noiseImage(w, std::uint32_t(kinds.size()), 21);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    std::uint8_t* row = img.pixels.data() + std::size_t(y) * img.stride();
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = row + std::size_t(x) * 4;
      const std::uint8_t* n = noise.pixels.data() + (std::size_t(y) * w + x) * 4;
      for (int c = 0; c < 4; ++c) {
        p[c] = kinds[y] == 'f' ? std::uint8_t(0x40 + c) : kinds[y] == 'n' ? n[c] : std::uint8_t(x / 3 + y + c);
      }
    }
  }
  return img;
}

// Images that make the deflate strategies meet their limits.
inline std::vector<RoundTripCase> hardCases() {
  // 1024 pixels a row (4097 bytes with the filter byte): the first block ends inside a band
  // of flat rows, so one zero run crosses it. Every 32nd row is sampled for the table: in
  // "sampled flat" those rows are flat and the others noise, so most bytes get the table's
  // longest codes.
  const std::size_t firstBlockRows = (deflate::FastDeflate::kBlockInput + 4096) / 4097;
  std::string acrossBlock(firstBlockRows + 70, 'n');
  for (std::size_t y = firstBlockRows - 30; y < firstBlockRows + 30; ++y) acrossBlock[y] = 'f';
  std::string sampledFlat(96, 'n');
  for (std::size_t y = 0; y < sampledFlat.size(); y += 32) sampledFlat[y] = 'f';
  return {
      {"zero run across a block end", rowsImage(1024, acrossBlock)},
      {"sampled rows unlike the rest", rowsImage(700, sampledFlat)},
      {"table from gradient rows, then flat", rowsImage(333, "gggggggggggggggggfffffffffnfffff")},
      {"one row", rowsImage(4099, "g")},
      {"one column", rowsImage(1, std::string(40, 'g') + std::string(40, 'f') + "nnnn")},
      // Stored from the pixels: a row longer than a stored block, and rows of five bytes.
      {"noise in one long row", rowsImage(20000, "n")},
      {"noise in one column", rowsImage(1, std::string(300, 'n'))},
  };
}

inline std::vector<cpu::Path> availablePaths() {
  std::vector<cpu::Path> paths;
  for (cpu::Path p : {cpu::Path::kPortable, cpu::Path::kAvx2, cpu::Path::kAvx512}) {
    if (cpu::supports(p)) paths.push_back(p);
  }
  return paths;
}

// Switches the encoder to a path for a scope, and back.
class PathScope {
 public:
  explicit PathScope(cpu::Path path) : saved_(cpu::activePath()) { cpu::setActivePath(path); }
  ~PathScope() { cpu::setActivePath(saved_); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  cpu::Path saved_;
};

}  // namespace korvel::test
