#include "screenshot/screenshot_commands.h"

#include <QDir>
#include <QFile>
#include <chrono>

#include "base/main_thread.h"
#include "screenshot/capture_pipeline.h"
#include "screenshot/downscale.h"
#include "screenshot/permission_dialog.h"
#include "screenshot/png_encoder.h"
#include "screenshot/preview.h"
#include "screenshot/screen_access.h"
#include "screenshot/screen_capture.h"
#include "screenshot/screenshot_files.h"
#include "screenshot/screenshot_log.h"
#include "screenshot/screenshot_queue.h"

namespace korvel {

namespace {

struct ShotOutcome {
  std::optional<QString> error;
  QString path;
  QString preview;
};

Result<void> writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(file.errorString());
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    const QString error = file.errorString();
    file.close();
    file.remove();  // no half-written screenshot left behind
    return fail(error);
  }
  return {};
}

// Capture to preview, on the blocking pool. Shows the overlay again right after the grab.
ShotOutcome produceScreenshot(AppContext* ctx, const std::shared_ptr<DisplayCapture>& displays, bool hidden) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto captured = captureNearestMonitor(*displays);
  const auto captureEnd = Clock::now();
  if (hidden) showOverlayAgain(*ctx);
  if (!captured) return {captured.error(), {}, {}};

  Rgba8Image image = downscaleToLogical(std::move(captured.value()));
  const auto scaleEnd = Clock::now();
  auto png = encodePngFast(image);
  const auto encodeEnd = Clock::now();
  if (!png) return {png.error(), {}, {}};

  auto dir = screenshotsDir(*ctx);
  if (!dir) return {dir.error(), {}, {}};
  const QString path = QDir(*dir).filePath(newScreenshotFileName());
  if (auto written = writeFile(path, *png); !written) return {written.error(), {}, {}};
  const QString preview = previewDataUrl(image);

  auto log = screenshotLog();
  if (log->should_log(spdlog::level::info)) {
    const auto end = Clock::now();
    log->info("[screenshot] {}x{} capture={} scale={} png={} ({}KB) preview={} total={}", image.width, image.height,
              formatDuration(captureEnd - start).toStdString(), formatDuration(scaleEnd - captureEnd).toStdString(),
              formatDuration(encodeEnd - scaleEnd).toStdString(), png->size() / 1024,
              formatDuration(end - encodeEnd).toStdString(), formatDuration(end - start).toStdString());
  }
  return {std::nullopt, path, preview};
}

struct DeleteArgs {
  QString path;
  static DeleteArgs decode(const ArgReader& r) { return {r.text(QStringLiteral("path"))}; }
};

}  // namespace

QCoro::Task<CommandResult> takeScreenshot(AppContext& ctx) {
  AppContext* app = &ctx;
  // g++ 12 mishandles temporaries inside co_await expressions: name every awaited future.
  QFuture<bool> accessCheck = runOnMain([app] { return screenCaptureAccess(*app); });
  const bool access = co_await accessCheck;
  if (!access) {
    showPermissionDialog(ctx);
    co_return fail(kScreenCaptureBlocked);
  }
  std::shared_ptr<DisplayCapture> displays = ctx.platform ? ctx.platform->displays : nullptr;
  if (!displays) {
    showPermissionDialog(ctx);
    co_return fail(mapCaptureError(QStringLiteral("no display capture on this system")));
  }

  const bool hidden = co_await hideOverlayForCapture(ctx);
  co_await settleAfterHide();
  QFuture<ShotOutcome> work =
      onBlockingPool(ctx, [app, displays, hidden] { return produceScreenshot(app, displays, hidden); });
  const ShotOutcome outcome = co_await work;
  if (outcome.error) {
    showPermissionDialog(ctx);
    co_return fail(*outcome.error);
  }

  enqueueScreenshot(*ctx.state, outcome.path);
  if (ctx.events) {
    ctx.events->emitEvent(kScreenshotTakenEvent, QJsonObject{{QStringLiteral("path"), outcome.path},
                                                            {QStringLiteral("preview"), outcome.preview}});
  }
  co_return nullResult();
}

void registerScreenshotCommands(CommandTable& table) {
  table.async<NoArgs>(QStringLiteral("take_screenshot"),
                      [](AppContext& ctx, NoArgs) -> QCoro::Task<CommandResult> { return takeScreenshot(ctx); });
  table.sync<DeleteArgs>(QStringLiteral("delete_screenshot"), [](AppContext& ctx, const DeleteArgs& args) -> CommandResult {
    return QJsonValue(deleteScreenshot(*ctx.state, args.path));
  });
  table.sync<NoArgs>(QStringLiteral("clear_screenshots"), [](AppContext& ctx, const NoArgs&) -> CommandResult {
    return QJsonValue(clearScreenshots(*ctx.state));
  });
}

}  // namespace korvel
