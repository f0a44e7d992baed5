// Which session we are in and which Qt platform plugin follows; the portal's trigger words.
#include <gtest/gtest.h>

#include <map>

#include "platform/linux/session_kind.h"
#include "platform/linux/wayland_shortcuts.h"

namespace korvel {
namespace {

// The lookup holds its own copy of the map, so it may outlive the argument. A variable that is not
// in the map reads as a null QString.
EnvLookup envOf(std::map<std::string, QString> vars) {
  return [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? QString() : it->second;
  };
}

TEST(WaylandSession, SessionAndQtPlatformFollowTheEnvironment) {
  struct Case {
    std::map<std::string, QString> env;
    SessionKind session;
    QString qpa;
  };
  // Either WAYLAND_DISPLAY or a session type of "wayland", in any of the cases used here, makes a
  // Wayland session, even with DISPLAY set. An empty qpa means no plugin is forced; "xcb" is
  // expected only when a Wayland session also has DISPLAY and the user has not set
  // QT_QPA_PLATFORM.
  const Case cases[] = {
      {{{"DISPLAY", ":0"}}, SessionKind::X11, {}},
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, SessionKind::X11, {}},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, SessionKind::Wayland, "xcb"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, SessionKind::Wayland, "xcb"},
      {{{"XDG_SESSION_TYPE", "Wayland"}}, SessionKind::Wayland, {}},  // no XWayland: Qt picks native
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, SessionKind::Wayland, {}},
      // The user's own choice of plugin stands.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}, {"QT_QPA_PLATFORM", "wayland"}}, SessionKind::Wayland, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detectSession(envOf(c.env)), c.session);
    EXPECT_EQ(qtPlatformFor(envOf(c.env)), c.qpa);
  }
}

// Modifiers turn into upper-case words, with Super as LOGO, and a letter goes to lower case:
// "Alt+Super+B" gives "ALT+LOGO+b". Enter is renamed Return, while Left and F5 pass unchanged.
TEST(WaylandSession, PortalTriggersUseThePortalsKeyNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Shift+Space", "CTRL+SHIFT+space"},
      {"CmdOrCtrl+Enter", "CTRL+Return"},
      {"CmdOrCtrl+Left", "CTRL+Left"},
      {"Alt+Super+B", "ALT+LOGO+b"},
      {"F5", "F5"},
  };
  for (const auto& [accelerator, trigger] : cases) {
    auto hotkey = parseAccelerator(QString::fromLatin1(accelerator));
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(hotkey) << accelerator;
    EXPECT_EQ(portalTrigger(*hotkey), QString::fromLatin1(trigger)) << accelerator;
  }
}

}  // namespace
}  // namespace korvel
