/*
 * Tests the window geometry functions, which take plain rectangles, sizes and stored JSON and
 * return where a window should go, so no window or display is needed. Most tests are tables of
 * cases run through one loop, with the failing case named in the message. The same limits recur
 * throughout: a size is settled first, and the position is then moved so that the result fits its
 * monitor. Restoring and merging also convert between physical pixels and stored values by the
 * scale.
 */
#include "window/window_geometry.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using namespace korvel::geometry;

TEST(FitContent, WidthHeightAndEdgePinning) {
  const QRectF monitor(0, 0, 1440, 900);
  struct Case {
    QSizeF requested;
    QPointF position;
    QSizeF size;
    QPointF placed;
  };
  // The position is worked out from the fitted size, not the requested one. With width 400 on a
  // 1440-wide monitor the furthest x is 1440 - 400 = 1040, so 1300 moves there. A height of 5000
  // becomes 900, which leaves y = 0 as the only fit.
  const Case cases[] = {
      {{200, 300}, {100, 100}, {360, 300}, {100, 100}},      // raised to the minimum width
      {{2000, 300}, {100, 100}, {720, 300}, {100, 100}},     // half the monitor width
      {{400, 120.2}, {100, 100}, {400, 121}, {100, 100}},    // height rounded up
      {{400, 5000}, {100, 100}, {400, 900}, {100, 0}},       // capped at the monitor height, pinned to the top
      {{400, 300}, {1300, 100}, {400, 300}, {1040, 100}},    // partly past the right edge: moved left
      {{400, 300}, {-50, -20}, {400, 300}, {0, 0}},          // left of the monitor: pinned to its edge
  };
  for (const auto& c : cases) {
    const auto p = fitContent(c.requested, monitor, c.position);
    EXPECT_EQ(p.size, c.size) << c.requested.width() << "x" << c.requested.height();
    EXPECT_EQ(p.position, c.placed) << c.requested.width() << "x" << c.requested.height();
  }
  // A monitor narrower than 720 still allows 360.
  EXPECT_EQ(fitContent({900, 100}, QRectF(0, 0, 600, 400), {0, 0}).size.width(), 360);
  // Second monitor to the right: positions are relative to its origin.
  EXPECT_EQ(fitContent({400, 300}, QRectF(1440, 0, 1920, 1080), {3300, 50}).position, QPointF(2960, 50));
}

TEST(StepSize, GrowsAndShrinksWithinTheFittingBounds) {
  const QRectF monitor(0, 0, 1440, 900);
  struct Case {
    // Numbers of steps, not pixels; the table shows that one step is 40.
    int dw, dh;
    QSizeF current;
    QPointF position;
    QSizeF size;
    QPointF placed;
  };
  // In the third row 420 - 40 = 380 is raised to the lowest height, 400. In the fifth 880 + 40 =
  // 920 is cut to 900, which forces y to 0. In the last, 1040 + 440 = 1480 passes the right edge,
  // so x drops by 40 to 1000.
  const Case cases[] = {
      {+1, +1, {360, 600}, {100, 100}, {400, 640}, {100, 100}},
      {-1, -1, {400, 640}, {100, 100}, {360, 600}, {100, 100}},
      {-1, -1, {360, 420}, {100, 100}, {360, 400}, {100, 100}},   // never narrower than 360 nor lower than 400
      {+1, 0, {720, 600}, {100, 100}, {720, 600}, {100, 100}},    // half the monitor is the widest
      {0, +1, {360, 880}, {100, 100}, {360, 900}, {100, 0}},      // at most the monitor's height, kept on it
      {+1, 0, {400, 600}, {1040, 100}, {440, 600}, {1000, 100}},  // growing at the right edge moves it left
  };
  for (const auto& c : cases) {
    const auto p = stepSize(c.dw, c.dh, c.current, monitor, c.position);
    EXPECT_EQ(p.size, c.size) << c.dw << "," << c.dh << " from " << c.current.width() << "x" << c.current.height();
    EXPECT_EQ(p.position, c.placed) << c.dw << "," << c.dh << " from " << c.current.width() << "x" << c.current.height();
  }
}

