#pragma once
// Signed update check and install, with the guards particular to this program: no install
// while listening or answering, one install at a time, and only the release the user saw.
#include <QCoro/QCoroTask>
#include <atomic>
#include <optional>

#include "core/app_context.h"
#include "core/command_table.h"
#include "update/updater.h"

namespace korvel {

// An install is running (set at its start, cleared by every rejection it makes).
extern std::atomic<bool> INSTALLING;

inline const QString kUpdateAlreadyRunning = QStringLiteral("An update is already running.");
inline const QString kStopListeningFirst = QStringLiteral("Stop listening and finish your answer before updating.");
inline const QString kUpdatesNotConfigured = QStringLiteral("Signed updates are not configured in this build.");
inline const QString kNoUpdateAvailable = QStringLiteral("No update is available.");
inline const QString kReleaseChanged = QStringLiteral("The available release changed. Check for updates again.");
inline const QString kHttpsRequired = QStringLiteral("Updates require an HTTPS endpoint.");
inline const QString kInvalidEndpoint = QStringLiteral("Invalid update endpoint");

// nullopt: this build has no signed updates (empty key or manifest address), or this copy belongs
// to the package manager.
Result<std::optional<UpdateClient>> configuredUpdater(const AppContext& ctx);

// Who keeps this copy up to date, without any network access: {"updatedBy": "app"} (signed
// updates), "package" (its package manager) or "none" (a build without update settings).
QJsonObject updateSource(const AppContext& ctx);

// Runtime thread.
QCoro::Task<CommandResult> signedUpdateStatus(AppContext& ctx);
QCoro::Task<CommandResult> installSignedUpdate(AppContext& ctx, QString expectedVersion);

struct InstallArgs {
  QString expectedVersion;
  static InstallArgs decode(const ArgReader& r) { return {r.text(QStringLiteral("expectedVersion"))}; }
};

// Command handlers (src/app/commands.cpp names them).
QCoro::Task<CommandResult> signedUpdateStatusCommand(AppContext& ctx, NoArgs);
QCoro::Task<CommandResult> installSignedUpdateCommand(AppContext& ctx, InstallArgs args);
CommandResult updateSourceCommand(AppContext& ctx, const NoArgs&);

}  // namespace korvel
