// Hotkeys in a Wayland session through the GlobalShortcuts portal (a stand-in of its documented
// interface on a private bus), and without it.
#include <gtest/gtest.h>

#include "platform/linux/wayland_shortcuts.h"
#include "platform/portal_stand_in.h"
#include "support/event_loop.h"

namespace korvel {
namespace {

// An action carries no handler. It is tied to one by its keys, so these must name the same hotkeys
// that the tests pass to registerShortcut().
const std::vector<GlobalShortcuts::NamedShortcut> kActions = {
    {"listen", "Start or stop listening", "CmdOrCtrl+N"},
    {"center", "Centre Korvel on its screen", "CmdOrCtrl+Shift+Space"},
};

TEST(GlobalShortcutsPortal, BindsTheActionsAndRunsTheirHandlersWhenActivated) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  test::PortalStandIn portal(bus, {});
  WaylandShortcuts shortcuts([&] { return bus.connect("client"); });
  int listens = 0, centres = 0;
  ASSERT_TRUE(shortcuts.registerShortcut("CmdOrCtrl+N", [&] { ++listens; }));
  ASSERT_TRUE(shortcuts.registerShortcut("Ctrl+Shift+Space", [&] { ++centres; }));
  // Hotkeys are compared by meaning, not by text, so this spelling collides with "CmdOrCtrl+N".
  EXPECT_FALSE(shortcuts.registerShortcut("Control+n", [] {})) << "the same keys twice";

  std::optional<bool> bound;
  // Connected before binding so that the signal cannot be missed. The optional tells "no answer
  // yet" from an answer of false.
  QObject::connect(&shortcuts, &WaylandShortcuts::portalBound, [&](bool ok) { bound = ok; });
  shortcuts.bindNamedShortcuts(kActions);
  EXPECT_EQ(shortcuts.route(), "portal");
  ASSERT_TRUE(test::waitUntil([&] { return bound.has_value(); }));
  EXPECT_TRUE(*bound);

  const auto sent = portal.boundShortcuts();
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].id, "listen");
  // The action's "CmdOrCtrl+N" is sent in the portal's own notation, with the modifier in capitals
  // and the key as a keysym name.
  EXPECT_EQ(sent[0].properties.value("preferred_trigger").toString(), "CTRL+n");
  EXPECT_EQ(sent[0].properties.value("description").toString(), "Start or stop listening");
  EXPECT_EQ(shortcuts.desktopTriggers().at("center"), "Ctrl+SHIFT+space");

  portal.activate("listen");
  // The activation travels over the bus, so the handler runs some time after activate() returns.
  ASSERT_TRUE(test::waitUntil([&] { return listens == 1; }));
  portal.activate("center");
  ASSERT_TRUE(test::waitUntil([&] { return centres == 1; }));
  EXPECT_EQ(listens, 1);
}

TEST(GlobalShortcutsPortal, WithoutThePortalOnlyNamedActionsRun) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  test::PortalStandIn portal(bus, {true, false, true, 0, {}});  // a portal without GlobalShortcuts
  WaylandShortcuts shortcuts([&] { return bus.connect("client"); });
  int listens = 0;
  ASSERT_TRUE(shortcuts.registerShortcut("CmdOrCtrl+N", [&] { ++listens; }));
  shortcuts.bindNamedShortcuts(kActions);
  // The route is already settled when bindNamedShortcuts() returns, so nothing is awaited here.
  EXPECT_EQ(shortcuts.route(), "desktop-bindings");
  EXPECT_TRUE(shortcuts.desktopTriggers().empty());
  // Runs the handler before returning, which is why the count below is checked without a wait.
  EXPECT_TRUE(shortcuts.activate("listen"));
  EXPECT_FALSE(shortcuts.activate("center")) << "bound by name, but nothing registered its keys";
  EXPECT_FALSE(shortcuts.activate("nonsense"));
  EXPECT_EQ(listens, 1);
  // Another spelling of the registered keys is enough to remove them.
  ASSERT_TRUE(shortcuts.unregisterShortcut("Ctrl+N"));
  EXPECT_FALSE(shortcuts.isRegistered("CmdOrCtrl+N"));
}

}  // namespace
}  // namespace korvel
