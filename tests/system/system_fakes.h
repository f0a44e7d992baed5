/*
 * These doubles are steered and inspected through public fields: a test sets the answers first,
 * runs a command, then reads what was recorded. Recording comes before the scripted result is
 * returned, so calls that are told to fail or are cancelled show up as well. The dialog double
 * also notes which thread called it, and the permissions double holds back the microphone answer
 * until the test gives it.
 */
#pragma once
// Doubles for what cannot run here: a save dialog answered by the test, an opener that
// records calls, and permissions scripted like a gated platform's.
#include <QCoreApplication>
#include <QThread>
#include <atomic>

#include "core/services.h"
#include "platform/permissions.h"

namespace korvel::test {

class ScriptedDialogs : public Dialogs {
 public:
  std::optional<int> message(const QString&, const QString&, const QStringList&) override { return std::nullopt; }
  std::optional<QString> saveFile(const QString&, const QString& suggestedName,
                                  const std::vector<Filter>& filters) override {
    // Once a call arrives from another thread the flag stays false, whatever later calls do.
    onMainThreadEveryTime = onMainThreadEveryTime && QThread::currentThread() == QCoreApplication::instance()->thread();
    ++calls;
    lastSuggested = suggestedName;
    lastFilters = filters;
    return answer;
  }
  std::optional<QString> answer;  // nullopt: the user cancels
  std::atomic<int> calls{0};
  // Starts true, so it says nothing until `calls` shows that a dialog was requested.
  bool onMainThreadEveryTime = true;
  QString lastSuggested;
  std::vector<Filter> lastFilters;
};

class RecordingOpener : public Opener {
 public:
  Result<void> openUrl(const QString& url) override {
    opened.push_back(url);
    if (error) return fail(*error);
    return {};
  }
  Result<void> openProgram(const QString& program, const QStringList& arguments) override {
    // Program and arguments become one string joined by spaces; with no arguments the entry keeps
    // a trailing space, so "pavucontrol" is recorded as "pavucontrol ".
    opened.push_back(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
    if (error) return fail(*error);
    return {};
  }
  std::vector<QString> opened;
  std::optional<QString> error;
};

// A platform with a real gate: answers as scripted, records prompts.
class GatedPermissions : public MediaPermissions {
 public:
  MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
  void promptMicrophone(std::function<void(bool)> onResolved) override {
    ++microphonePrompts;
    // Kept, not called, so the test decides when the user answers; a second prompt replaces the
    // callback of the first.
    pendingAnswer = std::move(onResolved);
  }
  // Not counted as a prompt, since it only looks up the current state.
  bool screenCapturePreflight() override { return screenAllowed; }
  bool requestScreenCapture() override {
    ++screenPrompts;
    return screenAnswer;
  }
  SettingsPane settingsPane(MediaKind kind) const override {
    return {kind == MediaKind::Microphone ? kMacMicrophonePane : kMacScreenCapturePane, {}, {}};
  }

  MicrophoneAuthorization microphone = MicrophoneAuthorization::NotDetermined;
  bool screenAllowed = false;
  bool screenAnswer = false;
  int microphonePrompts = 0;
  int screenPrompts = 0;
  std::function<void(bool)> pendingAnswer;
};

}  // namespace korvel::test
