#pragma once
// The queue of screenshot files waiting for analysis (AppState::screenshot_queue), oldest
// first, at most five. Every way out of the queue deletes the file.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "core/app_state.h"

namespace korvel {

inline constexpr int kMaxScreenshots = 5;
inline const QString kNotInQueue = QStringLiteral("Screenshot is not in the capture queue");

// Appends path; when five were queued already, the oldest leaves and its file is deleted
// (errors ignored) while the queue is still locked.
void enqueueScreenshot(AppState& state, const QString& path);

// {success} / {error, fileDeleted: false, success} / {error: kNotInQueue, success: false}.
QJsonObject deleteScreenshot(AppState& state, const QString& path);

// {cleared, failed, success: true}.
QJsonObject clearScreenshots(AppState& state);

}  // namespace korvel
