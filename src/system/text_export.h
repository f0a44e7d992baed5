#pragma once
// Saving a text export (Markdown) to a file the user picks.
#include <QCoro/QCoroTask>
#include <QString>

#include "core/app_context.h"
#include "core/command_table.h"
#include "core/services.h"

namespace korvel {

inline constexpr qsizetype kMaxExportBytes = 10485760;  // UTF-8 bytes
inline constexpr int kMaxExportNameChars = 120;         // Unicode scalar values
inline const QString kExportTooLarge = QStringLiteral("Export is too large.");
inline const QString kSaveCancelled = QStringLiteral("Save cancelled");

inline const QString kNotAnExport = QStringLiteral("Only files saved by Korvel can be shown.");

// The name offered in the save dialog: characters a file system refuses (path separators,
// control characters, `:*?"<>|`) become "-", leading and trailing spaces and dots go, at
// most 120 characters. May be empty.
QString suggestedExportName(const QString& filename);

// Whether this run of the app saved an export at `path` (only those may be revealed).
bool wasExported(const QString& path);

// Writes bytes to path atomically (a crash never leaves a half-written file).
Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes);

// Size check, save dialog on the main thread, atomic write on the blocking pool.
// Resolves with {"path": the saved file}. Runtime thread.
QCoro::Task<CommandResult> saveTextExport(AppContext& ctx, QString filename, QString text);

// Opens the folder holding an export saved by this run in the file manager.
Result<void> showExportInFolder(Opener& opener, const QString& path);

}  // namespace korvel
