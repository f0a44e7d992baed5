/*
 * Carries out the screenshot commands. takeScreenshot resolves the folder, then awaits
 * captureScreen with a callback that writes the PNG and hands back its path and preview. Only once
 * the file is written does the path enter the queue in the state and go out in the event, so a
 * failure at an earlier step changes neither. Deleting and clearing go straight to the queue
 * functions, whose answers are wrapped as JSON.
 */
#include "screenshot/screenshot_commands.h"

#include <QDir>
#include <QFile>
#include <chrono>

#include "base/duration.h"
#include "core/event_table.h"
#include "screenshot/capture_step.h"
#include "screenshot/permission_dialog.h"
#include "screenshot/screen_capture.h"
#include "screenshot/screenshot_files.h"
#include "screenshot/screenshot_log.h"
#include "screenshot/screenshot_queue.h"

namespace korvel {

namespace {

Result<void> writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(file.errorString());
  // Set before the write: done afterwards, the picture would sit for a moment under the default
  // mode.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);  // a picture of the user's screen
  // A short write counts as failure, and the flush brings errors held back by QFile's buffering,
  // such as a full disk, to light here.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    // Read before close, which clears the file's error.
    const QString error = file.errorString();
    file.close();
    file.remove();  // no half-written screenshot left behind
    return fail(error);
  }
  return {};
}

struct Saved {
  QString path;
  QString preview;
};

// File and preview of a captured shot, on the blocking pool.
Result<Saved> saveShot(const Shot& shot, const QString& dir) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const QString path = QDir(dir).filePath(newScreenshotFileName());
  if (auto written = writeFile(path, shot.png); !written) return written.failure();
  Saved saved{path, shot.preview};

  auto log = screenshotLog();
  if (log->should_log(spdlog::level::info)) {
    const auto writeTime = Clock::now() - start;
    const auto previewTime = shot.previewTime;
    // A sum of the separately measured steps, not elapsed time, so waiting between them is not
    // included.
    const auto total = shot.captureTime + shot.scaleTime + shot.encodeTime + previewTime + writeTime;
    log->info("[screenshot] {}x{} capture={} scale={} png={} ({}KB) preview={} total={}", shot.image.width,
              shot.image.height, formatDuration(shot.captureTime).toStdString(),
              formatDuration(shot.scaleTime).toStdString(), formatDuration(shot.encodeTime).toStdString(),
              shot.png.size() / 1024, formatDuration(previewTime).toStdString(), formatDuration(total).toStdString());
  }
  return saved;
}

}  // namespace

QCoro::Task<CommandResult> takeScreenshot(AppContext& ctx) {
  auto dir = screenshotsDir(ctx);
  if (!dir) co_return dir.failure();  // a disk problem, not a permission one
  QString folder = *dir;
  QCoro::Task<Result<Saved>> step =
      captureScreen<Saved>(ctx, [folder](Shot shot) { return saveShot(shot, folder); }, /*withPreview=*/true);
  Result<Saved> saved = co_await std::move(step);
  if (!saved) {
    // Only missing access is something the user can fix in the system's settings.
    if (saved.errorKind() == ErrorKind::AccessRefused) showPermissionDialog(ctx);
    co_return saved.failure();
  }

  // Queued before the event goes out, so a listener that reacts at once already finds the path in
  // the state.
  enqueueScreenshot(*ctx.state, saved->path);
  emitEvent(ctx.events, event::screenshotTaken,
            QJsonObject{{QStringLiteral("path"), saved->path}, {QStringLiteral("preview"), saved->preview}});
  co_return nullResult();
}

QCoro::Task<CommandResult> takeScreenshotCommand(AppContext& ctx, NoArgs) { return takeScreenshot(ctx); }

CommandResult deleteScreenshotCommand(AppContext& ctx, const DeleteArgs& args) {
  return QJsonValue(deleteScreenshot(*ctx.state, args.path));
}

CommandResult clearScreenshotsCommand(AppContext& ctx, const NoArgs&) { return QJsonValue(clearScreenshots(*ctx.state)); }

}  // namespace korvel
