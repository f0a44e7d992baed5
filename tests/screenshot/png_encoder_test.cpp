/*
 * Encodes generated images and raw byte streams, then decodes them with libpng and zlib and
 * compares the result with the input. The image tests call encodePngFast, which takes its code
 * path and strategy from state set outside the call. The FastDeflate tests drive the compressor
 * directly, in the order begin, reserve, commit, finish, and only then read the stream. Other
 * tests pin the chunk layout, filter choice, size limits and error texts.
 */
#include "screenshot/png_encoder.h"

#include <gtest/gtest.h>

#include <random>

#include "screenshot/fast_deflate.h"
#include "screenshot/png_filter.h"
#include "screenshot/png_decode.h"
#include "screenshot/encoder_cases.h"
#include "screenshot/synthetic_images.h"

using namespace korvel;
using namespace korvel::test;

namespace {

// An ASSERT here leaves only this helper, so the calling test goes on to its next case. The sizes
// must match before std::equal runs, because it is given no end for the image's pixels and would
// read past them if libpng returned more.
void expectRoundTrip(const Rgba8Image& image, const QByteArray& png) {
  auto decoded = decodeWithLibpng(png);
  ASSERT_TRUE(decoded) << "libpng rejected the file";
  EXPECT_EQ(decoded->width, image.width);
  EXPECT_EQ(decoded->height, image.height);
  ASSERT_EQ(decoded->rgba.size(), image.pixels.size());
  EXPECT_TRUE(std::equal(decoded->rgba.begin(), decoded->rgba.end(), image.pixels.begin())) << "pixels differ";
}

}  // namespace

// That each path writes the portable path's bytes is checked apart, once per path
// (encoder_paths_test.cpp); here every path must give files that decode exactly.
TEST(PngEncoder, RoundTripsThroughLibpngOnEveryPath) {
  for (cpu::Path path : availablePaths()) {
    PathScope scope(path);
    for (const auto& c : roundTripCases()) {
      SCOPED_TRACE(std::string(c.name) + " (" + cpu::pathName(path) + ")");
      auto png = encodePngFast(c.image);
      ASSERT_TRUE(png) << png.error().toStdString();
      expectRoundTrip(c.image, *png);
    }
  }
}

TEST(PngEncoder, EveryStrategyCodesTheHardCasesExactly) {
  using Strategy = deflate::FastDeflate::Strategy;
  for (const auto& c : hardCases()) {
    for (Strategy strategy : {Strategy::kAuto, Strategy::kRuns, Strategy::kMatches}) {
      for (cpu::Path path : availablePaths()) {
        SCOPED_TRACE(std::string(c.name) + " strategy " + std::to_string(int(strategy)) + " " + cpu::pathName(path));
        PathScope scope(path);
        setEncoderStrategy(strategy);
        auto png = encodePngFast(c.image);
        ASSERT_TRUE(png);
        expectRoundTrip(c.image, *png);
        auto inflated = inflateImageData(*png, (c.image.stride() + 1) * c.image.height);
        ASSERT_TRUE(inflated) << "zlib rejected the stream";
        const std::size_t stored = deflate::FastDeflate::storedStreamSize(inflated->size());
        // 57 is what surrounds the zlib stream: 8 for the signature, 25 for IHDR, 12 for the IDAT
        // framing and 12 for IEND.
        EXPECT_LE(std::size_t(png->size()), 57 + stored) << "never larger than stored blocks";
      }
    }
  }
  setEncoderStrategy(Strategy::kAuto);
}

TEST(PngEncoder, WritesOnlySignatureHeaderDataAndEnd) {
  auto png = encodePngFast(flatImage(1, 1, 0x01020304));
  ASSERT_TRUE(png);
  const auto chunks = readChunks(*png);
  // readChunks gives an empty list for a bad signature, a bad length or trailing bytes, so this
  // count catches those too.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[2].type, "IEND");
  for (const auto& c : chunks) EXPECT_TRUE(c.crcOk) << c.type;
  // Width 1 and height 1 in big-endian, 8 bits a channel, colour type 6 (RGBA), then the
  // compression, filter and interlace methods, all 0.
  const QByteArray ihdr = QByteArray::fromHex("00000001" "00000001" "08" "06" "00" "00" "00");
  EXPECT_EQ(chunks[0].data, ihdr);
  EXPECT_TRUE(chunks[2].data.isEmpty());
}

