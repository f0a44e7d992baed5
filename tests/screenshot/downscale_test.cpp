/*
 * Checks the path from a captured frame to the image and preview made of it, mostly on generated
 * images. Captures wider than 2560 are halved or resampled, and previews are cut to 480 wide. Fast
 * routes are compared with slower, plainer ones: halving straight from the frame against repacking
 * first, and preview rows picked during halving against a preview of the finished image. Expected
 * sizes and channel values are worked out by hand or by simple loops in the tests.
 */
#include "screenshot/downscale.h"

#include <gtest/gtest.h>

#include "screenshot/png_encoder.h"
#include "screenshot/preview.h"
#include "screenshot/synthetic_images.h"

using namespace korvel;
using namespace korvel::test;

TEST(Downscale, WorkedSizes) {
  struct Case {
    std::uint32_t w, h, outW, outH;
  };
  // Only the width is limited, so 2560x2560 stays. 6016x3384 is halved twice, through 3008x1692,
  // to 1504x846. 3000x1001 has an odd height and is resampled directly: 1001 * 2560 / 3000 =
  // 854.2, giving 854. 5122x4 takes both steps, halving to 2561x2 and then resampling to 2560x2.
  const Case cases[] = {
      {2880, 1800, 1440, 900},  {5120, 2880, 2560, 1440}, {6016, 3384, 1504, 846}, {2560, 1600, 2560, 1600},
      {3000, 1001, 2560, 854},  {2562, 1441, 2560, 1440}, {2561, 100, 2560, 100},  {1, 1, 1, 1},
      {2560, 2560, 2560, 2560}, {5122, 4, 2560, 2},
  };
  for (const Case& c : cases) {
    const Rgba8Image out = downscaleToLogical(flatImage(c.w, c.h, 0x10203040));
    EXPECT_EQ(out.width, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(out.height, c.outH) << c.w << "x" << c.h;
    EXPECT_EQ(out.pixels.size(), std::size_t(out.width) * out.height * 4);
    // Flat stays flat through halving and resampling (weights sum to one).
    EXPECT_EQ(out.pixels[0], 0x10);
    // The last byte is the alpha of the last pixel, so this and the check above cover both ends of
    // the image and of the colour.
    EXPECT_EQ(out.pixels[out.pixels.size() - 1], 0x40);
  }
}

TEST(Downscale, HalvingIsTheFlooredMeanOfEveryChannelIncludingAlpha) {
  // Widths whose halves exercise the vector body and the scalar tail.
  for (std::uint32_t w : {2u, 14u, 16u, 30u, 2882u}) {
    const Rgba8Image src = noiseImage(w, 6, w);
    const Rgba8Image half = halve(src);
    ASSERT_EQ(half.width, w / 2);
    ASSERT_EQ(half.height, 3u);
    for (std::uint32_t y = 0; y < half.height; ++y) {
      for (std::uint32_t x = 0; x < half.width; ++x) {
        for (int c = 0; c < 4; ++c) {
          auto at = [&](std::uint32_t sx, std::uint32_t sy) { return unsigned(src.pixels[(sy * w + sx) * 4 + c]); };
          // Adds the 2x2 source block behind this output pixel. The shift rounds down: 1 + 2 + 2 +
          // 2 = 7 gives 1, where rounding to nearest would give 2.
          const unsigned sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
          ASSERT_EQ(half.pixels[(y * half.width + x) * 4 + c], sum >> 2) << "w=" << w << " x=" << x << " y=" << y;
        }
      }
    }
  }
}

TEST(Downscale, UnchangedWhenSmallEnoughAndResampledDirectlyWhenOdd) {
  Rgba8Image exact = noiseImage(2560, 40, 2);
  // The address is taken before the move, so finding it again in the result shows that the same
  // buffer was passed through.
  const auto* buffer = exact.pixels.data();
  const Rgba8Image same = downscaleToLogical(std::move(exact));
  EXPECT_EQ(same.pixels.data(), buffer) << "returned as is, not copied";

  // 2561 wide: odd, so no halving; the resample keeps a left-to-right ramp increasing.
  Rgba8Image ramp = Rgba8Image::blank(2561, 2);
  for (std::uint32_t x = 0; x < 2561; ++x) {
    for (std::uint32_t y = 0; y < 2; ++y) {
      std::uint8_t* p = ramp.pixels.data() + (y * 2561 + x) * 4;
      // The largest value is 2560 / 11 = 232, which fits a byte. The ramp rises once every 11
      // columns, so neighbours may be equal and the check below allows that.
      p[0] = std::uint8_t(x / 11);
      p[1] = p[2] = 0;
      p[3] = 255;
    }
  }
  const Rgba8Image out = downscaleToLogical(std::move(ramp));
  ASSERT_EQ(out.width, 2560u);
  for (std::uint32_t x = 1; x < out.width; ++x) EXPECT_LE(out.pixels[(x - 1) * 4], out.pixels[x * 4]);
  EXPECT_EQ(out.pixels[3], 255);
}

TEST(Preview, KeepsSmallImagesAndResizesWiderOnesToFourEightyNearest) {
  const Rgba8Image exact = gradientImage(480, 300);
  const Rgba8Image kept = previewImage(exact);
  EXPECT_EQ(kept.width, 480u);
  EXPECT_TRUE(std::equal(kept.pixels.begin(), kept.pixels.end(), exact.pixels.begin()));

  struct Case {
    std::uint32_t w, h, outH;
  };
  // Heights follow the width's scale and are rounded: 300 * 480 / 481 = 299.4 gives 299. For
  // 4000x3 the result would be 0.36, and the height is held at 1.
  for (const Case& c : {Case{481, 300, 299}, Case{1440, 900, 300}, Case{1504, 846, 270}, Case{4000, 3, 1}}) {
    const Rgba8Image p = previewImage(gradientImage(c.w, c.h));
    EXPECT_EQ(p.width, 480u);
    EXPECT_EQ(p.height, c.outH) << c.w << "x" << c.h;
  }
  // Nearest neighbour copies source pixels: every output pixel exists in the source.
  const Rgba8Image src = noiseImage(960, 4, 8);
  const Rgba8Image small = resizeNearest(src, 480, 2);
  for (std::uint32_t x = 0; x < 480; ++x) {
    // At half size the centre of output pixel x falls on source column 2x + 1, and output row 0 on
    // source row 1. The 960 skips source row 0.
    EXPECT_EQ(0, std::memcmp(small.pixels.data() + x * 4, src.pixels.data() + ((960 + 2 * x + 1) * 4), 4)) << x;
  }
}

TEST(Preview, DataUrlIsTheBase64OfThePreviewPngForEveryTailAndOutlivesTheNextOne) {
  // Small images (their own preview) until PNG lengths of every remainder mod 3 were seen,
  // then wide ones, which go through the shared preview and URL buffers.
  bool tails[3] = {};
  std::vector<Rgba8Image> images;
  for (std::uint32_t h = 1; h < 40 && !(tails[0] && tails[1] && tails[2]); ++h) {
    images.push_back(noiseImage(4, h, h));
    tails[encodePngRunsOnly(images.back())->size() % 3] = true;
  }
  EXPECT_TRUE(tails[0] && tails[1] && tails[2]);
  images.push_back(editorImage(1440, 900));
  images.push_back(noiseImage(1000, 20, 3));
  images.push_back(gradientImage(961, 601));
  QString held;
  QString heldExpected;
  for (const Rgba8Image& image : images) {
    SCOPED_TRACE(std::to_string(image.width) + "x" + std::to_string(image.height));
    const QString url = previewDataUrl(image);
    const QString expected =
        "data:image/png;base64," + QString::fromLatin1(encodePngRunsOnly(previewImage(image))->toBase64());
    EXPECT_EQ(url, expected);
    // Runs after the next URL has been made, so a held string that shared a reused buffer would
    // show the new content. On the first pass both strings are empty.
    EXPECT_EQ(held, heldExpected) << "a URL still held is not overwritten by the next one";
    held = url;
    heldExpected = expected;
  }
}

TEST(Downscale, HalvingStraightFromTheFrameEqualsRepackThenHalve) {
  // Widths whose halves end the vector loops with a remainder; rows with padding.
  for (std::uint32_t w : {2u, 18u, 34u, 2880u}) {
    for (bool alphaIsPadding : {false, true}) {
      const std::uint32_t h = 6;
      // The 12 extra bytes are three pixels of padding per row. The noise image is made that much
      // wider, so the padding holds noise and reading it as pixels would change the result.
      const std::size_t stride = std::size_t(w) * 4 + 12;
      const Rgba8Image noise = noiseImage(std::uint32_t(stride / 4), h, w);
      Rgba8Image repacked = Rgba8Image::blank(w, h);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::uint8_t* s = noise.pixels.data() + y * stride + x * 4;
          std::uint8_t* d = repacked.pixels.data() + (std::size_t(y) * w + x) * 4;
          // Swaps blue and red, as the frame is BGRA and the image RGBA. When alpha is only
          // padding it becomes 255, whatever the frame holds there.
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
          d[3] = alphaIsPadding ? 255 : s[3];
        }
      }
      PixelBuffer direct(std::size_t(w / 2) * (h / 2) * 4);
      halveBgraToRgba(noise.pixels.data(), stride, w, h, alphaIsPadding, direct.data());
      EXPECT_TRUE(direct == halve(repacked).pixels) << "w=" << w << (alphaIsPadding ? " opaque" : "");
    }
  }
  EXPECT_TRUE(halvesOnceToLogical(2880, 1800));
  EXPECT_TRUE(halvesOnceToLogical(5120, 2880));
  EXPECT_FALSE(halvesOnceToLogical(2560, 1600)) << "small enough already";
  EXPECT_FALSE(halvesOnceToLogical(2881, 1800)) << "odd";
  // 6000 halves to 3000, still above 2560, whereas 5120 lands exactly on the limit.
  EXPECT_FALSE(halvesOnceToLogical(6000, 4000)) << "one halving is not enough";
}

