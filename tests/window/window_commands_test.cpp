/*
 * Drives the window commands and their helpers against a fake shell whose windows record calls,
 * size, position and flags. Commands go through the table as a page would send them, while helpers
 * such as toggleClickThrough() are called directly with the same context. Results show up in the
 * fake window, in the shared application state or in the stored window state. Resizing and content
 * protection act after a delay, so those tests wait before they look.
 */
#include "app/commands.h"
#include "window/window_commands.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "core/command_table.h"
#include "support/dispatch.h"
#include "support/fake_shell.h"

using namespace korvel;
using korvel::test::invoke;

class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override { table = buildCommandTable(); }
  CommandTable table;
  test::TestApp app;
};

TEST_F(WindowCommands, OpacityDefaultsClampsAndKeepsHandEditedValues) {
  EXPECT_EQ(invoke(table, app.ctx, "get_opacity")->toDouble(), 0.8);
  ASSERT_TRUE(invoke(table, app.ctx, "set_opacity", {{"value", 0.1}}).ok());
  EXPECT_EQ(invoke(table, app.ctx, "get_opacity")->toDouble(), 0.4);
  ASSERT_TRUE(invoke(table, app.ctx, "set_opacity", {{"value", 3}}).ok());
  EXPECT_EQ(invoke(table, app.ctx, "get_opacity")->toDouble(), 1.0);

  // Missing value: rejected, stored opacity untouched.
  auto missing = invoke(table, app.ctx, "set_opacity");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(invoke(table, app.ctx, "get_opacity")->toDouble(), 1.0);

  // Writing to the store directly bypasses the clamp, as a hand edit would. The number 1.7 is
  // returned as it stands, while text falls back to the default 0.8.
  auto store = app.services.store->open(kWindowStateFile);
  (*store)->set("opacity", 1.7);
  EXPECT_EQ(invoke(table, app.ctx, "get_opacity")->toDouble(), 1.7);
  (*store)->set("opacity", "loud");
  EXPECT_EQ(invoke(table, app.ctx, "get_opacity")->toDouble(), 0.8);
}

TEST_F(WindowCommands, ContentDimensionsIgnoresNonPositiveSizes) {
  auto& w = app.addMain();
  // One non-positive side is enough to drop the request, yet the caller still gets a success
  // reply.
  for (auto dims : {QJsonObject{{"width", 0}, {"height", 300}}, QJsonObject{{"width", 400}, {"height", -1}}}) {
    EXPECT_TRUE(invoke(table, app.ctx, "update_content_dimensions", {{"dimensions", dims}}).ok());
  }
  EXPECT_TRUE(w.calls.empty());
  // An ignored call must not advance the generation, since it does not count as a newer resize
  // request.
  EXPECT_EQ(app.state.resize_generation.load(), 0u);
}

TEST_F(WindowCommands, OnlyTheLastCallOfABurstResizes) {
  auto& w = app.addMain();
  w.position = QPoint(1300, 100);
  int settled = 0;
  QElapsedTimer clock;
  clock.start();
  qint64 lastCallAt = 0;
  for (int i = 0; i < 3; ++i) {
    // Read before the dispatch, so the measured span cannot come out shorter than the real wait.
    // The check below allows 5 ms of timer slack.
    lastCallAt = clock.elapsed();
    table.dispatch(app.ctx, "update_content_dimensions",
                   {{"dimensions", QJsonObject{{"width", 300 + i * 100}, {"height", 120.2}}}}, {},
                   [&](CommandResult) { ++settled; });
    // The predicate is never true, so this just lets 50 ms pass. The gap has to stay below
    // kResizeDebounceMs, or the calls would no longer form one burst.
    test::waitUntil([] { return false; }, 50);
  }
  // Calls overtaken by a later one must still settle, or their callers would wait forever.
  ASSERT_TRUE(test::waitUntil([&] { return settled == 3; }, 3000));
  EXPECT_GE(clock.elapsed() - lastCallAt, kResizeDebounceMs - 5);
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "size"), 1);
  // The last call asked for 300 + 2 * 100 = 500 by 120.2, and the height is rounded up to 121. At
  // x = 1300 the window would end at 1800 on a 1440-wide monitor.
  EXPECT_EQ(w.size, QSize(500, 121));
  EXPECT_EQ(w.position, QPoint(1440 - 500, 100)) << "moved left so it fits on its monitor";
}

TEST_F(WindowCommands, ClickThroughTogglesNotifiesAndKeepsStateOnRefusal) {
  auto& w = app.addMain();
  toggleClickThrough(app.ctx);
  EXPECT_TRUE(w.ignoresMouse);
  EXPECT_TRUE(app.state.click_through.load());
  toggleClickThrough(app.ctx);
  EXPECT_FALSE(app.state.click_through.load());
  const auto events = app.events.snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "click-through-changed");
  EXPECT_EQ(events[0].second, QJsonValue(true));
  EXPECT_EQ(events[1].second, QJsonValue(false));
  ASSERT_EQ(app.notifications->sent.size(), 2u);
  EXPECT_TRUE(app.notifications->sent[0].second.startsWith("Click-through ON"));
  EXPECT_EQ(app.notifications->sent[1].second, "Click-through OFF — Korvel is interactive again.");

  // Makes the fake window refuse the change. The state must stay off and no third event may be
  // sent, or the page would show a mode the window is not in.
  w.ignoreMouseError = "refused";
  toggleClickThrough(app.ctx);
  EXPECT_FALSE(app.state.click_through.load());
  EXPECT_EQ(app.events.snapshot().size(), 2u);
}