TEST(PngEncoder, PicksEachFilterByItsRule) {
  const Rgba8Image img = everyFilterImage(333);
  auto png = encodePngFast(img);
  ASSERT_TRUE(png);
  const auto types = filterTypes(*png, img.width, img.height);
  // filterTypes returns nothing if the data does not inflate to the exact size, so this must hold
  // before rows are indexed. The noise rows 0, 3 and 5 have no fixed winner.
  ASSERT_EQ(types.size(), 7u);
  EXPECT_EQ(types[1], png::kUp);
  EXPECT_EQ(types[2], png::kSub);
  EXPECT_EQ(types[4], png::kAverage);
  EXPECT_EQ(types[6], png::kPaeth);
  for (int t : types) EXPECT_NE(t, png::kNone);
}

TEST(PngEncoder, FilterChoiceKeepsLowestLaterOnTiesAndStopsAtZero) {
  struct Case {
    png::FilterScores scores;
    png::FilterType expected;
  };
  // Scores are listed as up, sub, average, paeth. For {5, 4, 4, 9}, sub's 4 beats 5, average ties
  // at 4 and takes over, and paeth's 9 loses.
  const Case cases[] = {
      {{0, 0, 0, 0}, png::kUp},        // zero ends the search at once
      {{5, 0, 0, 0}, png::kSub},       // first zero wins over later zeros
      {{5, 5, 5, 5}, png::kPaeth},     // ties go to the later filter
      {{5, 4, 4, 9}, png::kAverage},
      {{3, 4, 5, 6}, png::kUp},
      {{9, 8, 1, 1}, png::kPaeth},
      {{~0ull, ~0ull, ~0ull, ~0ull}, png::kPaeth},  // saturated sums still compare
  };
  for (const Case& c : cases) {
    EXPECT_EQ(png::chooseFilter(c.scores), c.expected)
        << c.scores.up << " " << c.scores.sub << " " << c.scores.average << " " << c.scores.paeth;
  }
  const std::uint8_t bytes[] = {0x80, 0x7F, 0xFF, 0x00, 0x01};
  // The score sums the magnitudes of signed bytes: 0x80 is -128 and 0xFF is -1, giving 257. Read
  // as unsigned, 0xFF would add 255 and the sum would be 511.
  EXPECT_EQ(png::score(bytes, sizeof bytes), 128u + 127 + 1 + 0 + 1) << "bytes read as signed";
}

TEST(PngEncoder, FlatImagesShrinkAndNoiseFallsBackToStoredBlocks) {
  const Rgba8Image flat = flatImage(640, 480, 0x336699FF);
  auto flatPng = encodePngFast(flat);
  ASSERT_TRUE(flatPng);
  EXPECT_LT(flatPng->size(), qsizetype(flat.pixels.size() / 200));

  const Rgba8Image noise = noiseImage(800, 600, 4);
  auto noisePng = encodePngFast(noise);
  ASSERT_TRUE(noisePng);
  const std::size_t filtered = (noise.stride() + 1) * noise.height;
  const std::size_t overhead = 8 + 25 + 12 + 12;  // signature, IHDR, IDAT and IEND framing
  const std::size_t stored = deflate::FastDeflate::storedStreamSize(filtered);
  EXPECT_EQ(std::size_t(noisePng->size()), overhead + stored);
  // The same limit worked out without storedStreamSize: 1,920,600 filtered bytes fill 29 blocks of
  // 65535 and part of another, each with a 5-byte header, plus 6 for the zlib header and checksum.
  EXPECT_LE(std::size_t(noisePng->size()), filtered + filtered / 65535 * 5 + 5 + overhead + 6);
  EXPECT_LE(double(noisePng->size()) / double(noise.pixels.size()), 1.001);
}

TEST(PngEncoder, RejectsEmptyImagesAndInconsistentBuffers) {
  auto empty = encodePngFast(Rgba8Image{0, 5, {}});
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().isEmpty());
  Rgba8Image wrong = Rgba8Image::blank(4, 4);
  wrong.pixels.resize(60);
  auto bad = encodePngFast(wrong);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid buffer length: expected 64 got 60 for 4x4 image");
}