TEST(Beside, OpensNextToTheAnchorWithoutCoveringIt) {
  const QRectF monitor(0, 0, 1920, 1080);
  const QSizeF workspace(1040, 760);
  const QSizeF minimum(440, 500);
  struct Case {
    QRectF anchor;
    QRectF placed;
  };
  // The gap to the anchor is 12: on the left 1500 - 12 - 1040 = 448, on the right 40 + 360 + 12 =
  // 412. The centred anchor leaves 767 on its left and 1920 - 1151 = 769 on its right, so the
  // right wins. In the last row the sides offer 388 and 408, both under 440, so the window takes
  // 440 at 1920 - 440 = 1480 and overlaps the anchor by 20.
  const Case cases[] = {
      {{1500, 100, 360, 600}, {448, 100, 1040, 760}},   // room on the left only
      {{40, 100, 360, 600}, {412, 100, 1040, 760}},     // room on the right only
      {{779, 239, 360, 600}, {1151, 239, 769, 760}},    // centred: narrowed to the larger side
      {{1500, 900, 360, 600}, {448, 320, 1040, 760}},   // low anchor: raised so the window stays on the monitor
      {{400, 400, 1100, 600}, {1480, 320, 440, 760}},   // no side leaves the minimum: that width, kept on the monitor
  };
  for (const auto& c : cases) {
    EXPECT_EQ(beside(c.anchor, workspace, minimum, monitor), c.placed) << c.anchor.x() << "," << c.anchor.y();
  }
}

TEST(Nudge, StopsWhenHalfTheWindowHangsOver) {
  const QRectF monitor(0, 0, 1440, 900);
  // Half the size of a 360x600 window. The position may run from minus this value to the monitor's
  // size minus this value on each axis.
  const QSizeF half(180, 300);
  QPointF p(1200, 100);
  for (int i = 0; i < 100; ++i) p = nudge(+1, 0, p, half, monitor);
  EXPECT_EQ(p.x(), 1440 - 180);
  // A nudge is 10, so crossing from 1260 to -180 takes 144 of them; 100 would stop short of the
  // limit.
  for (int i = 0; i < 300; ++i) p = nudge(-1, 0, p, half, monitor);
  EXPECT_EQ(p.x(), -180);
  for (int i = 0; i < 100; ++i) p = nudge(0, +1, p, half, monitor);
  EXPECT_EQ(p.y(), 900 - 300);
  for (int i = 0; i < 100; ++i) p = nudge(0, -1, p, half, monitor);
  EXPECT_EQ(p.y(), -300);
  EXPECT_EQ(nudge(0, 0, {5, 6}, half, monitor), QPointF(5, 6));
  EXPECT_EQ(nudge(1, 1, {5, 6}, half, monitor), QPointF(15, 16));
}

