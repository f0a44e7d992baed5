#pragma once
// Every event the backend broadcasts to the pages, listed once with its payload. The areas
// emit them through these constants (they cannot include app/, so the list sits here beside
// `EventSink`); tests/app/commands_test.cpp checks it against the page's listeners in
// frontend/src/bridge/ both ways, payload types included.
#include <QJsonObject>
#include <QString>
#include <array>

#include "core/events.h"

namespace korvel {

// `Payload` is void (a bare signal), bool, QString or QJsonObject; `pageType` names the payload's
// type in frontend/src/bridge/types.ts.
template <class Payload>
struct Event {
  const char* name;
  const char* pageType;
};

namespace event {
// Hotkeys and named actions (shortcuts/hotkey_actions.cpp)
inline constexpr Event<void> validateSessionForScreenshot{"validate-session-for-screenshot", ""};  // take a screenshot
inline constexpr Event<void> analyzeScreenshots{"analyze-screenshots", ""};
inline constexpr Event<void> toggleTranscription{"toggle-transcription", ""};
inline constexpr Event<void> focusChatInput{"focus-chat-input", ""};
inline constexpr Event<void> focusFollowupInput{"focus-followup-input", ""};
// Overlay window (window/window_commands.cpp)
inline constexpr Event<bool> clickThroughChanged{"click-through-changed", "boolean"};
// Screenshots (screenshot/screenshot_commands.cpp)
inline constexpr Event<QJsonObject> screenshotTaken{"screenshot-taken", "ScreenshotTaken"};
// Audio capture (audio/audio_commands.cpp)
inline constexpr Event<QJsonObject> audioCaptureStopped{"audio-capture-stopped", "AudioCaptureStopped"};
// Screenshot analysis (ai/screenshot_analysis.cpp)
inline constexpr Event<void> processingNoScreenshots{"processing-no-screenshots", ""};
inline constexpr Event<QJsonObject> solutionStart{"initial-start", "SolutionStartPayload"};
inline constexpr Event<QJsonObject> problemExtracted{"problem-extracted", "ProblemExtractedPayload"};
inline constexpr Event<QJsonObject> solutionSuccess{"solution-success", "SolutionSuccessPayload"};
inline constexpr Event<QJsonObject> solutionError{"solution-error", "SolutionErrorPayload"};
// Workspace window (system/workspace_window.cpp): the section an open workspace should show
inline constexpr Event<QString> workspaceSection{"workspace-section", "WorkspaceSection"};
}  // namespace event

// The list for checks: name and page type ("" for a bare signal).
struct EventInfo {
  const char* name;
  const char* pageType;
};
template <class P>
constexpr EventInfo info(const Event<P>& e) {
  return {e.name, e.pageType};
}
inline constexpr std::array kEvents{
    info(event::validateSessionForScreenshot), info(event::analyzeScreenshots), info(event::toggleTranscription),
    info(event::focusChatInput),               info(event::focusFollowupInput), info(event::clickThroughChanged),
    info(event::screenshotTaken),              info(event::audioCaptureStopped), info(event::processingNoScreenshots),
    info(event::solutionStart),                info(event::problemExtracted),   info(event::solutionSuccess),
    info(event::solutionError),                info(event::workspaceSection),
};

// Broadcasts on `sink` (none: dropped, as with no page loaded).
inline void emitEvent(EventSink* sink, const Event<void>& e) {
  if (sink) sink->emitEvent(QString::fromLatin1(e.name));
}
inline void emitEvent(EventSink* sink, const Event<bool>& e, bool payload) {
  if (sink) sink->emitEvent(QString::fromLatin1(e.name), QJsonValue(payload));
}
inline void emitEvent(EventSink* sink, const Event<QString>& e, const QString& payload) {
  if (sink) sink->emitEvent(QString::fromLatin1(e.name), QJsonValue(payload));
}
inline void emitEvent(EventSink* sink, const Event<QJsonObject>& e, const QJsonObject& payload) {
  if (sink) sink->emitEvent(QString::fromLatin1(e.name), payload);
}

}  // namespace korvel