TEST_F(WindowCommands, ShowArmsContentProtectionAfterTheDelayUnlessDebug) {
  auto& w = app.addMain();
  // Cleared first because a value inherited from the environment would keep protection from being
  // armed.
  qunsetenv("KORVEL_DEBUG");
  showMainWindow(app.ctx, w);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.contentProtected);
  ASSERT_TRUE(test::waitUntil([&] { return w.contentProtected; }, 2000));

  // A fresh window is needed, since the first one is already protected.
  auto& second = app.shell.windows["workspace"] = std::make_unique<test::FakeWindow>("workspace");
  qputenv("KORVEL_DEBUG", "1");
  showMainWindow(app.ctx, *second);
  // Waits to show that nothing happens. If the arming delay ever grows past 400 ms, this wait has
  // to grow with it, or the check below proves nothing.
  test::waitUntil([] { return false; }, 400);
  EXPECT_TRUE(second->visible);
  EXPECT_FALSE(second->contentProtected);
  qunsetenv("KORVEL_DEBUG");
}

TEST_F(WindowCommands, SaveBoundsFollowsMovesAndResizes) {
  auto& w = app.addMain();
  w.scale = 2.0;
  // Positions and sizes arrive in physical pixels and are stored divided by the scale: 300, 200
  // becomes 150, 100 and 720x1000 becomes 360x500. The second call must keep the position saved by
  // the first.
  saveBoundsPartial(app.ctx, QPoint(300, 200), std::nullopt);
  saveBoundsPartial(app.ctx, std::nullopt, QSize(720, 1000));
  auto store = app.services.store->open(kWindowStateFile);
  EXPECT_EQ((*store)->get("windowBounds").toObject(),
            (QJsonObject{{"x", 150}, {"y", 100}, {"width", 360}, {"height", 500}}));
}

TEST_F(WindowCommands, MoveWindowNudgesOnItsMonitor) {
  auto& w = app.addMain();
  // Already past the furthest allowed x, so a nudge to the right pulls the window back. Half of
  // its 360 width may hang over, which gives 1440 - 180 = 1260.
  w.position = QPoint(1430, 100);
  moveWindow(app.ctx, 1, 0);
  EXPECT_EQ(w.position, QPoint(1440 - 180, 100));
  w.monitor.reset();
  moveWindow(app.ctx, -1, 0);
  EXPECT_EQ(w.position, QPoint(1440 - 180, 100)) << "no monitor: nothing happens";
}

TEST_F(WindowCommands, ResizeGripStartsTheWindowManagersResizeFromTheNamedEdge) {
  auto& w = app.addMain();
  ASSERT_TRUE(invoke(table, app.ctx, "start_window_resize", {{"edge", "bottom-right"}}).ok());
  EXPECT_EQ(w.resizeEdges, Qt::BottomEdge | Qt::RightEdge);
  ASSERT_TRUE(invoke(table, app.ctx, "start_window_resize", {{"edge", "left"}}).ok());
  EXPECT_EQ(w.resizeEdges, Qt::Edges(Qt::LeftEdge));
  // Edge names must match exactly, including case.
  for (const char* bad : {"middle", "", "Bottom-Right"}) {
    auto rejected = invoke(table, app.ctx, "start_window_resize", {{"edge", bad}});
    EXPECT_FALSE(rejected.ok()) << bad;
  }
  // Two requests were accepted; the three rejected ones must not have reached the window.
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "system-resize"), 2);
}

TEST_F(WindowCommands, SizeStepsGrowAndShrinkTheOverlayWithinItsBounds) {
  auto& w = app.addMain();
  ASSERT_TRUE(invoke(table, app.ctx, "step_window_size", {{"width", 1}, {"height", 1}}).ok());
  EXPECT_EQ(w.size, QSize(400, 640));
  ASSERT_TRUE(invoke(table, app.ctx, "step_window_size", {{"width", -1}, {"height", 0}}).ok());
  // A step is 40 wide, so the first shrink goes from 400 to 360 and this one would reach 320 but
  // is held at 360.
  ASSERT_TRUE(invoke(table, app.ctx, "step_window_size", {{"width", -1}, {"height", 0}}).ok());
  EXPECT_EQ(w.size, QSize(360, 640)) << "never narrower than 360";
  auto rejected = invoke(table, app.ctx, "step_window_size", {{"width", 2}, {"height", 0}});
  EXPECT_FALSE(rejected.ok());
  EXPECT_EQ(w.size, QSize(360, 640));
}

TEST_F(WindowCommands, CloseHidesTheOverlayWithoutQuitting) {
  auto& w = app.addMain();
  ASSERT_TRUE(invoke(table, app.ctx, "show_main_window").ok());
  ASSERT_TRUE(invoke(table, app.ctx, "hide_main_window").ok());
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(app.shell.exitCode.has_value());
}