TEST(FastDeflate, ZeroRunsOfEveryLengthAroundTheLimitsInflate) {
  using Strategy = deflate::FastDeflate::Strategy;
  // Runs just below and above the shortest coded run, and around one and two longest copies
  // (258), where the split must leave at least 3 for the last copy.
  std::vector<std::uint8_t> data;
  std::mt19937 rng(5);
  for (std::size_t run : {1, 3, 14, 15, 16, 17, 18, 31, 32, 33, 256, 257, 258, 259, 260, 261, 262, 517, 518, 519, 520,
                          5000}) {
    data.insert(data.end(), run, 0);
    // Values 1 to 255, never 0, keep neighbouring runs from joining into a longer one.
    for (int i = 0; i < 3; ++i) data.push_back(std::uint8_t(1 + rng() % 255));
  }
  data.insert(data.end(), 20, 0);  // ends in a run
  for (Strategy strategy : {Strategy::kAuto, Strategy::kRuns, Strategy::kMatches}) {
    for (bool sampled : {false, true}) {
      for (cpu::Path path : availablePaths()) {
        SCOPED_TRACE("strategy " + std::to_string(int(strategy)) + (sampled ? " sampled " : " ") + cpu::pathName(path));
        PathScope scope(path);
        deflate::FastDeflate d;
        d.setStrategy(strategy);
        d.begin(97, data.size());
        if (sampled) {
          std::uint32_t freq[286] = {};
          // Counts only the first 600 bytes, which end inside the run of 257. The table therefore
          // knows nothing of the later lengths, such as 5000, and the stream must still inflate.
          deflate::FastDeflate::countRunSymbols(data.data(), 600, freq);
          d.setSampledFrequencies(freq);
        }
        std::memcpy(d.reserve(data.size()), data.data(), data.size());
        d.commit(data.size());
        d.finish();
        std::vector<std::uint8_t> back(data.size() + 1);
        uLongf len = uLongf(back.size());
        ASSERT_EQ(uncompress(back.data(), &len, d.stream(), uLong(d.streamSize())), Z_OK);
        back.resize(len);
        EXPECT_EQ(back, data);
      }
    }
  }
}

TEST(FastDeflate, StreamsOfAnyShapeInflateToTheirInput) {
  std::mt19937 rng(11);
  // Sizes around the block size and the 65535-byte stored limit, with data that mixes
  // runs, repeats at every distance the parser tries, and noise.
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(65535), std::size_t(65536),
                           deflate::FastDeflate::kBlockInput - 3, deflate::FastDeflate::kBlockInput * 3 + 17}) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<std::uint8_t> data(size);
      for (std::size_t i = 0; i < size; ++i) {
        if (kind == 0) data[i] = std::uint8_t(rng());
        if (kind == 1) data[i] = i % 1000 < 600 ? 0 : std::uint8_t(rng() % 4);
        // Seven times in eight a byte repeats the one 4 back, or 777 back when i is a multiple of
        // 3. The i >= 777 test keeps the index from going below zero: the earliest repeat, at 777,
        // reads data[0].
        if (kind == 2) data[i] = i >= 777 && rng() % 8 ? data[i - (i % 3 ? 4 : 777)] : std::uint8_t(rng());
      }
      deflate::FastDeflate d;
      d.begin(777, size);
      for (std::size_t off = 0; off < size;) {
        // The last piece is shorter: 65535 bytes make 84 pieces of 777 and one of 267. Size 0
        // skips the loop, so finish alone must yield a valid empty stream.
        const std::size_t n = std::min<std::size_t>(777, size - off);
        std::memcpy(d.reserve(n), data.data() + off, n);
        d.commit(n);
        off += n;
      }
      d.finish();
      std::vector<std::uint8_t> back(size + 1);
      uLongf len = uLongf(back.size());
      ASSERT_EQ(uncompress(back.data(), &len, d.stream(), uLong(d.streamSize())), Z_OK) << size << " kind " << kind;
      back.resize(len);
      EXPECT_EQ(back, data) << size << " kind " << kind;
      // Noise may cost up to 8 bytes more than plain stored blocks for each input block, a partial
      // or empty last one included.
      if (kind == 0) EXPECT_LE(d.streamSize(), deflate::FastDeflate::storedStreamSize(size) + 8 * (size / deflate::FastDeflate::kBlockInput + 1));
    }
  }
}

TEST(CpuPath, APathTheProcessorLacksIsRefusedWithItsReason) {
  const cpu::Path before = cpu::activePath();
  for (cpu::Path p : {cpu::Path::kPortable, cpu::Path::kAvx2, cpu::Path::kAvx512}) {
    const cpu::PathChoice parsed = cpu::parsePath(cpu::pathName(p));
    if (cpu::supports(p)) {
      EXPECT_EQ(parsed.path, p);
      continue;
    }
    SCOPED_TRACE(cpu::pathName(p));
    // Reached only for a path this processor lacks. A refused switch must return false and leave
    // the active path alone.
    EXPECT_FALSE(cpu::setActivePath(p));
    EXPECT_EQ(cpu::activePath(), before);
    EXPECT_FALSE(parsed.path);
    EXPECT_NE(parsed.error.find("lacks"), std::string::npos) << parsed.error;
  }
  const cpu::PathChoice unknown = cpu::parsePath("sse9");
  EXPECT_FALSE(unknown.path);
  EXPECT_EQ(unknown.error, "KORVEL_CPU_PATH=sse9: unknown path (portable, avx2 or avx512)");
}
