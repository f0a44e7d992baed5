/*
 * Runs the update check and the install as commands. Both get their client from configuredUpdater,
 * which separates "no signed updates here" (an empty optional) from a broken configuration (a
 * failure). An install claims INSTALLING, checks the release again, downloads it, verifies and
 * unpacks it on the blocking pool, then schedules the restart and asks the window shell to exit.
 * Network work stays on the runtime thread's manager.
 */
#include "update/update_commands.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "core/runtime.h"
#include "audio/capture_active.h"
#include "base/main_thread.h"
#include "system/misc_log.h"
#include "update/restart.h"
#include "window/window_shell.h"

namespace korvel {

// Stays true after a successful install, so no second one can start while the program is shutting
// down.
std::atomic<bool> INSTALLING{false};

namespace {

QString installFailed(const QString& error) { return QStringLiteral("Update installation failed: %1").arg(error); }

// Everything after the INSTALLING exchange; the caller clears the flag on rejection.
QCoro::Task<CommandResult> installGuarded(AppContext& ctx, QString expectedVersion) {
  // Both guards come before any network request, so a refused install downloads nothing.
  if (CAPTURE_ACTIVE.load()) co_return fail(kStopListeningFirst);
  const auto answers = ctx.state->running_answers.with([](const auto& running) { return running.size(); });
  if (answers != 0) co_return fail(kStopListeningFirst);

  auto configured = configuredUpdater(ctx);
  if (!configured) co_return configured.failure();
  if (!configured->has_value()) co_return fail(kUpdatesNotConfigured);
  // Refers into the local `configured`, which lives in the coroutine frame and so outlasts every
  // await below, including the work on the pool.
  const UpdateClient& updater = **configured;
  QNetworkAccessManager& network = *ctx.runtimeThread->network();

  auto checked = co_await updater.check(network);
  if (!checked) co_return fail(installFailed(checked.error()));
  if (!checked->has_value()) co_return fail(kNoUpdateAvailable);
  const UpdateRelease release = **checked;
  // The manifest was fetched anew, so it may name another release than the one the user confirmed.
  // This is an exact text comparison against the canonical form: "v1.2.0" would not match "1.2.0".
  if (release.version != expectedVersion) co_return fail(kReleaseChanged);

  auto bundle = co_await updater.download(network, release);
  if (!bundle) co_return fail(installFailed(bundle.error()));

  // Hashing and unpacking a large bundle must not stall the runtime thread.
  QFuture<Result<QString>> installing =
      QtConcurrent::run(ctx.runtimeThread->blockingPool(), [&updater, &release, bytes = std::move(*bundle)]() -> Result<QString> {
        // Verification must succeed before anything is unpacked. The lambda owns the bytes but
        // only refers to updater and release, which stay alive because the coroutine waits for
        // this future.
        if (auto verified = updater.verify(bytes, release); !verified) return verified.failure();
        return updater.install(bytes, release);
      });
  const Result<QString> installed = co_await installing;
  if (!installed) {
    miscLog()->error("[update] installing {} failed: {}", release.version.toStdString(), installed.error().toStdString());
    co_return fail(installFailed(installed.error()));
  }

  // Must come before the exit request: the scheduled path is what gets started once the event loop
  // has ended.
  scheduleRestart(*installed);
  WindowShell* windows = ctx.windows;
  auto exited = runOnMain([windows] { windows->exit(0); });  // named: g++ 12 coroutine temporaries
  co_await exited;
  co_return nullResult();
}

}  // namespace

Result<std::optional<UpdateClient>> configuredUpdater(const AppContext& ctx) {
  if (!ctx.services || !ctx.services->updater) return std::optional<UpdateClient>{};
  const Updater& service = *ctx.services->updater;
  if (service.settings().packageManaged) return std::optional<UpdateClient>{};
  const QString key = service.settings().publicKey.trimmed();
  const QString address = service.settings().manifestUrl.trimmed();
  if (key.isEmpty() || address.isEmpty()) return std::optional<UpdateClient>{};

  const QUrl endpoint(address, QUrl::StrictMode);
  if (!endpoint.isValid() || endpoint.isRelative()) return fail(kInvalidEndpoint);
  if (endpoint.scheme() != QLatin1String("https")) return fail(kHttpsRequired);
  auto built = service.build(endpoint, key);
  if (!built) return built.failure();
  return std::optional<UpdateClient>{std::move(*built)};
}

QJsonObject updateSource(const AppContext& ctx) {
  // Asked separately because configuredUpdater returns the same empty optional for a packaged copy
  // as for a build without update settings.
  const bool packaged = ctx.services && ctx.services->updater && ctx.services->updater->settings().packageManaged;
  auto configured = configuredUpdater(ctx);
  // A broken configuration still means the app updates itself: the check reports why it cannot.
  const bool signedUpdates = !configured || configured->has_value();
  const QString source = packaged ? QStringLiteral("package") : signedUpdates ? QStringLiteral("app") : QStringLiteral("none");
  return QJsonObject{{QStringLiteral("updatedBy"), source}};
}

QCoro::Task<CommandResult> signedUpdateStatus(AppContext& ctx) {
  auto configured = configuredUpdater(ctx);
  if (!configured) co_return configured.failure();
  // Having no signed updates is an ordinary answer, not an error.
  if (!configured->has_value()) co_return QJsonValue(QJsonObject{{QStringLiteral("configured"), false}});
  auto checked = co_await (*configured)->check(*ctx.runtimeThread->network());
  if (!checked) co_return fail(QStringLiteral("Update check failed: %1").arg(checked.error()));
  // A null version tells the caller that updates are configured but nothing newer exists.
  const QJsonValue version = checked->has_value() ? QJsonValue((*checked)->version) : QJsonValue(QJsonValue::Null);
  co_return QJsonValue(QJsonObject{{QStringLiteral("configured"), true}, {QStringLiteral("version"), version}});
}

QCoro::Task<CommandResult> installSignedUpdate(AppContext& ctx, QString expectedVersion) {
  // The exchange tests and sets in one step, so of two simultaneous calls only one sees false and
  // goes on.
  if (INSTALLING.exchange(true)) co_return fail(kUpdateAlreadyRunning);
  CommandResult result = co_await installGuarded(ctx, std::move(expectedVersion));
  if (!result.ok()) INSTALLING.store(false);
  co_return result;
}

QCoro::Task<CommandResult> signedUpdateStatusCommand(AppContext& ctx, NoArgs) { return signedUpdateStatus(ctx); }

CommandResult updateSourceCommand(AppContext& ctx, const NoArgs&) { return QJsonValue(updateSource(ctx)); }

QCoro::Task<CommandResult> installSignedUpdateCommand(AppContext& ctx, InstallArgs args) {
  // The text is moved into a by-value parameter, so the coroutine keeps its own copy after args is
  // gone.
  return installSignedUpdate(ctx, std::move(args.expectedVersion));
}

}  // namespace korvel
