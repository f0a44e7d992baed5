/*
 * Turns accelerator strings into key grabs and runs the stored handler when a grabbed combination
 * is pressed. registerShortcut() parses the text, resolves a keysym and a modifier mask, and lets
 * grab() claim the keycodes before the binding enters the map. Events come in through drain(), run
 * by the socket notifier or queued after requests, and handle() matches key presses against the
 * bindings. A keyboard mapping change goes the same way and ends in regrabAll(). When connecting
 * fails, conn stays null and registering or unregistering returns the text kept in unavailable.
 */
#include "platform/linux/x11_hotkeys.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "platform/accelerator.h"

namespace korvel {

namespace {

constexpr std::uint8_t kBadAccess = 10;
constexpr std::uint16_t kCapsLock = XCB_MOD_MASK_LOCK;

std::shared_ptr<spdlog::logger> hotkeyLog() { return logging::get("korvel_lib::shortcuts"); }

// A stateless deleter type lets an XcbPtr be built from the raw pointer alone. XCB allocates its
// replies, errors and events with malloc, hence free.
template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter<T>>;

using Grab = std::pair<xcb_keycode_t, std::uint16_t>;

}  // namespace

struct X11GlobalShortcuts::Impl {
  struct Binding {
    QString accelerator;
    Handler handler;
    xcb_keysym_t keysym = 0;
    std::uint16_t modifiers = 0;
    // Keycode and modifier pairs this binding holds on the server. Empty if a regrab failed,
    // although the binding is still in the map.
    std::vector<Grab> grabs;
  };

  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  xcb_key_symbols_t* symbols = nullptr;
  QString unavailable;
  // 0 means that no modifier carries Num Lock, and lockVariants() then leaves it out.
  std::uint16_t numLock = 0;
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t super = XCB_MOD_MASK_4;
  std::map<Hotkey, Binding> bindings;
  // Server time of the latest release per keycode, kept to tell auto-repeat from a new press.
  std::map<xcb_keycode_t, xcb_timestamp_t> lastRelease;
  QObject context;  // owns the notifier; queued drains die with it
  QSocketNotifier* notifier = nullptr;

