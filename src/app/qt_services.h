#pragma once
// The shell's services on Qt and the freedesktop desktop.
#include <QLocalServer>
#include <QWidget>
#include <functional>

#include "core/services.h"

namespace korvel {

class DesktopOpener : public Opener {
 public:
  Result<void> openUrl(const QString& url) override;
  Result<void> openProgram(const QString& program, const QStringList& arguments) override;
};

// org.freedesktop.Notifications over the session bus.
class DbusNotifications : public Notifications {
 public:
  Result<void> notify(const QString& title, const QString& body) override;
};

class QtOsInfo : public OsInfo {
 public:
  QString platform() const override;
  QString arch() const override;
  QString version() const override;
};

// Dialogs belong to a window of ours (the one in use, else the overlay): transient for it and
// kept on top, so the always-on-top overlay never covers them.
class QtDialogs : public Dialogs {
 public:
  using OwnerLookup = std::function<QWidget*()>;
  void setOwner(OwnerLookup owner) { owner_ = std::move(owner); }
  std::optional<int> message(const QString& title, const QString& text, const QStringList& buttons) override;
  std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                  const std::vector<Filter>& filters) override;

 private:
  QWidget* owner() const;
  OwnerLookup owner_;
};

// One instance per user and data folder: a second launch hands its arguments to the first
// over a local socket and exits. The socket lives in a folder only this user may write
// ($XDG_RUNTIME_DIR, else the data folder), and both ends check that the other runs as the
// same user, so another account can neither stand in for the app nor send it actions.
class LocalSocketSingleInstance : public SingleInstance {
 public:
  using SecondInstanceHook = std::function<void(const QStringList& args, const QString& cwd)>;
  explicit LocalSocketSingleInstance(QString path);
  ~LocalSocketSingleInstance() override;  // removes the socket
  // True when a running instance of this user was told; false when none answers; an error when
  // what answers (or sits at the socket's path) is not this user's.
  Result<bool> notifyRunningInstance(const QStringList& args, const QString& cwd);
  // Starts listening; the hook runs on the main thread for every later launch.
  Result<void> listen(SecondInstanceHook hook);
  // The socket's path for the data folder dataDir.
  static QString pathFor(const QString& dataDir);
  const QString& path() const { return path_; }

 private:
  QString path_;
  QLocalServer server_;
  SecondInstanceHook hook_;
};

}  // namespace korvel
