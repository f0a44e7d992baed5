// What each hotkey does, pressed through the scripted hotkey service.
#include <gtest/gtest.h>

#include "shortcut_fixture.h"
#include "support/event_loop.h"

using namespace korvel;
using test::ShortcutApp;

namespace {
// Hidden is a window that exists with `visible` false; Missing is a shell that holds no window at
// all.
enum class Overlay { Visible, Hidden, Missing };
}

TEST(HotkeyActions, EachHotkeyActsOnTheOverlayOrBroadcasts) {
  qputenv("KORVEL_DEBUG", "1");  // content protection is checked in its own test
  const struct {
    const char* accelerator;
    Overlay overlay;
    // The full, ordered list the fake window must have recorded. Click-through leaves it empty
    // because `FakeWindow::setIgnoreMouseEvents` adds no entry.
    std::vector<std::string> windowCalls;
    QStringList events;
    QPoint position;  // physical, starting from (100, 100)
  } kCases[] = {
      {"CmdOrCtrl+Enter", Overlay::Visible, {}, {"analyze-screenshots"}, {100, 100}},
      {"CmdOrCtrl+N", Overlay::Visible, {}, {"toggle-transcription"}, {100, 100}},
      {"CmdOrCtrl+B", Overlay::Visible, {"hide"}, {}, {100, 100}},
      {"CmdOrCtrl+B", Overlay::Hidden, {"show"}, {}, {100, 100}},
      {"CmdOrCtrl+I", Overlay::Visible, {"show"}, {"focus-chat-input"}, {100, 100}},
      {"CmdOrCtrl+I", Overlay::Missing, {}, {"focus-chat-input"}, {}},
      {"CmdOrCtrl+Shift+Space", Overlay::Visible, {"center", "show"}, {}, {100, 100}},
      {"CmdOrCtrl+H", Overlay::Hidden, {}, {"validate-session-for-screenshot"}, {100, 100}},
      {"CmdOrCtrl+U", Overlay::Hidden, {"show"}, {"focus-followup-input"}, {100, 100}},
      {"CmdOrCtrl+U", Overlay::Visible, {}, {"focus-followup-input"}, {100, 100}},
      {"CmdOrCtrl+U", Overlay::Missing, {}, {"focus-followup-input"}, {}},
      {"CmdOrCtrl+E", Overlay::Visible, {}, {"click-through-changed"}, {100, 100}},
      {"CmdOrCtrl+Left", Overlay::Visible, {"position"}, {}, {90, 100}},
      {"CmdOrCtrl+Right", Overlay::Visible, {"position"}, {}, {110, 100}},
      {"CmdOrCtrl+Up", Overlay::Visible, {"position"}, {}, {100, 90}},
      {"CmdOrCtrl+Down", Overlay::Visible, {"position"}, {}, {100, 110}},
      {"CmdOrCtrl+Shift+Space", Overlay::Missing, {}, {}, {}},
      {"CmdOrCtrl+B", Overlay::Missing, {}, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.accelerator);
    ShortcutApp app;
    // Set on the field, not through `show()` or `hide()`, which would add an entry to `calls`
    // before the key is pressed.
    app.window->visible = c.overlay == Overlay::Visible;
    // Clearing the map destroys the FakeWindow, so `app.window` dangles from here on. That is why
    // the visibility is set before it and why the Missing cases leave the loop before the window
    // checks.
    if (c.overlay == Overlay::Missing) app.app.shell.windows.clear();

    ASSERT_TRUE(app.hotkeys->press(c.accelerator));
    EXPECT_EQ(app.eventNames(), c.events);
    if (c.overlay == Overlay::Missing) continue;
    EXPECT_EQ(app.window->calls, c.windowCalls);
    EXPECT_EQ(app.window->position, c.position);
  }
  qunsetenv("KORVEL_DEBUG");
}

TEST(HotkeyActions, ClickThroughHotkeyTogglesAndBroadcastsTheNewState) {
  ShortcutApp app;
  ASSERT_TRUE(app.hotkeys->press("CmdOrCtrl+E"));
  ASSERT_TRUE(app.hotkeys->press("CmdOrCtrl+E"));
  const auto events = app.app.events.snapshot();
  ASSERT_EQ(events.size(), 2u);
  // The window starts out taking mouse input, so the first press reports true and the second
  // false, and the window itself must end where it began.
  EXPECT_EQ(events[0].second, QJsonValue(true));
  EXPECT_EQ(events[1].second, QJsonValue(false));
  EXPECT_FALSE(app.window->ignoresMouse);
}

TEST(HotkeyActions, ShowHotkeyTwiceHidesThenShowsWithContentProtectionRearmed) {
  // This test needs the variable absent, since content protection is what it waits for.
  qunsetenv("KORVEL_DEBUG");
  ShortcutApp app;
  ASSERT_TRUE(app.hotkeys->press("CmdOrCtrl+B"));
  EXPECT_FALSE(app.window->visible);
  ASSERT_TRUE(app.hotkeys->press("CmdOrCtrl+B"));
  EXPECT_TRUE(app.window->visible);
  // Protection arrives some time after the press has returned, so the event loop has to run before
  // `calls` is compared; checked at once, the list could still lack "protect".
  EXPECT_TRUE(test::waitUntil([&] { return app.window->contentProtected; }, 3000));
  EXPECT_EQ(app.window->calls, (std::vector<std::string>{"hide", "show", "protect"}));
}