  void connect(const char* display);
  void readModifierMasks();
  std::uint16_t maskFor(unsigned modifiers) const;
  std::vector<std::uint16_t> lockVariants() const;
  std::vector<xcb_keycode_t> keycodesFor(xcb_keysym_t keysym) const;
  Result<void> grab(Binding& binding);
  Result<void> ungrab(Binding& binding);
  void regrabAll();
  void scheduleDrain();
  void drain();
  void handle(const xcb_generic_event_t* event);
  std::uint16_t relevantModifiers() const { return XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | alt | super; }
};

void X11GlobalShortcuts::Impl::connect(const char* display) {
  int screen = 0;
  conn = xcb_connect(display, &screen);
  if (const int err = xcb_connection_has_error(conn); err != 0) {
    unavailable = QStringLiteral("cannot connect to the X server (%1; error %2)")
                      .arg(display ? QString::fromLocal8Bit(display) : qEnvironmentVariable("DISPLAY", QStringLiteral("DISPLAY unset")))
                      .arg(err);
    // A failed connection object still has to be disconnected. Nulling conn is what the other
    // methods and the destructor check.
    xcb_disconnect(conn);
    conn = nullptr;
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {  // DISPLAY names a screen the server does not have
    unavailable = QStringLiteral("the X server has no screen %1").arg(screen);
    xcb_disconnect(conn);
    conn = nullptr;
    return;
  }
  root = it.data->root;
  // Needed before readModifierMasks(), which looks up keysyms through this table.
  symbols = xcb_key_symbols_alloc(conn);
  readModifierMasks();
  notifier = new QSocketNotifier(xcb_get_file_descriptor(conn), QSocketNotifier::Read, &context);
  QObject::connect(notifier, &QSocketNotifier::activated, &context, [this] { drain(); });
}

// Num Lock, Alt and Super sit on whichever Mod1..Mod5 the modifier mapping puts them.
void X11GlobalShortcuts::Impl::readModifierMasks() {
  XcbPtr<xcb_get_modifier_mapping_reply_t> reply(
      xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
  // Without a reply the current masks stay in force.
  if (!reply) return;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
  const int perModifier = reply->keycodes_per_modifier;
  std::uint16_t foundNum = 0, foundAlt = 0, foundSuper = 0;
  // The mapping has eight rows: Shift, Lock, Control, then Mod1 to Mod5. The row number is also
  // the bit number, so row 3 gives 8, which is XCB_MOD_MASK_1.
  for (int mod = 3; mod < 8; ++mod) {  // Mod1..Mod5
    for (int k = 0; k < perModifier; ++k) {
      // The rows lie end to end. With 4 keycodes per modifier, the second slot of Mod2 (row 4) is
      // at index 17.
      const xcb_keycode_t code = codes[mod * perModifier + k];
      // Unused slots in a row are filled with 0.
      if (code == 0) continue;
      // A key carries several keysyms, for shift levels and groups, and the one sought need not be
      // in the first column.
      for (int col = 0; col < 4; ++col) {
        const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, code, col);
        const auto bit = static_cast<std::uint16_t>(1u << mod);
        if (sym == XKB_KEY_Num_Lock) foundNum |= bit;
        if (sym == XKB_KEY_Alt_L || sym == XKB_KEY_Alt_R) foundAlt |= bit;
        if (sym == XKB_KEY_Super_L || sym == XKB_KEY_Super_R) foundSuper |= bit;
      }
    }
  }
  numLock = foundNum;
  // Alt and Super fall back to their customary modifiers when no key carries them. Num Lock has no
  // fallback.
  alt = foundAlt ? foundAlt : std::uint16_t{XCB_MOD_MASK_1};
  super = foundSuper ? foundSuper : std::uint16_t{XCB_MOD_MASK_4};
}

// The result depends on the current alt and super bits, so it must be computed again after
// readModifierMasks(). With Alt on Mod1, Ctrl+Alt gives 4 | 8 = 12.
std::uint16_t X11GlobalShortcuts::Impl::maskFor(unsigned modifiers) const {
  std::uint16_t mask = 0;
  if (modifiers & kModCtrl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kModShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kModAlt) mask |= alt;
  if (modifiers & kModSuper) mask |= super;
  return mask;
}

// A grab fires only on an exact modifier state, so a plain Ctrl grab stays silent while Caps Lock
// is on. With Num Lock on Mod2 the variants are 0, 2, 16 and 18. Without Num Lock the longer list
// would repeat its first two entries.
std::vector<std::uint16_t> X11GlobalShortcuts::Impl::lockVariants() const {
  if (numLock == 0) return {0, kCapsLock};
  return {0, kCapsLock, numLock, static_cast<std::uint16_t>(kCapsLock | numLock)};
}

std::vector<xcb_keycode_t> X11GlobalShortcuts::Impl::keycodesFor(xcb_keysym_t keysym) const {
  std::vector<xcb_keycode_t> out;
  XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, keysym));
  if (!codes) return out;
  // One keysym can sit on several keys, and XCB ends the list with XCB_NO_SYMBOL.
  for (const xcb_keycode_t* c = codes.get(); *c != XCB_NO_SYMBOL; ++c) out.push_back(*c);
  return out;
}

