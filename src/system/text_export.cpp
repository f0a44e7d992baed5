/*
 * Writes text from the page to a file chosen in a save dialog, and later reveals only files saved
 * that way. The saving coroutine hops from the dialog to a pool thread and, once the write has
 * succeeded, records the absolute path in a mutex-guarded set that the reveal request is checked
 * against. The set lives in memory, so it starts empty with each run.
 */
#include "system/text_export.h"

#include <string_view>

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include "core/runtime.h"
#include "base/main_thread.h"
#include "system/misc_log.h"

namespace korvel {

namespace {

bool refusedInName(char32_t c) {
  static constexpr std::string_view kRefused = "/\\:*?\"<>|";
  // The c < 0x80 test must come before the cast: U+012F would otherwise be narrowed to 0x2F, which
  // is "/", and be refused.
  return c < 0x20 || c == 0x7f || (c < 0x80 && kRefused.find(static_cast<char>(c)) != std::string_view::npos);
}

// Paths saved by this run; the page may ask to reveal only these.
QMutex exportedLock;
QSet<QString> exportedPaths;

}  // namespace

QString suggestedExportName(const QString& filename) {
  // Working on whole scalar values means that the length cut cannot split a surrogate pair.
  QList<uint> scalars = filename.toUcs4();  // one entry per scalar value
  // Replacing comes before trimming: "../notes.md" turns into "..-notes.md" and then "-notes.md".
  for (uint& c : scalars)
    if (refusedInName(c)) c = U'-';
  const auto trimmed = [](uint c) { return c == U' ' || c == U'.' || QChar::isSpace(c); };
  while (!scalars.isEmpty() && trimmed(scalars.front())) scalars.removeFirst();
  // Cut between the two trims, because the cut can expose a new trailing space or dot: 119
  // letters, a space and more text end up as the 119 letters.
  if (scalars.size() > kMaxExportNameChars) scalars.resize(kMaxExportNameChars);
  while (!scalars.isEmpty() && trimmed(scalars.back())) scalars.removeLast();
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()), scalars.size());
}

bool wasExported(const QString& path) {
  QMutexLocker lock(&exportedLock);
  // Made absolute in the same way as the stored paths, so a relative spelling of a saved file
  // matches too.
  return exportedPaths.contains(QFileInfo(path).absoluteFilePath());
}

Result<void> showExportInFolder(Opener& opener, const QString& path) {
  if (!wasExported(path)) return fail(kNotAnExport);
  const QFileInfo file(path);
  if (!file.exists()) return fail(QStringLiteral("The file is no longer there."));
  return opener.openUrl(QUrl::fromLocalFile(file.absolutePath()).toString());
}

Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  if (file.write(bytes) != bytes.size()) {
    // Copied before cancelWriting, so the message is the one from the failed write.
    const QString error = file.errorString();
    file.cancelWriting();
    return fail(error);
  }
  if (!file.commit()) return fail(file.errorString());
  return {};
}

QCoro::Task<CommandResult> saveTextExport(AppContext& ctx, QString filename, QString text) {
  QByteArray bytes = text.toUtf8();
  text.clear();
  // The limit is on encoded bytes, not characters: 4,000,000 euro signs take 12,000,000 bytes and
  // are refused.
  if (bytes.size() > kMaxExportBytes) co_return fail(kExportTooLarge);

  Dialogs* dialogs = ctx.services->dialogs.get();
  if (!dialogs) co_return fail(QStringLiteral("No save dialog is available."));
  const QString suggested = suggestedExportName(filename);
  // Qt dialogs live on the main thread; awaiting keeps the runtime thread free meanwhile.
  QFuture<std::optional<QString>> dialog = runOnMain([dialogs, suggested] {
    const std::vector<Dialogs::Filter> filters{{QStringLiteral("Markdown"), {QStringLiteral("md")}}};
    return dialogs->saveFile(QStringLiteral("Save Export"), suggested, filters);
  });
  const std::optional<QString> path = co_await dialog;
  if (!path) co_return fail(kSaveCancelled);

  // The task owns its copy of the path and the moved bytes, so it needs nothing from this frame
  // while it runs.
  QFuture<Result<void>> write =
      QtConcurrent::run(ctx.runtimeThread->blockingPool(), [p = *path, b = std::move(bytes)] { return writeFileAtomically(p, b); });
  const Result<void> written = co_await write;
  if (!written) {
    miscLog()->error("[export] writing {} failed: {}", path->toStdString(), written.error().toStdString());
    co_return written.failure();
  }
  const QString saved = QFileInfo(*path).absoluteFilePath();
  {
    QMutexLocker lock(&exportedLock);
    exportedPaths.insert(saved);
  }
  co_return QJsonValue(QJsonObject{{QStringLiteral("path"), saved}});
}

}  // namespace korvel
