/*
 * Answers display and pointer queries and reads rectangles of the root window over one XCB
 * connection opened in the constructor. The queries and capture() take mutex_ and then call the
 * Locked helpers, which expect it to be held already. Monitor lists are fetched from the server on
 * each query, so a layout change needs no invalidation. capture() clips the request, tries shared
 * memory, and falls back to GetImage for the rest of the object's life once shared memory has
 * failed. The sink runs with mutex_ held and borrows the pixels for the length of the call, so it
 * must not call back into locking methods or keep the pointer.
 */
#include "platform/linux/x11_display_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace korvel {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// XCB hands out replies and errors from malloc, and the caller must free them. A null pointer is
// fine here, because unique_ptr skips its deleter then.
template <typename T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

// A null error yields code 0: XCB returns neither reply nor error when the connection itself
// broke.
QString xError(const char* call, const xcb_generic_error_t* error) {
  return QStringLiteral("%1 failed: XError(%2)").arg(QLatin1String(call)).arg(error ? error->error_code : 0);
}

const QString kNotConnected = QStringLiteral("Cannot connect to the X display");

}  // namespace

X11DisplayCapture::X11DisplayCapture(const char* displayName) {
  int screenNumber = 0;
  xcb_connection_t* conn = xcb_connect(displayName, &screenNumber);
  // xcb_connect never returns null, so failure shows only here, and even a failed connection
  // object must be disconnected. conn_ stays null, which later calls test.
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Steps to the screen that the display name selects. With screenNumber 1 on a server with one
  // screen, a single step leaves rem at 0 and the object stays unconnected.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(conn);
    return;
  }
  conn_ = conn;
  root_ = it.data->root;

  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn_, &xcb_randr_id);
  if (randr && randr->present) {
    auto version = own(xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
    // GetMonitors exists from RandR 1.5 on: 1.4 gives false here, 1.5 and 2.0 give true.
    randrMonitors_ = version && (version->major_version > 1 || version->minor_version >= 5);
  }
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn_, &xcb_shm_id);
  if (shm && shm->present) {
    auto version = own(xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr));
    // A version reply proves only that the extension answers. Whether the server can attach our
    // segment shows at the first capture.
    shmAvailable_ = version != nullptr;
  }
}

X11DisplayCapture::~X11DisplayCapture() {
  QMutexLocker lock(&mutex_);
  // Must come before the disconnect, since detaching the segment sends a request over the
  // connection.
  releaseShmLocked();
  if (conn_) xcb_disconnect(conn_);
}

void X11DisplayCapture::setUseShm(bool use) {
  QMutexLocker lock(&mutex_);
  useShm_ = use;
}

bool X11DisplayCapture::usesShm() const {
  QMutexLocker lock(&mutex_);
  // Turns false for good after capture() has met a shared memory failure, whatever setUseShm()
  // asked for.
  return useShm_ && shmAvailable_;
}

// X11 has no capture permission: any client of the display may read the root window.
bool X11DisplayCapture::preflightAccess() { return true; }

Result<std::vector<X11DisplayCapture::Monitor>> X11DisplayCapture::monitorsLocked() {
  if (!conn_) return fail(kNotConnected);
  std::vector<Monitor> result;
  if (randrMonitors_) {
    xcb_generic_error_t* error = nullptr;
    // The last request argument, 1, limits the list to active monitors.
    auto reply = own(xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 1), &error));
    if (!reply) {
      // Owns the error until the end of the block, so the raw pointer is still valid when xError
      // reads it on the next line.
      auto owned = own(error);
      return fail(xError("xcb_randr_get_monitors", error));
    }
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      // The id is the X atom of the monitor's name, not an index into the list.
      result.push_back({m->name, QRect(m->x, m->y, m->width, m->height), m->primary != 0});
    }
    return result;
  }
  // No RandR 1.5: the root window is the only display.
  xcb_generic_error_t* error = nullptr;
  auto geometry = own(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), &error));
  if (!geometry) {
    auto owned = own(error);
    return fail(xError("xcb_get_geometry", error));
  }
  result.push_back({0, QRect(0, 0, geometry->width, geometry->height), true});
  return result;
}

// A failed listing and an unknown id both come out as nullopt, so isActive() and isMain() answer
// false when the server cannot be asked.
std::optional<X11DisplayCapture::Monitor> X11DisplayCapture::findLocked(DisplayId display) {
  auto monitors = monitorsLocked();
  if (!monitors) return std::nullopt;
  for (const Monitor& m : *monitors) {
    if (m.id == display) return m;
  }
  return std::nullopt;
}

