// Real X server: windows with known colours are drawn and read back through XCB, and the
// display choice follows the pointer across RandR monitors.
#include "app/commands.h"
#include "platform/linux/x11_display_capture.h"

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QDir>
#include <QFile>
#include <cstdlib>

#include "platform/fake/fake_display_capture.h"
#include "screenshot/png_decode.h"
#include "screenshot/screen_capture.h"
#include "screenshot/screenshot_commands.h"
#include "support/dispatch.h"
#include "support/fake_shell.h"

using namespace korvel;

namespace {

// A client of the test's X server that draws solid windows and sets RandR monitors.
class XClient {
 public:
  // A null name makes xcb take the server from DISPLAY. xcb_connect returns an object even when it
  // fails, so the error has to be asked for, and the destructor disconnects in either case.
  // screen_ stays null until the connection works, so check ok() before drawing.
  XClient() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    ok_ = true;
  }
  ~XClient() {
    // Monitors belong to the server and outlast the client, so they are removed here to give later
    // tests the usual layout. xcb_request_check waits for the outcome and returns null or an error
    // to be freed.
    for (xcb_atom_t m : monitors_) std::free(xcb_request_check(conn_, xcb_randr_delete_monitor_checked(conn_, screen_->root, m)));
    for (xcb_window_t w : windows_) xcb_destroy_window(conn_, w);
    sync();
    xcb_disconnect(conn_);
  }
  bool ok() const { return ok_; }
  QSize screenSize() {
    auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, screen_->root), nullptr);
    const QSize size(g->width, g->height);
    std::free(g);
    return size;
  }
  // The server handles one client's requests in order, so a reply to this harmless query means
  // that everything sent before it has been processed. Without that, a capture over another
  // connection could run before the drawing.
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  // An unmanaged window filled with rgb (0xRRGGBB on a TrueColor screen).
  xcb_window_t window(QRect r, std::uint32_t rgb) {
    const xcb_window_t w = xcb_generate_id(conn_);
    // Values must follow the bit order of the mask, background pixel first and then
    // override-redirect. The 1 for the latter keeps a window manager from moving or framing the
    // window, so it stays at the coordinates given.
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root, std::int16_t(r.x()), std::int16_t(r.y()),
                      std::uint16_t(r.width()), std::uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, w);
    windows_.push_back(w);
    sync();
    return w;
  }
  void fill(xcb_window_t w, QRect r, std::uint32_t rgb) {
    const xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, w, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t rect{std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()),
                               std::uint16_t(r.height())};
    xcb_poly_fill_rectangle(conn_, w, gc, 1, &rect);
    xcb_free_gc(conn_, gc);
    sync();
  }
  void warpPointer(int x, int y) {
    xcb_warp_pointer(conn_, XCB_NONE, screen_->root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
    sync();
  }
  // Adds a monitor; withOutput takes over the first output (replacing its automatic monitor).
  bool setMonitor(const char* name, QRect r, bool primary, bool withOutput) {
    // The 0 lets the server create the atom if the name is new. The length is passed separately,
    // without the terminating zero.
    auto* atom = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::uint16_t(strlen(name)), name), nullptr);
    if (!atom) return false;
    const xcb_atom_t a = atom->atom;
    std::free(atom);
    std::vector<xcb_randr_output_t> outputs;
    if (withOutput) {
      auto* res = xcb_randr_get_screen_resources_current_reply(
          conn_, xcb_randr_get_screen_resources_current(conn_, screen_->root), nullptr);
      if (!res) return false;
      // If the server lists no output, the vector stays empty and the monitor is set without one.
      if (xcb_randr_get_screen_resources_current_outputs_length(res) > 0) {
        outputs.push_back(xcb_randr_get_screen_resources_current_outputs(res)[0]);
      }
      std::free(res);
    }
    // libxcb 1.15's xcb_randr_set_monitor miscounts the length when outputs are listed
    // (the server drops the connection), so the request is sent as raw bytes.
    std::vector<std::uint8_t> request(8 + sizeof(xcb_randr_monitor_info_t) + outputs.size() * 4);
    // Bytes 0 to 3 are left for libxcb, which writes the opcodes and the length while sending. The
    // root window follows at byte 4, the monitor record at byte 8 and the outputs right after it:
    // one output makes 8 + 24 + 4 = 36 bytes.
    std::memcpy(request.data() + 4, &screen_->root, 4);
    auto* info = reinterpret_cast<xcb_randr_monitor_info_t*>(request.data() + 8);
    info->name = a;
    info->primary = primary;
    info->automatic = 0;
    info->nOutput = std::uint16_t(outputs.size());
    info->x = std::int16_t(r.x());
    info->y = std::int16_t(r.y());
    info->width = std::uint16_t(r.width());
    info->height = std::uint16_t(r.height());
    info->width_in_millimeters = std::uint32_t(r.width() / 4);
    info->height_in_millimeters = std::uint32_t(r.height() / 4);
    if (!outputs.empty()) std::memcpy(info + 1, outputs.data(), outputs.size() * 4);
    // xcb_send_request uses the two entries in front of the pointer it is given for its own
    // purposes. Hence three are declared, only the last is filled, and parts + 2 is passed with a
    // count of 1.
    iovec parts[3];
    parts[2].iov_base = request.data();
    parts[2].iov_len = request.size();
    xcb_protocol_request_t protocol{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    const xcb_void_cookie_t cookie{xcb_send_request(conn_, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
    xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
    // Noted even if the request failed: deleting an unknown monitor in the destructor only yields
    // an error that is freed.
    monitors_.push_back(a);
    sync();
    const bool ok = !error && !xcb_connection_has_error(conn_);
    std::free(error);
    return ok;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  bool ok_ = false;
  std::vector<xcb_window_t> windows_;
  std::vector<xcb_atom_t> monitors_;
};

// Without a server the test fails, so that it cannot go unrun unnoticed; setting
// KORVEL_TEST_NO_SERVICES turns that into a skip. Both macros return from the enclosing function,
// so this has to stand directly in the test body.
#define REQUIRE_X(client)                                                                     \
  do {                                                                                        \
    if (!(client).ok()) {                                                                     \
      if (qEnvironmentVariableIsSet("KORVEL_TEST_NO_SERVICES")) GTEST_SKIP() << "no X server"; \
      FAIL() << "needs an X server: start Xvfb and set DISPLAY (now '" << qgetenv("DISPLAY").toStdString() << "')"; \
    }                                                                                         \
  } while (0)

// Packs a pixel back into 0xRRGGBB, so it compares directly with the colours given to window() and
// fill(). It also expects full alpha at each pixel it reads.
std::uint32_t rgbAt(const Rgba8Image& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 4;
  EXPECT_EQ(p[3], 255) << "opaque";
  return std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
}

}  // namespace

TEST(X11DisplayCapture, ReadsDrawnPixelsThroughSharedMemoryAndGetImage) {
  XClient x;
  REQUIRE_X(x);
  const xcb_window_t w = x.window(QRect(40, 30, 64, 48), 0x123456);
  // The rectangle is relative to the window, so the patch covers 8 to 23 on both axes of the
  // captured area.
  x.fill(w, QRect(8, 8, 16, 16), 0xABCDEF);

  X11DisplayCapture capture;
  ASSERT_TRUE(capture.connected());
  // Both transfer routes must deliver the same pixels, so the whole check runs once for each.
  for (bool shm : {true, false}) {
    capture.setUseShm(shm);
    SCOPED_TRACE(shm ? "shm" : "get_image");
    std::optional<Result<Rgba8Image>> image;
    auto done = capture.capture(QRect(40, 30, 64, 48), [&](const BgraFrame& f) {
      EXPECT_EQ(f.width, 64u);
      EXPECT_EQ(f.height, 48u);
      EXPECT_GE(f.bytesPerRow, 64u * 4);
      EXPECT_TRUE(f.alphaIsPadding);
      image = repackBgra(f);
    });
    ASSERT_TRUE(done) << done.error().toStdString();
    // The optional is filled only if the callback ran, and the Result inside it tells whether the
    // conversion worked; both must hold before the double dereference.
    ASSERT_TRUE(image && *image);
    const Rgba8Image& img = **image;
    EXPECT_EQ(rgbAt(img, 0, 0), 0x123456u);
    EXPECT_EQ(rgbAt(img, 63, 47), 0x123456u);
    // The patch is checked at its first and last pixel, then one column beyond, which catches a
    // shift by a single pixel.
    EXPECT_EQ(rgbAt(img, 8, 8), 0xABCDEFu);
    EXPECT_EQ(rgbAt(img, 23, 23), 0xABCDEFu);
    EXPECT_EQ(rgbAt(img, 24, 23), 0x123456u);
  }
  // A missing position becomes -1 and so fails the check below.
  const QPointF pointerBefore = capture.pointerPosition().value_or(QPointF(-1, -1));
  EXPECT_GE(pointerBefore.x(), 0);
}

TEST(X11DisplayCapture, PointerPicksTheMonitorAndOutsideFallsBackToPrimary) {
  XClient x;
  REQUIRE_X(x);
  const QSize screen = x.screenSize();
  const int half = screen.width() / 2;
  // Two monitors with a 100-pixel gap between them; the right one is primary.
  const QRect left(0, 0, half - 100, screen.height());
  // On a screen 1280 wide, half is 640: the left monitor covers 0 to 539, the gap 540 to 639 and
  // the right one 640 to 1279. The widths differ, so the image size alone already tells which
  // monitor was taken.
  const QRect right(half, 0, screen.width() - half, screen.height());
  ASSERT_TRUE(x.setMonitor("KORVEL-TEST-LEFT", left, false, true));
  ASSERT_TRUE(x.setMonitor("KORVEL-TEST-RIGHT", right, true, false));
  x.window(left, 0x204060);
  x.window(right, 0xC08040);

  X11DisplayCapture capture;
  auto displays = capture.activeDisplays(kMaxDisplays);
  ASSERT_TRUE(displays) << displays.error().toStdString();
  ASSERT_EQ(displays->size(), 2u) << "the automatic monitor was replaced";

  struct Case {
    const char* name;
    QPoint pointer;
    QSize size;
    std::uint32_t rgb;
  };
  const Case cases[] = {
      {"on the left monitor", QPoint(5, 5), left.size(), 0x204060},
      {"on the right monitor", QPoint(half + 10, 20), right.size(), 0xC08040},
      {"in the gap: primary", QPoint(half - 50, 20), right.size(), 0xC08040},
  };
  for (const Case& c : cases) {
    x.warpPointer(c.pointer.x(), c.pointer.y());
    auto image = captureNearestMonitor(capture);
    ASSERT_TRUE(image) << c.name << ": " << image.error().toStdString();
    EXPECT_EQ(QSize(int(image->width), int(image->height)), c.size) << c.name;
    EXPECT_EQ(rgbAt(*image, image->width / 2, image->height / 2), c.rgb) << c.name;
  }

  // The whole command on the real display: the file holds the right monitor's pixels.
  test::TestApp app;
  app.platform.displays = std::make_shared<X11DisplayCapture>();
  const CommandTable table = buildCommandTable();
  // The last case left the pointer in the gap, where the right monitor wins as primary. Moving it
  // onto that monitor makes the choice follow the pointer.
  x.warpPointer(half + 10, 20);
  auto taken = test::invoke(table, app.ctx, "take_screenshot");
  ASSERT_TRUE(taken) << taken.error().toStdString();
  const QStringList queued = app.state.screenshot_queue.get();
  ASSERT_EQ(queued.size(), 1);
  QFile file(queued[0]);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  auto decoded = test::decodeWithLibpng(file.readAll());
  ASSERT_TRUE(decoded);
  // The sizes match only while the right monitor is small enough for the command to keep it
  // unscaled.
  EXPECT_EQ(QSize(int(decoded->width), int(decoded->height)), right.size());
  // The first pixel is the window colour 0xC08040, stored as R, G, B and full alpha.
  EXPECT_EQ(decoded->rgba[0], 0xC0);
  EXPECT_EQ(decoded->rgba[1], 0x80);
  EXPECT_EQ(decoded->rgba[2], 0x40);
  EXPECT_EQ(decoded->rgba[3], 0xFF);
}
