#include "system/text_export.h"

#include <QCoro/QCoroFuture>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include "core/runtime.h"
#include "base/main_thread.h"
#include "system/misc_log.h"

namespace korvel {

QString suggestedExportName(const QString& filename) {
  QString name;
  int kept = 0;
  const QList<uint> scalars = filename.toUcs4();  // one entry per scalar value
  for (const uint scalar : scalars) {
    if (kept == kMaxExportNameChars) break;
    const char32_t c = scalar;
    if (QChar::isLetterOrNumber(c) || c == U'-' || c == U'_' || c == U'.') {
      name.append(QString::fromUcs4(&c, 1));
      ++kept;
    }
  }
  return name;
}

Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  if (file.write(bytes) != bytes.size()) {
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

  QFuture<Result<void>> write =
      QtConcurrent::run(ctx.runtimeThread->blockingPool(), [p = *path, b = std::move(bytes)] { return writeFileAtomically(p, b); });
  const Result<void> written = co_await write;
  if (!written) {
    miscLog()->error("[export] writing {} failed: {}", path->toStdString(), written.error().toStdString());
    co_return fail(written.error());
  }
  co_return nullResult();
}

}  // namespace korvel
