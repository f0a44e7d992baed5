/*
 * Tests how a display is chosen, captured and turned into RGBA pixels, using a fake display source
 * that holds preset displays, a pointer position and errors. The BGRA repacking is also run alone
 * on hand-written bytes. The capture that downscales is compared with a plain capture of the same
 * frame that is downscaled afterwards.
 */
#include "screenshot/screen_capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "platform/fake/fake_display_capture.h"
#include "screenshot/downscale.h"

using namespace korvel;

namespace {

// Three displays side by side; display 2 is the main one. Frames are BGRA colours.
void setThreeDisplays(FakeDisplayCapture& fake) {
  // Display 2 has 200x100 pixels for a 100x50 rectangle, so a test can tell pixel sizes from
  // display coordinates, and its own colour shows which display was captured.
  fake.setDisplays({FakeDisplayCapture::solid(1, QRect(0, 0, 100, 50), 100, 50, 0x01020304),
                    FakeDisplayCapture::solid(2, QRect(100, 0, 100, 50), 200, 100, 0x05060708, true),
                    FakeDisplayCapture::solid(3, QRect(200, 0, 100, 50), 100, 50, 0x090A0B0C)});
}

// Packs the first pixel with red in the top byte; the image must not be empty. Red is widened to
// unsigned first, since shifting it by 24 as an int could reach the sign bit.
std::uint32_t firstPixel(const Rgba8Image& image) {
  return std::uint32_t(image.pixels[0]) << 24 | image.pixels[1] << 16 | image.pixels[2] << 8 | image.pixels[3];
}

}  // namespace

TEST(DisplayChoice, PointerDisplayThenMainThenFirst) {
  struct Case {
    const char* name;
    std::optional<QPointF> pointer;
    bool mainExists;
    bool thirdInactive;
    bool pointFails;
    DisplayId expected;
  };
  // The NaN case expects 1, not the main display 2, because 0,5 lies inside display 1. The point
  // -5,10 lies in no rectangle, so the main display is used, or the first when none is main.
  const Case cases[] = {
      {"pointer on the third", QPointF(250.7, 10), true, false, false, 3},
      {"pointer on the first", QPointF(0, 49.9), true, false, false, 1},
      {"pointer outside every display", QPointF(-5, 10), true, false, false, 2},
      {"pointer query fails", std::nullopt, true, false, false, 2},
      {"point query fails", QPointF(250, 10), true, false, true, 2},
      {"display under pointer inactive", QPointF(250, 10), true, true, false, 2},
      {"no main display", QPointF(-5, 10), false, false, false, 1},
      {"NaN pointer reads as 0,0", QPointF(std::numeric_limits<double>::quiet_NaN(), 5), true, false, false, 1},
  };
  for (const Case& c : cases) {
    FakeDisplayCapture fake;
    auto displays = std::vector<FakeDisplayCapture::Display>{
        FakeDisplayCapture::solid(1, QRect(0, 0, 100, 50), 4, 4, 0x01020304),
        FakeDisplayCapture::solid(2, QRect(100, 0, 100, 50), 4, 4, 0x05060708, c.mainExists),
        FakeDisplayCapture::solid(3, QRect(200, 0, 100, 50), 4, 4, 0x090A0B0C)};
    displays[2].active = !c.thirdInactive;
    fake.setDisplays(displays);
    fake.setPointer(c.pointer);
    // Here the pointer is known but looking up the display under it fails, which must fall back to
    // the main display as an unknown pointer does.
    if (c.pointFails) fake.setPointError(QStringLiteral("no"));
    auto active = fake.activeDisplays(kMaxDisplays);
    ASSERT_TRUE(active);
    EXPECT_EQ(chooseDisplay(fake, *active), c.expected) << c.name;
  }
  // Limits are needed because converting an out-of-range double to an integer is undefined in C++.
  // In range, the fraction is cut towards zero, so -3.9 gives -3 and not -4.
  EXPECT_EQ(saturatingInt32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturatingInt32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturatingInt32(-3.9), -3);
}

TEST(CaptureNearestMonitor, CapturesTheChosenDisplayAsRgba) {
  FakeDisplayCapture fake;
  setThreeDisplays(fake);
  fake.setPointer(QPointF(150, 20));
  auto image = captureNearestMonitor(fake);
  ASSERT_TRUE(image) << image.error().toStdString();
  EXPECT_EQ(image->width, 200u) << "native pixels, not the display's points";
  EXPECT_EQ(image->height, 100u);
  // The colour 0x05060708 is B=05, G=06, R=07, A=08 in the frame, so swapping B and R gives 07 06
  // 05 08.
  EXPECT_EQ(firstPixel(*image), 0x07060508u) << "B,G,R,A became R,G,B,A; alpha unchanged";
  // Only the chosen display is captured, once, and it is asked for in display coordinates although
  // the image has twice as many pixels each way.
  ASSERT_EQ(fake.capturedRects().size(), 1u);
  EXPECT_EQ(fake.capturedRects()[0], QRect(100, 0, 100, 50));
}

