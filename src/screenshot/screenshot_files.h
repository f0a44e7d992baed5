#pragma once
// Screenshot files: the folder they live in, their names, and the start-up removal of
// files an earlier run left behind.
#include <QString>
#include <chrono>
#include <cstdint>

#include "core/app_context.h"
#include "base/result.h"

namespace korvel {

// "<app data folder>/screenshots", created (with parents) on every call.
Result<QString> screenshotsDir(AppContext& ctx);

// "{ms}-{hex}.png": milliseconds since the epoch and four random bytes as 8 hex digits.
QString screenshotFileName(std::int64_t msSinceEpoch, std::uint32_t random);
QString newScreenshotFileName();

// Start-up: deletes every "*.png" (lower-case extension) in the screenshots folder; other
// files stay. Failures are logged and skipped.
void removeOrphanedScreenshots(AppContext& ctx);

// Deletes a file; the operating system's error text on failure.
Result<void> removeFile(const QString& path);

// A path in quoted form for log lines ("…" with \" and \\ escaped).
QString quotedPath(const QString& path);

}  // namespace korvel
