// The real X11 hotkey service under an X server ($DISPLAY; CI runs Xvfb -noreset), fired
// with plain `xdotool key` (XTEST), which passive grabs see like a real keyboard.
#include "app/commands.h"
#include "platform/linux/x11_hotkeys.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <QProcess>

#include "shortcuts/hotkey_actions.h"
#include "shortcuts/shortcut_commands.h"
#include "support/dispatch.h"
#include "support/event_loop.h"
#include "support/fake_shell.h"

using namespace korvel;

namespace {

// A macro because GTEST_SKIP and FAIL return from the function they stand in; in a helper function
// they would leave only the helper. An empty or unset DISPLAY is a failure unless
// KORVEL_TEST_NO_SERVICES is set, so a run cannot skip these tests unnoticed.
#define REQUIRE_X_SERVER()                                                                      \
  do {                                                                                          \
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {                                               \
      if (qEnvironmentVariableIsSet("KORVEL_TEST_NO_SERVICES")) GTEST_SKIP() << "no X server";  \
      FAIL() << "These tests need an X server: start Xvfb -noreset and set DISPLAY.";           \
    }                                                                                           \
  } while (0)

// Returns void because the ASSERT macros need it. A failed assertion ends only this helper and the
// caller goes on, so the failure is recorded but the test is not stopped at that point.
void xdotool(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  ASSERT_TRUE(p.waitForFinished(10000)) << "xdotool did not run: " << p.errorString().toStdString();
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Lets queued X events reach the service, then reports whether the count stays put.
void settle(int ms = 150) { test::waitUntil([] { return false; }, ms); }

// A second X client, as another application holding keys would be.
class OtherClient {
 public:
  // Key grabs belong to a connection, so a separate one is needed to compete with the service. The
  // null display name means $DISPLAY, the server that the service uses too.
  OtherClient() {
    conn_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    symbols_ = xcb_key_symbols_alloc(conn_);
  }
  // Disconnecting also releases the grabs this client made, so they do not reach into the next
  // test.
  ~OtherClient() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(conn_);
  }
  // Returns the first keycode that carries the symbol, or 0 if none does. The list is allocated by
  // the library and has to be freed here.
  xcb_keycode_t keycode(xcb_keysym_t sym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    free(codes);
    return code;
  }
  bool grab(xcb_keysym_t sym, std::uint16_t mods) {
    // The checked request waits for the server's answer, so on success the grab is in force before
    // the service makes its own attempt.
    xcb_generic_error_t* e = xcb_request_check(
        conn_, xcb_grab_key_checked(conn_, 0, root_, mods, keycode(sym), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    free(e);
    return e == nullptr;
  }
  xcb_connection_t* connection() { return conn_; }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_;
  xcb_key_symbols_t* symbols_;
};

}  // namespace

class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SERVER();
    service = std::make_unique<X11GlobalShortcuts>();
    ASSERT_TRUE(service->unavailableReason().isEmpty()) << service->unavailableReason().toStdString();
  }
  std::unique_ptr<X11GlobalShortcuts> service;
};

TEST_F(X11Hotkeys, FiresOncePerPressWhateverTheLockState) {
  int presses = 0;
  ASSERT_TRUE(service->registerShortcut("CmdOrCtrl+Alt+B", [&] { ++presses; }).ok());
  // X matches the modifiers of a grab exactly and counts Caps Lock and Num Lock among them, so a
  // grab for plain Ctrl+Alt would miss the locked cases. Each lock key is pressed a second time to
  // switch it off again before the next sequence.
  const QStringList kSequences[] = {
      {"key", "ctrl+alt+b"},
      {"key", "Caps_Lock", "ctrl+alt+b", "Caps_Lock"},
      {"key", "Num_Lock", "ctrl+alt+b", "Num_Lock"},
      {"key", "Caps_Lock", "Num_Lock", "ctrl+alt+b", "Num_Lock", "Caps_Lock"},
      // Held past the auto-repeat delay: still one press.
      {"keydown", "ctrl+alt+b", "sleep", "1.2", "keyup", "ctrl+alt+b"},
  };
  int expected = 0;
  for (const QStringList& sequence : kSequences) {
    SCOPED_TRACE(sequence.join(' ').toStdString());
    xdotool(sequence);
    ++expected;
    // The wait ends at the first press that arrives. The pause after it gives a surplus press,
    // such as one from auto-repeat, time to show up before the exact comparison.
    EXPECT_TRUE(test::waitUntil([&] { return presses >= expected; }, 3000));
    settle();
    EXPECT_EQ(presses, expected);
  }

  xdotool({"key", "alt+b"});  // other modifiers: not ours
  settle();
  EXPECT_EQ(presses, expected);

  // Spelt differently from the registration on purpose: the release goes by the combination, not
  // by the text.
  ASSERT_TRUE(service->unregisterShortcut("ctrl+alt+B").ok());
  EXPECT_FALSE(service->isRegistered("CmdOrCtrl+Alt+B"));
  xdotool({"key", "ctrl+alt+b"});
  settle();
  EXPECT_EQ(presses, expected);
}

