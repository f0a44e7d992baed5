/*
 * Keeps the bounded list of screenshot paths in step with the files behind them. The list changes
 * only inside the callback given to with(); deleting one entry or clearing all of them removes
 * files after that callback has returned. A file that cannot be removed does not bring its path
 * back.
 */
#include "screenshot/screenshot_queue.h"

#include "screenshot/screenshot_files.h"
#include "screenshot/screenshot_log.h"

namespace korvel {

void enqueueScreenshot(AppState& state, const QString& path) {
  state.screenshot_queue.with([&](QStringList& queue) {
    // Measured before the append: with five queued, the sixth goes in and the first comes out,
    // leaving five.
    const bool full = queue.size() >= kMaxScreenshots;
    queue.append(path);
    if (full) {
      const QString oldest = queue.takeFirst();
      (void)removeFile(oldest);
    }
  });
}

QJsonObject deleteScreenshot(AppState& state, const QString& path) {
  const bool found = state.screenshot_queue.with([&](QStringList& queue) {
    const qsizetype index = queue.indexOf(path);
    if (index < 0) return false;
    queue.removeAt(index);
    return true;
  });
  if (!found) return {{QStringLiteral("error"), kNotInQueue}, {QStringLiteral("success"), false}};
  if (auto removed = removeFile(path); !removed) {
    screenshotLog()->debug("[screenshot] Dequeued {} but could not delete it: {}", quotedPath(path).toStdString(),
                           removed.error().toStdString());
    // Still a success, because the path has left the queue; the error only tells that the file
    // remains.
    return {{QStringLiteral("error"), removed.error()},
            {QStringLiteral("fileDeleted"), false},
            {QStringLiteral("success"), true}};
  }
  return {{QStringLiteral("success"), true}};
}

QJsonObject clearScreenshots(AppState& state) {
  // Emptied in one step, so a path queued while the files are being removed stays for later and is
  // not counted.
  const QStringList taken = state.screenshot_queue.with([](QStringList& queue) { return std::exchange(queue, {}); });
  int failed = 0;
  for (const QString& path : taken) {
    if (!removeFile(path)) ++failed;
  }
  return {{QStringLiteral("cleared"), int(taken.size())},
          {QStringLiteral("failed"), failed},
          {QStringLiteral("success"), true}};
}

}  // namespace korvel