Result<std::vector<DisplayId>> X11DisplayCapture::activeDisplays(std::size_t maxCount) {
  QMutexLocker lock(&mutex_);
  auto monitors = monitorsLocked();
  if (!monitors) return monitors.failure();
  std::vector<DisplayId> ids;
  for (const Monitor& m : *monitors) {
    // Tested before the push, so a maxCount of 0 gives an empty list.
    if (ids.size() == maxCount) break;
    ids.push_back(m.id);
  }
  return ids;
}

Result<std::vector<DisplayId>> X11DisplayCapture::displaysWithPoint(QPointF point, std::size_t maxCount) {
  QMutexLocker lock(&mutex_);
  auto monitors = monitorsLocked();
  if (!monitors) return monitors.failure();
  std::vector<DisplayId> ids;
  for (const Monitor& m : *monitors) {
    if (ids.size() == maxCount) break;
    const QRect& r = m.rect;
    // Right and bottom edges are exclusive. On a monitor at x 0 with width 1920, 1919.5 is inside
    // and 1920 belongs to a neighbour. QRect::right() would be 1919 and lose the fractional
    // position. Overlapping monitors can each match.
    if (point.x() >= r.x() && point.x() < r.x() + r.width() && point.y() >= r.y() && point.y() < r.y() + r.height()) {
      ids.push_back(m.id);
    }
  }
  return ids;
}

bool X11DisplayCapture::isActive(DisplayId display) {
  QMutexLocker lock(&mutex_);
  return findLocked(display).has_value();
}

bool X11DisplayCapture::isMain(DisplayId display) {
  QMutexLocker lock(&mutex_);
  auto m = findLocked(display);
  return m && m->primary;
}

std::optional<QRect> X11DisplayCapture::bounds(DisplayId display) {
  QMutexLocker lock(&mutex_);
  auto m = findLocked(display);
  if (!m) return std::nullopt;
  return m->rect;
}

std::optional<QPointF> X11DisplayCapture::pointerPosition() {
  QMutexLocker lock(&mutex_);
  if (!conn_) return std::nullopt;
  auto reply = own(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
  // With same_screen false the pointer is on another X screen, and its coordinates do not relate
  // to root_.
  if (!reply || !reply->same_screen) return std::nullopt;
  return QPointF(reply->root_x, reply->root_y);
}

Result<void> X11DisplayCapture::capture(const QRect& rect, const FrameSink& sink) {
  QMutexLocker lock(&mutex_);
  if (!conn_) return fail(kNotConnected);
  xcb_generic_error_t* error = nullptr;
  // Asked anew for each capture, because the root window changes size with the screen layout.
  auto geometry = own(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), &error));
  if (!geometry) {
    auto owned = own(error);
    return fail(xError("xcb_get_geometry", error));
  }
  // The server rejects a GetImage that reaches past the root window. On a 1920x1080 root, a
  // 400x300 request at (1800, 0) becomes 120x300, so the sink must use the frame's own size.
  const QRect area = rect.intersected(QRect(0, 0, geometry->width, geometry->height));
  if (area.isEmpty()) return fail(QStringLiteral("Display area is outside the screen"));
  if (useShm_ && shmAvailable_) {
    // The sink is called as the last step of a successful attempt, so falling through to GetImage
    // cannot deliver a second frame.
    auto shm = captureShmLocked(area, sink);
    if (shm) return shm;
    // A server that cannot share memory with us (remote display, other IPC namespace).
    shmAvailable_ = false;
    releaseShmLocked();
  }
  return captureGetImageLocked(area, sink);
}

// Bytes per row for ZPixmap images of this depth; fails unless pixels are 32-bit B,G,R,X.
Result<int> X11DisplayCapture::pixelLayoutLocked(std::uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  // With the least significant byte first, the low byte of a pixel comes first in memory, which
  // the B,G,R,X layout relies on.
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return fail(QStringLiteral("Unsupported X image byte order"));
  }
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == depth) {
      // Depth counts the meaningful bits, not the storage: depth 24 may be stored in 24 or 32
      // bits, and the width * 4 row size holds only for 32.
      if (it.data->bits_per_pixel != 32) {
        return fail(QStringLiteral("Unsupported screen depth %1 (%2 bits per pixel)").arg(depth).arg(it.data->bits_per_pixel));
      }
      // This is the scanline pad in bits. Both callers test only for success and compute the row
      // size themselves.
      return int(it.data->scanline_pad);
    }
  }
  return fail(QStringLiteral("Unsupported screen depth %1").arg(depth));
}