TEST(Preview, RowsPickedDuringTheHalvingAreThePreviewOfTheFinishedImage) {
  struct Case {
    std::uint32_t w, h;
    bool complete;  // the picked rows make the preview; otherwise the URL falls back to the image
  };
  const Case cases[] = {
      {2880, 1800, true}, {1922, 6, true}, {1000, 2002, true}, {962, 2, true},
      {960, 40, false},  // half is 480 wide: the image is its own preview
  };
  // Being shared, the picker has to be reset before each frame, or rows of the previous case could
  // count towards this one.
  PreviewRows rows;  // one picker for every case, as take_screenshot keeps one
  for (const Case& c : cases) {
    const Rgba8Image frame = noiseImage(c.w, c.h, c.w + c.h);
    PixelBuffer half(std::size_t(c.w / 2) * (c.h / 2) * 4);
    rows.reset();
    halveBgraToRgba(frame.pixels.data(), std::size_t(c.w) * 4, c.w, c.h, true, half.data(),
                    [&rows](std::uint32_t y, const std::uint8_t* row, std::uint32_t w, std::uint32_t h) {
                      rows.take(y, row, w, h);
                    });
    const Rgba8Image image{c.w / 2, c.h / 2, std::move(half)};
    ASSERT_EQ(rows.complete(image.width, image.height), c.complete) << c.w << "x" << c.h;
    if (c.complete) EXPECT_TRUE(rows.image().pixels == previewImage(image).pixels) << c.w << "x" << c.h;
    // Holds in both kinds of case: with incomplete rows the URL is made from the image itself.
    EXPECT_EQ(previewDataUrl(image, rows), previewDataUrl(image)) << c.w << "x" << c.h;
  }
  // Rows of another image, or only some rows, are not used.
  const Rgba8Image other = noiseImage(1440, 900, 7);
  // The last case halved to 480x20, so the picker holds nothing for a 1440x900 image.
  EXPECT_FALSE(rows.complete(other.width, other.height));
  rows.reset();
  // Row 0 alone, with the right size, is still not enough to make the preview complete.
  rows.take(0, other.pixels.data(), other.width, other.height);
  EXPECT_FALSE(rows.complete(other.width, other.height));
}
