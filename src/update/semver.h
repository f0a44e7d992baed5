#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.
#include <QString>
#include <QStringList>
#include <optional>

namespace korvel {

struct SemVer {
  quint64 major = 0;
  quint64 minor = 0;
  quint64 patch = 0;
  QStringList prerelease;
  QString build;  // ignored by comparison
};

// A leading "v" is accepted; numbers have no leading zeros.
std::optional<SemVer> parseSemVer(const QString& text);

// <0, 0, >0 by precedence: a pre-release sorts before its release.
int compareSemVer(const SemVer& a, const SemVer& b);

// The canonical text (without a leading "v").
QString semVerText(const SemVer& v);

}  // namespace korvel