Result<void> X11DisplayCapture::captureShmLocked(const QRect& area, const FrameSink& sink) {
  // Four bytes per pixel: 1920x1080 needs 8,294,400 bytes. The segment is replaced only when a
  // larger area comes, and smaller ones reuse its start.
  const std::size_t needed = std::size_t(area.width()) * std::size_t(area.height()) * 4;
  if (needed > shmSize_) {
    releaseShmLocked();
    // Owner-only: the segment holds screen contents.
    const int id = shmget(IPC_PRIVATE, needed, IPC_CREAT | 0600);
    if (id < 0) return fail(QStringLiteral("shmget failed"));
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      // A System V segment outlives the process unless it is removed, so this failure path has to
      // remove it.
      shmctl(id, IPC_RMID, nullptr);
      return fail(QStringLiteral("shmat failed"));
    }
    const xcb_shm_seg_t seg = xcb_generate_id(conn_);
    // The checked request waits for the server's answer, so the server has attached, or refused,
    // before the id is marked for removal below. The final 0 gives it write access, which it needs
    // to store pixels.
    xcb_generic_error_t* error = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg, id, 0));
    // Marked for removal now: it goes away once both sides detach, even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      auto owned = own(error);
      shmdt(addr);
      return fail(xError("xcb_shm_attach", error));
    }
    // Stored only once both sides are attached, so releaseShmLocked() finds either a complete
    // segment or none.
    shmId_ = id;
    shmAddr_ = static_cast<std::uint8_t*>(addr);
    shmSeg_ = seg;
    shmSize_ = needed;
  }
  xcb_generic_error_t* error = nullptr;
  auto reply = own(xcb_shm_get_image_reply(
      conn_,
      xcb_shm_get_image(conn_, root_, std::int16_t(area.x()), std::int16_t(area.y()), std::uint16_t(area.width()),
                        std::uint16_t(area.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_, 0),
      &error));
  if (!reply) {
    auto owned = own(error);
    return fail(xError("xcb_shm_get_image", error));
  }
  // The depth is known only from the reply, so the pixel format is checked after the read and
  // before the sink sees anything.
  auto pad = pixelLayoutLocked(reply->depth);
  if (!pad) return pad.failure();
  const std::size_t bytesPerRow = std::size_t(area.width()) * 4;  // 32-bit pixels fill any scanline pad
  // The frame points straight into the shared segment, which the next capture overwrites.
  sink(BgraFrame{shmAddr_, std::min<std::size_t>(reply->size, shmSize_), std::uint32_t(area.width()),
                 std::uint32_t(area.height()), bytesPerRow, true});
  return {};
}

// Here the pixels travel inside the reply itself. The frame points into that reply, which is freed
// on return.
Result<void> X11DisplayCapture::captureGetImageLocked(const QRect& area, const FrameSink& sink) {
  xcb_generic_error_t* error = nullptr;
  auto reply = own(xcb_get_image_reply(
      conn_,
      xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(area.x()), std::int16_t(area.y()),
                    std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u),
      &error));
  if (!reply) {
    auto owned = own(error);
    return fail(xError("xcb_get_image", error));
  }
  auto pad = pixelLayoutLocked(reply->depth);
  if (!pad) return pad.failure();
  sink(BgraFrame{xcb_get_image_data(reply.get()), std::size_t(xcb_get_image_data_length(reply.get())),
                 std::uint32_t(area.width()), std::uint32_t(area.height()), std::size_t(area.width()) * 4, true});
  return {};
}

// May be called repeatedly: a null shmAddr_ means there is no segment. Resetting shmSize_ to 0
// makes the next shared memory capture allocate again.
void X11DisplayCapture::releaseShmLocked() {
  if (!shmAddr_) return;
  if (conn_) {
    xcb_shm_detach(conn_, shmSeg_);
    // The detach request is only buffered until a flush, and the server would keep the memory
    // mapped meanwhile.
    xcb_flush(conn_);
  }
  shmdt(shmAddr_);
  shmAddr_ = nullptr;
  shmSize_ = 0;
  shmId_ = -1;
}

std::shared_ptr<DisplayCapture> createDisplayCapture() { return std::make_shared<X11DisplayCapture>(); }

}  // namespace korvel
