#pragma once
// The app's services, registered at start-up in this order: opener, notifications,
// OS information, logging, key-value store, global shortcuts, dialogs, updater,
// single instance. Each is a narrow interface so tests can swap it.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "base/key_value_store.h"
#include "base/result.h"

namespace korvel {

class GlobalShortcuts;  // platform/hotkeys.h
class Updater;          // update/updater.h

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a URL (https:, file:, settings schemes...) with the desktop's handler.
  virtual Result<void> openUrl(const QString& url) = 0;
  // Starts a program with arguments (no shell involved).
  virtual Result<void> openProgram(const QString& program, const QStringList& arguments) = 0;
};

class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual Result<void> notify(const QString& title, const QString& body) = 0;
};

class OsInfo {
 public:
  virtual ~OsInfo() = default;
  // "linux", "macos" or "windows" (the shell's platform names).
  virtual QString platform() const = 0;
  virtual QString arch() const = 0;
  virtual QString version() const = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  struct Button {
    QString label;
  };
  // Message dialog with custom buttons; returns the index of the chosen button, or
  // nullopt when closed. Must be called on the main thread.
  virtual std::optional<int> message(const QString& title, const QString& text, const QStringList& buttons) = 0;
  // Save-file dialog; filters are (name, extensions) pairs. nullopt when cancelled.
  // Must be called on the main thread.
  struct Filter {
    QString name;
    QStringList extensions;
  };
  virtual std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                          const std::vector<Filter>& filters) = 0;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

struct Services {
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Notifications> notifications;
  std::unique_ptr<OsInfo> osInfo;
  std::unique_ptr<KeyValueStore> store;
  // Shared so this header needs only the declarations: the platform owns the hotkey
  // service, and the updater lives in its area.
  std::shared_ptr<GlobalShortcuts> shortcuts;
  std::unique_ptr<Dialogs> dialogs;
  std::shared_ptr<Updater> updater;
  std::unique_ptr<SingleInstance> singleInstance;
};

}  // namespace korvel