TEST_F(X11Hotkeys, RefusesAHotkeyAnotherClientHoldsAndDuplicatesOfItsOwn) {
  OtherClient other;
  ASSERT_TRUE(other.grab(XKB_KEY_k, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));

  const auto r = service->registerShortcut("CmdOrCtrl+Shift+K", [] {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "CmdOrCtrl+Shift+K is already grabbed by another X client");
  EXPECT_FALSE(service->isRegistered("CmdOrCtrl+Shift+K"));

  ASSERT_TRUE(service->registerShortcut("Ctrl+Alt+K", [] {}).ok());
  // The same combination with another modifier name, order and letter case; the error repeats the
  // text of the new request.
  const auto twice = service->registerShortcut("Alt+Control+k", [] {});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "Alt+Control+k is already registered");
  // Releasing a combination that was never registered is an error, not a silent success.
  EXPECT_FALSE(service->unregisterShortcut("Ctrl+Alt+J").ok());

  // Another name for a combination already grabbed (plus shares the equal key).
  ASSERT_TRUE(service->registerShortcut("Ctrl+Alt+=", [] {}).ok());
  const auto alias = service->registerShortcut("Ctrl+Alt+Plus", [] {});
  ASSERT_FALSE(alias.ok());
  EXPECT_EQ(alias.error(), "Ctrl+Alt+Plus is the same key combination as Ctrl+Alt+=");
}

TEST_F(X11Hotkeys, FollowsTheKeyToItsNewKeycodeAfterAMappingChange) {
  int presses = 0;
  ASSERT_TRUE(service->registerShortcut("Ctrl+Alt+B", [&] { ++presses; }).ok());

  // Move the b keysym to an unused keycode (as a layout switch would).
  OtherClient other;
  xcb_connection_t* c = other.connection();
  const xcb_setup_t* setup = xcb_get_setup(c);
  // Both ends are included: keycodes 8 to 255 would give 248.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  ASSERT_NE(map, nullptr);
  const int per = map->keysyms_per_keycode;
  // A flat table that points into `map`, with `per` entries for each keycode. With 7 per keycode,
  // the one at i = 2 owns entries 14 to 20.
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  int oldCode = -1, spare = -1;
  for (int i = 0; i < count; ++i) {
    bool empty = true;
    for (int j = 0; j < per; ++j) empty = empty && syms[i * per + j] == XCB_NO_SYMBOL;
    if (syms[i * per] == XKB_KEY_b) oldCode = setup->min_keycode + i;
    // Takes the first keycode above 100 whose entries are all empty, so no other key loses its
    // meaning.
    if (empty && spare < 0 && setup->min_keycode + i > 100) spare = setup->min_keycode + i;
  }
  ASSERT_GT(oldCode, 0);
  ASSERT_GT(spare, 0);
  // A copy of the whole row, so that Shift and the other levels move along with b and can be put
  // back later. The assertions above keep the offsets from being computed from -1.
  const std::vector<xcb_keysym_t> original(syms + (oldCode - setup->min_keycode) * per,
                                           syms + (oldCode - setup->min_keycode + 1) * per);
  const std::vector<xcb_keysym_t> none(per, XCB_NO_SYMBOL);
  auto remap = [&](int code, const std::vector<xcb_keysym_t>& values) {
    // Waits until the server has handled the change, so the remaps take effect in the order
    // written. The result is null on success, which `free` accepts.
    free(xcb_request_check(c, xcb_change_keyboard_mapping_checked(c, 1, code, per, values.data())));
  };
  // The spare keycode gets b before the old one loses it, so the symbol has a key throughout.
  remap(spare, original);
  remap(oldCode, none);
  settle(300);  // MappingNotify reaches the service, which grabs the new keycode

  xdotool({"key", "ctrl+alt+b"});
  // Kept in a variable and checked last, so that the mapping is restored even when the hotkey did
  // not fire. The mapping belongs to the server and would otherwise stay changed for the tests
  // that follow.
  const bool fired = test::waitUntil([&] { return presses == 1; }, 3000);

  remap(oldCode, original);
  remap(spare, none);
  free(map);
  EXPECT_TRUE(fired);
}

