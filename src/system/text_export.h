#pragma once
// Saving a text export (Markdown) to a file the user picks.
#include <QCoro/QCoroTask>
#include <QString>

#include "core/app_context.h"
#include "core/command_table.h"

namespace korvel {

inline constexpr qsizetype kMaxExportBytes = 10485760;  // UTF-8 bytes
inline constexpr int kMaxExportNameChars = 120;         // Unicode scalar values
inline const QString kExportTooLarge = QStringLiteral("Export is too large.");
inline const QString kSaveCancelled = QStringLiteral("Save cancelled");

// Keeps letters and digits of any script and "-", "_", "."; drops everything else;
// stops after 120 kept characters. May be empty.
QString suggestedExportName(const QString& filename);

// Writes bytes to path atomically (a crash never leaves a half-written file).
Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes);

// Size check, save dialog on the main thread, atomic write on the blocking pool.
// Runtime thread.
QCoro::Task<CommandResult> saveTextExport(AppContext& ctx, QString filename, QString text);

}  // namespace korvel