// Claims each keycode of the keysym with each lock variant. Ctrl on one keycode, with Num Lock on
// Mod2, asks for modifiers 4, 6, 20 and 22. The binding may be new and outside the map, or already
// in it when regrabAll() calls.
Result<void> X11GlobalShortcuts::Impl::grab(Binding& binding) {
  const std::vector<xcb_keycode_t> keycodes = keycodesFor(binding.keysym);
  if (keycodes.empty()) return fail(QStringLiteral("no key on this keyboard gives %1").arg(binding.accelerator));
  std::vector<Grab> wanted;
  for (xcb_keycode_t code : keycodes) {
    for (std::uint16_t lock : lockVariants()) wanted.emplace_back(code, static_cast<std::uint16_t>(binding.modifiers | lock));
  }
  // Two names for one physical combination ("Ctrl+Plus" and "Ctrl+=" on a US keyboard):
  // X would silently share the grab, and releasing one would kill the other.
  for (const auto& [hotkey, other] : bindings) {
    // During a regrab the binding is itself in the map and must not count as its own rival.
    if (&other == &binding) continue;
    for (const Grab& g : other.grabs) {
      if (std::find(wanted.begin(), wanted.end(), g) != wanted.end()) {
        return fail(QStringLiteral("%1 is the same key combination as %2").arg(binding.accelerator, other.accelerator));
      }
    }
  }
  std::vector<xcb_void_cookie_t> cookies;
  for (const Grab& g : wanted) {
    // All requests go out before the first answer is awaited, which saves a round trip per grab.
    // The grab call takes modifiers before the keycode, while the ungrab call takes the keycode
    // first.
    cookies.push_back(xcb_grab_key_checked(conn, 0, root, g.second, g.first, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  std::uint8_t errorCode = 0;
  for (const xcb_void_cookie_t& cookie : cookies) {
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(conn, cookie));
    // The first error decides the message, but the loop goes on so that no cookie's error is left
    // uncollected.
    if (error && errorCode == 0) errorCode = error->error_code;
  }
  scheduleDrain();
  if (errorCode != 0) {
    // All or nothing: release the variants that did succeed. Ungrabbing a combination
    // another client holds does not touch its grab.
    for (const Grab& g : wanted) xcb_ungrab_key(conn, g.first, root, g.second);
    xcb_flush(conn);
    if (errorCode == kBadAccess) {
      return fail(QStringLiteral("%1 is already grabbed by another X client").arg(binding.accelerator));
    }
    return fail(QStringLiteral("the X server refused to grab %1 (X error %2)").arg(binding.accelerator).arg(errorCode));
  }
  // Recorded only after full success, so the list matches what the server holds for us.
  binding.grabs = std::move(wanted);
  return {};
}

// On an error the grabs stay listed and unregisterShortcut() keeps the binding, so the release can
// be tried again.
Result<void> X11GlobalShortcuts::Impl::ungrab(Binding& binding) {
  std::vector<xcb_void_cookie_t> cookies;
  for (const Grab& g : binding.grabs) cookies.push_back(xcb_ungrab_key_checked(conn, g.first, root, g.second));
  std::uint8_t errorCode = 0;
  for (const xcb_void_cookie_t& cookie : cookies) {
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(conn, cookie));
    if (error && errorCode == 0) errorCode = error->error_code;
  }
  scheduleDrain();
  if (errorCode != 0) {
    return fail(QStringLiteral("the X server refused to release %1 (X error %2)").arg(binding.accelerator).arg(errorCode));
  }
  binding.grabs.clear();
  return {};
}

// The keyboard mapping changed: the same keysyms may now sit on other keycodes, and the
// lock or Alt/Super modifiers on other bits.
void X11GlobalShortcuts::Impl::regrabAll() {
  // All bindings let go before any is grabbed again. In a single loop, grab() would compare new
  // keycodes with the outdated ones of later bindings and report false conflicts.
  for (auto& [hotkey, binding] : bindings) {
    for (const Grab& g : binding.grabs) xcb_ungrab_key(conn, g.first, root, g.second);
    binding.grabs.clear();
  }
  readModifierMasks();
  for (auto& [hotkey, binding] : bindings) {
    binding.modifiers = maskFor(hotkey.modifiers);
    // A binding that cannot be grabbed stays in the map without grabs and gets another try at the
    // next mapping change.
    if (auto r = grab(binding); !r) {
      hotkeyLog()->warn("[shortcut] {} lost after a keyboard mapping change: {}", binding.accelerator.toStdString(),
                  r.error().toStdString());
    }
  }
  xcb_flush(conn);
}

// Replies awaited by our own requests can pull events into XCB's queue without the socket
// becoming readable again, so every request is followed by a drain from the event loop.
void X11GlobalShortcuts::Impl::scheduleDrain() {
  // Queued rather than called directly, because grab() also runs while regrabAll() iterates over
  // the bindings, and a handler run at that point could change the map.
  QMetaObject::invokeMethod(&context, [this] { drain(); }, Qt::QueuedConnection);
}

void X11GlobalShortcuts::Impl::drain() {
  if (!conn) return;
  // Reads until XCB's queue is empty, since events already queued do not make the socket signal
  // again.
  while (xcb_generic_event_t* raw = xcb_poll_for_event(conn)) {
    XcbPtr<xcb_generic_event_t> event(raw);
    handle(event.get());
  }
  // A closed socket stays readable, so the notifier would fire without end. The isEnabled() test
  // also keeps the error from being logged twice.
  if (const int err = xcb_connection_has_error(conn); err != 0 && notifier && notifier->isEnabled()) {
    notifier->setEnabled(false);
    hotkeyLog()->error("[shortcut] Lost the X server connection (error {}); global shortcuts stop working", err);
  }
}

void X11GlobalShortcuts::Impl::handle(const xcb_generic_event_t* event) {
  // The top bit marks events made by another client with SendEvent: 0x82 and 0x02 both count as a
  // key press.
  switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS: {
      const auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event);
      // Drops lock and mouse button bits: Ctrl with Num Lock on Mod2 arrives as 20 and becomes 4,
      // the value stored in the binding.
      const std::uint16_t state = e->state & relevantModifiers();
      // A copy, so that a handler which unregisters its own shortcut does not destroy the function
      // being run.
      Handler handler;
      for (auto& [hotkey, binding] : bindings) {
        if (binding.modifiers != state) continue;
        bool matches = false;
        for (const Grab& g : binding.grabs) matches = matches || g.first == e->detail;
        if (!matches) continue;
        // Without XKB's detectable auto-repeat (whose use would cost us core MappingNotify
        // for new keyboards), a held key repeats as release + press sharing one timestamp.
        auto released = lastRelease.find(e->detail);
        // A release at 5000 followed by a press at 5000 is a repeat, while a press at 5120 is a
        // new one.
        const bool repeat = released != lastRelease.end() && released->second == e->time;
        if (!repeat) handler = binding.handler;
        // The first match is enough, because grab() refuses a pair that another binding holds.
        break;
      }
      if (handler) handler();  // may change the bindings; nothing above is used afterwards
      break;
    }
    case XCB_KEY_RELEASE: {
      const auto* e = reinterpret_cast<const xcb_key_release_event_t*>(event);
      // A key press activates the grab until the key goes up, so its release is delivered here as
      // well.
      lastRelease[e->detail] = e->time;
      break;
    }
    case XCB_MAPPING_NOTIFY: {
      auto* e = reinterpret_cast<xcb_mapping_notify_event_t*>(const_cast<xcb_generic_event_t*>(event));
      if (e->request == XCB_MAPPING_POINTER) break;
      // Must precede regrabAll(), which reads keycodes and modifiers from this table. The call
      // takes a non-const event, hence the cast above.
      xcb_refresh_keyboard_mapping(symbols, e);
      regrabAll();
      break;
    }
    default:
      break;
  }
}