// The whole path: start-up registration with the real service, the overlay and the page.
TEST(X11HotkeyActions, DriveTheOverlayAndThePageAndSurviveARefusedReassignment) {
  REQUIRE_X_SERVER();
  qputenv("KORVEL_DEBUG", "1");
  test::TestApp app;
  auto service = std::make_unique<X11GlobalShortcuts>();
  ASSERT_TRUE(service->unavailableReason().isEmpty()) << service->unavailableReason().toStdString();
  app.services.shortcuts = std::move(service);
  test::FakeWindow& overlay = app.addMain();
  overlay.visible = true;
  const CommandTable table = buildCommandTable();
  testing::internal::CaptureStderr();
  registerStartupHotkeys(app.ctx);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // all eight fixed hotkeys taken

  xdotool({"key", "ctrl+b"});
  EXPECT_TRUE(test::waitUntil([&] { return !overlay.visible; }, 3000));
  xdotool({"key", "ctrl+b"});
  EXPECT_TRUE(test::waitUntil([&] { return overlay.visible; }, 3000));

  xdotool({"key", "ctrl+Right"});
  // One step of 10 to the right from (100, 100), at the fake window's scale of 1.
  EXPECT_TRUE(test::waitUntil([&] { return overlay.position == QPoint(110, 100); }, 3000));

  auto transcriptionToggles = [&] {
    int n = 0;
    // The comparison adds 1 for each matching event.
    for (const auto& e : app.events.snapshot()) n += e.first == "toggle-transcription";
    return n;
  };
  xdotool({"key", "ctrl+n"});
  EXPECT_TRUE(test::waitUntil([&] { return transcriptionToggles() == 1; }, 3000));

  OtherClient other;
  // Grabbed after the start-up registration, so this client is in the way of the reassignment
  // only.
  ASSERT_TRUE(other.grab(XKB_KEY_k, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  const auto r = test::invoke(table, app.ctx, "set_shortcut", {{"action", "listen"}, {"shortcut", "CmdOrCtrl+Shift+K"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Shortcut unavailable: CmdOrCtrl+Shift+K is already grabbed by another X client");

  // After the refusal the old hotkey must still be held and still run its handler, which takes the
  // count from 1 to 2.
  xdotool({"key", "ctrl+n"});
  EXPECT_TRUE(test::waitUntil([&] { return transcriptionToggles() == 2; }, 3000));
  qunsetenv("KORVEL_DEBUG");
}

TEST(X11HotkeysOffline, WithoutAnXServerEveryRegistrationFailsWithTheReason) {
  // The display is passed in by name, so this test does not depend on $DISPLAY and runs without a
  // server.
  X11GlobalShortcuts service(":97.0-no-such-display");
  ASSERT_TRUE(service.unavailableReason().startsWith("cannot connect to the X server (:97.0-no-such-display"))
      << service.unavailableReason().toStdString();
  const auto r = service.registerShortcut("CmdOrCtrl+B", [] {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), service.unavailableReason());
  EXPECT_FALSE(service.isRegistered("CmdOrCtrl+B"));
}
