/*
 * Writes a duration in the largest unit it fills at least once, with integer arithmetic so that
 * nothing is rounded.
 */
#include "base/duration.h"

#include <algorithm>
#include <cstdint>

namespace korvel {

QString formatDuration(std::chrono::nanoseconds duration) {
  // A negative duration is written as 0ns.
  const std::int64_t ns = std::max<std::int64_t>(0, duration.count());
  struct Unit {
    std::int64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit units[] = {{1000000000, 9, "s"}, {1000000, 6, "ms"}, {1000, 3, "µs"}};
  for (const Unit& unit : units) {
    if (ns < unit.size) continue;
    QString text = QString::number(ns / unit.size);
    // Padding keeps the leading zeros: 1050000 ns gives 1 and 050000, trimmed to 1.05ms.
    QString fraction = QStringLiteral("%1").arg(ns % unit.size, unit.digits, 10, QLatin1Char('0'));
    while (fraction.endsWith(u'0')) fraction.chop(1);
    if (!fraction.isEmpty()) text += u'.' + fraction;
    return text + QString::fromUtf8(unit.name);
  }
  return QString::number(ns) + QStringLiteral("ns");
}

}  // namespace korvel