TEST(PlanRestore, Cases) {
  const std::vector<QRect> monitors{QRect(0, 0, 1440, 900), QRect(1440, 0, 1920, 1080)};
  struct Case {
    const char* name;
    QJsonValue bounds;
    double scale;
    // No value means the monitor list could not be read, in which case a stored position is used
    // without an on-monitor check.
    std::optional<std::vector<QRect>> monitors;
    std::optional<QSizeF> size;
    std::optional<QPointF> moveTo;
    // Set when there is a stored entry but no usable position. With no entry at all it stays false
    // and the window is left as it is.
    bool center;
    // Tells a complete position that lies on no known monitor from one that is merely incomplete,
    // such as a missing y.
    bool offMonitor;
  };
  // Missing or non-number sizes fall back to 360 and 600, each side on its own. Sizes are held to
  // 1 through 16384 and positions to 32767 either way. The second monitor ends at 1440 + 1920 =
  // 3360, which is already outside. At scale 2 that edge becomes 1680 in stored units, so x = 1700
  // is off every monitor.
  const Case cases[] = {
      {"no entry", QJsonValue(), 1, monitors, std::nullopt, std::nullopt, false, false},
      {"width only", QJsonObject{{"width", 500}}, 1, monitors, QSizeF(500, 600), std::nullopt, true, false},
      {"non-number size", QJsonObject{{"width", "wide"}, {"height", 420.5}, {"x", 10}, {"y", 20}}, 1, monitors,
       QSizeF(360, 420.5), QPointF(10, 20), false, false},
      {"second monitor", QJsonObject{{"width", 400}, {"height", 500}, {"x", 2000}, {"y", 100}}, 1, monitors,
       QSizeF(400, 500), QPointF(2000, 100), false, false},
      {"disconnected monitor", QJsonObject{{"width", 400}, {"height", 500}, {"x", 4000}, {"y", 100}}, 1, monitors,
       QSizeF(400, 500), std::nullopt, true, true},
      {"right edge is exclusive", QJsonObject{{"x", 3360}, {"y", 0}}, 1, monitors, QSizeF(360, 600), std::nullopt,
       true, true},
      {"scale divides physical monitors", QJsonObject{{"x", 1700}, {"y", 10}}, 2, monitors, QSizeF(360, 600),
       std::nullopt, true, true},
      {"monitor list unreadable", QJsonObject{{"x", 9999}, {"y", 9999}}, 1, std::nullopt, QSizeF(360, 600),
       QPointF(9999, 9999), false, false},
      {"y missing", QJsonObject{{"x", 10}}, 1, monitors, QSizeF(360, 600), std::nullopt, true, false},
      {"huge and negative size", QJsonObject{{"width", 1e300}, {"height", -5}, {"x", 10}, {"y", 20}}, 1, monitors,
       QSizeF(16384, 1), QPointF(10, 20), false, false},
      {"huge position, monitors unknown", QJsonObject{{"x", 1e300}, {"y", -1e12}}, 1, std::nullopt, QSizeF(360, 600),
       QPointF(32767, -32767), false, false},
      {"huge position, monitors known", QJsonObject{{"x", 1e300}, {"y", 0}}, 1, monitors, QSizeF(360, 600),
       std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    const auto plan = planRestore(c.bounds, c.scale, c.monitors);
    EXPECT_EQ(plan.size, c.size) << c.name;
    EXPECT_EQ(plan.moveTo, c.moveTo) << c.name;
    EXPECT_EQ(plan.center, c.center) << c.name;
    EXPECT_EQ(plan.offMonitor, c.offMonitor) << c.name;
  }
}

TEST(MergeBounds, KeepsWhatTheEventDidNotChange) {
  const QJsonObject stored{{"x", 10}, {"y", 20}, {"width", 400}, {"height", 500}};
  // Only the values from the event are divided by the scale: 200, 100 becomes 100, 50, while the
  // stored 400x500 is kept as it is. Dividing stored values again would halve them on each save.
  EXPECT_EQ(mergeBounds(stored, QPoint(200, 100), std::nullopt, 2),
            (QJsonObject{{"x", 100}, {"y", 50}, {"width", 400}, {"height", 500}}));
  EXPECT_EQ(mergeBounds(stored, std::nullopt, QSize(800, 300), 2),
            (QJsonObject{{"x", 10}, {"y", 20}, {"width", 400}, {"height", 150}}));
  // With nothing stored and nothing changed, the defaults fill in all four values.
  EXPECT_EQ(mergeBounds(QJsonValue(), std::nullopt, std::nullopt, 1),
            (QJsonObject{{"x", 0}, {"y", 0}, {"width", 360}, {"height", 600}}));
}

// Values outside 0.4 to 1.0 move to the nearer end, and one inside passes through unchanged.
TEST(ClampOpacity, Range) {
  EXPECT_EQ(clampOpacity(0.1), 0.4);
  EXPECT_EQ(clampOpacity(3), 1.0);
  EXPECT_EQ(clampOpacity(0.65), 0.65);
}
