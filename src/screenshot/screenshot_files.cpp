/*
 * Decides where screenshots are stored and what they are called, and deletes them. The start-up
 * sweep gets its folder from screenshotsDir, passes each matching name to removeFile and carries
 * on after a failure. It consults no list of current screenshots, so running it after a capture
 * would delete that one too.
 */
#include "screenshot/screenshot_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "screenshot/screenshot_log.h"

namespace korvel {

Result<QString> screenshotsDir(AppContext& ctx) {
  QString base;
  if (ctx.services && ctx.services->store) {
    base = ctx.services->store->directory();  // the app data folder
  } else {
    base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  }
  // An empty directory from the store also ends here; the standard location is tried only when
  // there is no store.
  if (base.isEmpty()) return fail(QStringLiteral("Could not resolve the application data folder"));
  const QString dir = QDir(base).filePath(QStringLiteral("screenshots"));
  if (!QDir().mkpath(dir)) return fail(QStringLiteral("Could not create %1").arg(dir));
  return dir;
}

QString screenshotFileName(std::int64_t msSinceEpoch, std::uint32_t random) {
  // Zero-padded: 1700000000000 and 0xBEEF give "1700000000000-0000beef.png".
  return QStringLiteral("%1-%2.png").arg(msSinceEpoch).arg(random, 8, 16, QLatin1Char('0'));
}

QString newScreenshotFileName() {
  return screenshotFileName(QDateTime::currentMSecsSinceEpoch(), QRandomGenerator::global()->generate());
}

Result<void> removeFile(const QString& path) {
  QFile file(path);
  if (!file.remove()) return fail(file.errorString());
  return {};
}

QString quotedPath(const QString& path) {
  QString escaped = path;
  // Backslashes go first; otherwise the ones added before quotes would be doubled in turn.
  escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

void removeOrphanedScreenshots(AppContext& ctx) {
  auto dir = screenshotsDir(ctx);
  if (!dir) return;
  QDir folder(*dir);
  if (!folder.exists() || !folder.isReadable()) return;
  const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    // The extension is what follows the last dot, and a leading dot alone is no extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.b.png" is removed; ".png" (dot at 0), "a.PNG" and a name without a dot (-1) stay.
    if (dot <= 0 || name.mid(dot + 1) != QLatin1String("png")) continue;
    const QString path = folder.filePath(name);
    if (auto removed = removeFile(path); !removed) {
      screenshotLog()->warn("[screenshot] Could not remove orphaned capture {}: {}", quotedPath(path).toStdString(),
                            removed.error().toStdString());
    }
  }
}

}  // namespace korvel