TEST(CaptureNearestMonitor, ReportsEnumerationAndCaptureFailures) {
  const QString blocked = kScreenCaptureBlocked;
  struct Case {
    const char* name;
    std::optional<QString> listError;
    bool noDisplays;
    std::optional<QString> captureError;
    QString expected;
  };
  const Case cases[] = {
      {"list error passes unchanged", QStringLiteral("CGGetActiveDisplayList failed: CGError(1001)"), false,
       std::nullopt, QStringLiteral("CGGetActiveDisplayList failed: CGError(1001)")},
      {"empty list", std::nullopt, true, std::nullopt,
       QStringLiteral("No screen sources available. Ensure Screen Recording permission is granted to Korvel.")},
      {"TCC in any case", std::nullopt, false, QStringLiteral("denied by tCc"), blocked},
      {"display capture", std::nullopt, false, QStringLiteral("Display Capture refused"), blocked},
      {"other failure", std::nullopt, false, QStringLiteral("Failed to copy data"),
       QStringLiteral("Could not capture the screen: Failed to copy data")},
  };
  for (const Case& c : cases) {
    FakeDisplayCapture fake;
  setThreeDisplays(fake);
    fake.setListError(c.listError);
    if (c.noDisplays) fake.setDisplays({});
    fake.setCaptureError(c.captureError);
    auto image = captureNearestMonitor(fake);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error(), c.expected) << c.name;
    // Missing access is known by its kind, not its wording.
    EXPECT_EQ(image.errorKind() == ErrorKind::AccessRefused, c.expected == blocked) << c.name;
  }
}

TEST(RepackBgra, DropsRowPaddingSwapsChannelsAndRejectsShortFrames) {
  // 2x2 pixels, rows of 12 bytes (4 bytes padding), plus a trailing partial row.
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE,
                                9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE, 0xDD, 0xDD};
  BgraFrame frame{bytes, sizeof bytes, 2, 2, 12, false};
  auto image = repackBgra(frame);
  ASSERT_TRUE(image);
  const std::vector<std::uint8_t> expected = {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->pixels.begin(), image->pixels.end()));

  frame.alphaIsPadding = true;
  auto opaque = repackBgra(frame);
  ASSERT_TRUE(opaque);
  for (int i = 3; i < 16; i += 4) EXPECT_EQ(opaque->pixels[i], 255);

  // Two pixels need 8 bytes, so a stride of 7 would make rows overlap, and 0 would reread the
  // first row.
  for (std::size_t badStride : {std::size_t(0), std::size_t(7)}) {
    BgraFrame bad = frame;
    bad.bytesPerRow = badStride;
    EXPECT_FALSE(repackBgra(bad)) << badStride;
  }
  BgraFrame shortFrame = frame;
  // The second row's pixels end at byte 20 and would fit, but the frame must still be rejected:
  // padding counts as part of a row, and 23 / 12 gives one row.
  shortFrame.length = 23;  // one whole row only
  auto tooShort = repackBgra(shortFrame);
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(mapCaptureError(tooShort.error()).message.left(30), "Could not capture the screen: ");
}

TEST(CaptureNearestMonitorLogical, SameImageAsCaptureThenDownscaleForEveryShape) {
  struct Case {
    std::uint32_t w, h;
    std::size_t padding;
    bool reuseSmallSpare;
  };
  // Halved once from the frame (Retina-like, with row padding, and reusing a spare buffer
  // smaller or larger than needed); already small; odd; too large for one halving.
  const Case cases[] = {{2880, 1800, 0, false}, {2880, 1800, 64, true}, {5120, 2880, 0, false},
                        {1920, 1080, 16, true},  {2881, 1800, 0, false}, {6000, 4000, 0, false}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    FakeDisplayCapture::Display d;
    d.id = 1;
    d.rect = QRect(0, 0, int(c.w), int(c.h));
    d.main = true;
    d.width = c.w;
    d.height = c.h;
    d.bytesPerRow = std::size_t(c.w) * 4 + c.padding;
    d.bgra.resize(d.bytesPerRow * c.h);
    // Random bytes fill the padding too, so reading a row from the wrong offset changes the
    // result.
    for (auto& b : d.bgra) b = std::uint8_t(rng());
    FakeDisplayCapture fake;
    fake.setDisplays({d});
    auto expected = captureNearestMonitor(fake);
    ASSERT_TRUE(expected);
    const Rgba8Image reference = downscaleToLogical(std::move(expected.value()));
    // A 2880x1800 frame halves to 1440x900, or 5,184,000 bytes. The spare is either 1000 bytes,
    // too small, or the full 20,736,000, and neither size may affect the result.
    PixelBuffer spare(c.reuseSmallSpare ? 1000 : std::size_t(c.w) * c.h * 4);
    auto logical = captureNearestMonitorLogical(fake, std::move(spare));
    ASSERT_TRUE(logical) << logical.error().toStdString();
    EXPECT_EQ(logical->width, reference.width) << c.w << "x" << c.h;
    EXPECT_EQ(logical->height, reference.height) << c.w << "x" << c.h;
    EXPECT_TRUE(logical->pixels == reference.pixels) << c.w << "x" << c.h;
  }
}
