/*
 * Parses, orders and prints semantic versions. parseSemVer checks the whole text against one
 * pattern, and compareSemVer relies on the form this guarantees, such as numbers without leading
 * zeros. Text from semVerText parses again to an equal version.
 */
#include "update/semver.h"

#include <QRegularExpression>

namespace korvel {

namespace {

bool isNumeric(const QString& id) {
  // isDigit also accepts digits of other scripts, hence the ASCII limit.
  return !id.isEmpty() && std::all_of(id.begin(), id.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
}

int compareIdentifiers(const QString& a, const QString& b) {
  const bool an = isNumeric(a), bn = isNumeric(b);
  if (an && bn) {
    // The longer number is the larger: "9" sorts before "10". Equal lengths compare as text, so no
    // identifier can overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b);
}

}  // namespace

std::optional<SemVer> parseSemVer(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^v?(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?)"
      R"((?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$)"));
  const auto m = pattern.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  SemVer v;
  bool ok1, ok2, ok3;
  v.major = m.captured(1).toULongLong(&ok1);
  v.minor = m.captured(2).toULongLong(&ok2);
  v.patch = m.captured(3).toULongLong(&ok3);
  // The pattern allows any number of digits, so a part beyond 64 bits is refused here.
  if (!ok1 || !ok2 || !ok3) return std::nullopt;
  if (m.hasCaptured(4)) v.prerelease = m.captured(4).split(QLatin1Char('.'));
  v.build = m.captured(5);
  return v;
}

int compareSemVer(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.prerelease.isEmpty() || b.prerelease.isEmpty()) {
    // 1.2.0 against 1.2.0-rc.1 gives 1 - 0 = 1; two releases give 0.
    return int(a.prerelease.isEmpty()) - int(b.prerelease.isEmpty());  // the release wins
  }
  for (qsizetype i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    if (int c = compareIdentifiers(a.prerelease[i], b.prerelease[i])) return c < 0 ? -1 : 1;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  // All shared identifiers were equal, so the shorter list sorts first: alpha before alpha.1.
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

QString semVerText(const SemVer& v) {
  QString text = QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
  if (!v.prerelease.isEmpty()) text += QLatin1Char('-') + v.prerelease.join(QLatin1Char('.'));
  if (!v.build.isEmpty()) text += QLatin1Char('+') + v.build;
  return text;
}

}  // namespace korvel