X11GlobalShortcuts::X11GlobalShortcuts(const char* display) : d_(std::make_unique<Impl>()) { d_->connect(display); }

X11GlobalShortcuts::~X11GlobalShortcuts() {
  if (!d_->conn) return;
  // The notifier watches the connection's descriptor, so it goes before the disconnect closes that
  // descriptor.
  delete d_->notifier;
  d_->notifier = nullptr;
  if (d_->symbols) xcb_key_symbols_free(d_->symbols);
  xcb_disconnect(d_->conn);  // the server drops our grabs with the connection
  d_->conn = nullptr;
}

QString X11GlobalShortcuts::unavailableReason() const { return d_->unavailable; }

Result<void> X11GlobalShortcuts::registerShortcut(const QString& accelerator, Handler handler) {
  if (!d_->conn) return fail(d_->unavailable);
  const auto hotkey = parseAccelerator(accelerator);
  if (!hotkey) return fail(QStringLiteral("\"%1\" is not a valid accelerator").arg(accelerator));
  // The map is keyed by the parsed hotkey, so another spelling that parses to the same value is
  // also found.
  if (d_->bindings.count(*hotkey)) return fail(QStringLiteral("%1 is already registered").arg(accelerator));
  Impl::Binding binding;
  binding.accelerator = accelerator;
  binding.handler = std::move(handler);
  binding.keysym = xkb_keysym_from_name(hotkey->key.toLatin1().constData(), XKB_KEYSYM_CASE_INSENSITIVE);
  binding.modifiers = d_->maskFor(hotkey->modifiers);
  if (binding.keysym == XKB_KEY_NoSymbol) return fail(QStringLiteral("no key symbol for %1").arg(accelerator));
  // Grabbing comes before the insert, so a refused shortcut leaves the map unchanged.
  if (auto r = d_->grab(binding); !r) return r;
  d_->bindings.emplace(*hotkey, std::move(binding));
  return {};
}

Result<void> X11GlobalShortcuts::unregisterShortcut(const QString& accelerator) {
  if (!d_->conn) return fail(d_->unavailable);
  const auto hotkey = parseAccelerator(accelerator);
  // Text that does not parse is treated like an unknown shortcut.
  auto it = hotkey ? d_->bindings.find(*hotkey) : d_->bindings.end();
  if (it == d_->bindings.end()) return fail(QStringLiteral("%1 is not registered").arg(accelerator));
  if (auto r = d_->ungrab(it->second); !r) return r;
  d_->bindings.erase(it);
  return {};
}

// Tells whether a binding exists, which stays true even if its grabs were lost in a mapping
// change.
bool X11GlobalShortcuts::isRegistered(const QString& accelerator) const {
  const auto hotkey = parseAccelerator(accelerator);
  return hotkey && d_->bindings.count(*hotkey);
}

// Returns an object even without an X server. Registering on it then fails with the stored reason.
std::unique_ptr<GlobalShortcuts> createGlobalShortcuts() {
  auto service = std::make_unique<X11GlobalShortcuts>();
  if (!service->unavailableReason().isEmpty()) {
    hotkeyLog()->error("[shortcut] Global shortcuts unavailable: {}", service->unavailableReason().toStdString());
  } else if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
    hotkeyLog()->warn(
        "[shortcut] Wayland session: global shortcuts are X11 key grabs and only fire while an X11 (XWayland) "
        "window has the keyboard focus");
  }
  return service;
}

}  // namespace korvel
