/*
 * Implements the desktop services on Qt, D-Bus and local sockets, reporting failures through
 * Result values. The dialogs share one pattern: find an owner window, tie a heap dialog to it, run
 * a nested event loop, then check that the dialog still exists before reading it. For
 * single-instance use, pathFor picks the socket path, notifyRunningInstance tries it as a client,
 * and listen then takes it over as the server. That order matters, because listen may remove the
 * socket file already at the path.
 */
#include "app/qt_services.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSysInfo>
#include <QUrl>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"

namespace korvel {

Result<void> DesktopOpener::openUrl(const QString& url) {
  // StrictMode reports malformed input instead of repairing it. A relative reference such as
  // "docs/readme" still parses as valid, so the empty scheme is tested separately.
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return fail(QStringLiteral("Invalid URL: %1").arg(url));
  if (!QDesktopServices::openUrl(parsed)) return fail(QStringLiteral("No application could open %1").arg(url));
  return {};
}

Result<void> DesktopOpener::openProgram(const QString& program, const QStringList& arguments) {
  // The program outlives this process, and success means only that it started. Arguments go over
  // as a list with no shell between, so spaces and quotes in them need no escaping.
  if (!QProcess::startDetached(program, arguments)) return fail(QStringLiteral("Failed to start %1").arg(program));
  return {};
}

// Success means that the message was queued on the bus, not that a notification appeared.
Result<void> DbusNotifications::notify(const QString& title, const QString& body) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail(QStringLiteral("no session bus for notifications"));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // D-Bus derives the signature from the C++ types, so 0u must stay unsigned and -1 signed. Here
  // 0u replaces no earlier notification, and -1 leaves the display time to the notification
  // server.
  call << QStringLiteral("Korvel") << 0u << QString() << title << body << QStringList() << QVariantMap() << -1;
  // Do not wait for a reply: the main thread must not block on the notification daemon.
  if (!bus.send(call)) return fail(bus.lastError().message());
  return {};
}

// The platform is fixed at compile time, while arch and version ask the running system.
QString QtOsInfo::platform() const {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}
QString QtOsInfo::arch() const { return QSysInfo::currentCpuArchitecture(); }
QString QtOsInfo::version() const { return QSysInfo::productVersion(); }

// May return null, when no visible window is active and the lookup is unset or finds none;
// ownedDialog then leaves the dialog without a parent.
QWidget* QtDialogs::owner() const {
  QWidget* active = QApplication::activeWindow();
  if (active && active->isVisible()) return active;
  return owner_ ? owner_() : nullptr;
}

namespace {

// Window-modal on the owner: the owner waits for the answer, the other window keeps working.
// The dialog lives on the heap under its owner, which may close while it is open.
template <typename D>
QPointer<D> ownedDialog(QWidget* owner, D* dialog) {
  if (owner) {
    // The overload with flags is needed: setParent with a parent alone clears the window flags and
    // would embed the dialog inside the owner.
    dialog->setParent(owner, dialog->windowFlags() | Qt::Dialog);
  }
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
  dialog->setWindowModality(Qt::WindowModal);
  return QPointer<D>(dialog);
}

}  // namespace

// Returns the position of the clicked label: with "Save" and "Discard", clicking "Discard" gives
// 1. With an empty list Qt supplies its own OK button, which matches no entry, so the result is
// nullopt.
std::optional<int> QtDialogs::message(const QString& title, const QString& text, const QStringList& buttons) {
  QPointer<QMessageBox> box = ownedDialog(owner(), new QMessageBox);
  box->setWindowTitle(title);
  box->setText(text);
  std::vector<QAbstractButton*> added;
  // The buttons share one role, so the click is identified by pointer; even duplicate labels stay
  // distinct.
  for (const QString& label : buttons) added.push_back(box->addButton(label, QMessageBox::AcceptRole));
  box->exec();
  // Closing the owner during exec deletes the box and its buttons, leaving the pointers in added
  // dangling. This test must come before they are used.
  if (!box) return std::nullopt;
  std::optional<int> chosen;
  for (std::size_t i = 0; i < added.size(); ++i) {
    if (box->clickedButton() == added[i]) chosen = static_cast<int>(i);
  }
  delete box.data();
  return chosen;
}

std::optional<QString> QtDialogs::saveFile(const QString& title, const QString& suggestedName,
                                           const std::vector<Filter>& filters) {
  QStringList nameFilters;
  for (const auto& f : filters) {
    QStringList globs;
    // Extensions come without a dot: a filter "Images" with png and jpg becomes "Images (*.png
    // *.jpg)".
    for (const auto& ext : f.extensions) globs << QStringLiteral("*.") + ext;
    nameFilters << QStringLiteral("%1 (%2)").arg(f.name, globs.join(QLatin1Char(' ')));
  }
  // Not the static helper: that one is application-modal and freezes every window.
  QPointer<QFileDialog> dialog = ownedDialog(
      owner(), new QFileDialog(nullptr, title, QDir::home().filePath(suggestedName), nameFilters.join(QStringLiteral(";;"))));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile accepts a name that does not exist yet, which saving needs.
  dialog->setFileMode(QFileDialog::AnyFile);
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (!dialog) return std::nullopt;
  // Copied out before the dialog is deleted on the next line.
  const QStringList chosen = dialog->selectedFiles();
  delete dialog.data();
  if (!accepted || chosen.isEmpty() || chosen.constFirst().isEmpty()) return std::nullopt;
  return chosen.constFirst();
}

namespace {

// The user id at the other end of a connected local socket, from the kernel.
std::optional<uid_t> peerUid(qintptr descriptor) {
  // An empty result means the kernel gave no answer; both callers treat that like a foreign user.
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return cred.uid;
}

// A folder only this user may change: nobody else can put a socket of theirs in it.
bool isPrivateFolder(const QString& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a folder fails the directory test. Mode
  // 0755 passes, while 0770 fails on the group's write bit.
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

LocalSocketSingleInstance::LocalSocketSingleInstance(QString path) : path_(std::move(path)) {}

LocalSocketSingleInstance::~LocalSocketSingleInstance() {
  // Read before close, which resets it. A launch that merely handed over its arguments never
  // listened and must leave the running instance's socket in place.
  const bool listening = server_.isListening();
  server_.close();
  if (listening) QFile::remove(path_);
}

QString LocalSocketSingleInstance::pathFor(const QString& dataDir) {
  // Sixteen hex digits keep 64 bits of the hash: enough to separate data folders, yet short enough
  // for the tight length limit on socket paths. Launches must derive the same name to meet.
  const QByteArray hash = QCryptographicHash::hash(dataDir.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  const QString name = QStringLiteral("com.korvel.app-%1").arg(QString::fromLatin1(hash));
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && isPrivateFolder(runtime)) return QDir(runtime).filePath(name);
  return QDir(dataDir).filePath(name);
}

Result<bool> LocalSocketSingleInstance::notifyRunningInstance(const QStringList& args, const QString& cwd) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path_).constData(), &st) != 0) return false;  // nothing listens
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(QStringLiteral("%1 is not this user's socket (owner uid %2); not talking to it").arg(path_).arg(st.st_uid));
  }
  QLocalSocket socket;
  socket.connectToServer(path_);
  // A socket file left by a crashed run refuses the connection, so the caller gets false and can
  // go on to listen.
  if (!socket.waitForConnected(500)) return false;
  // The listener's account, not the file's: the file could have been moved in.
  if (const auto uid = peerUid(socket.socketDescriptor()); !uid || *uid != ::geteuid()) {
    socket.abort();
    return fail(QStringLiteral("the program listening on %1 runs as another user (uid %2); not talking to it")
                    .arg(path_, uid ? QString::number(*uid) : QStringLiteral("unknown")));
  }
  // Compact JSON escapes line breaks inside strings, so the final newline reliably ends the
  // message; the listener waits for it.
  const QJsonObject message{{QStringLiteral("args"), QJsonArray::fromStringList(args)}, {QStringLiteral("cwd"), cwd}};
  socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
  // Writing is buffered and no event loop need be running yet, so the bytes are pushed out here.
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

Result<void> LocalSocketSingleInstance::listen(SecondInstanceHook hook) {
  hook_ = std::move(hook);
  // Must precede listen, since the access rights are applied when the socket is created.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(path_)) {
    // A stale socket from a crashed run, or one that is not ours: nobody of this user answered
    // notifyRunningInstance, and the folder is this user's, so remove it.
    QLocalServer::removeServer(path_);
    if (!server_.listen(path_)) return fail(QStringLiteral("%1: %2").arg(path_, server_.errorString()));
  }
  QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
    // Drains the queue, so connections that arrived together are handled in one pass.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (const auto uid = peerUid(socket->socketDescriptor()); !uid || *uid != ::geteuid()) {
        appLog()->warn("[app] Refused a second-launch connection from another user (uid {})",
                       uid ? std::to_string(*uid) : std::string("unknown"));
        socket->abort();
        socket->deleteLater();
        continue;
      }
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // A message can arrive in pieces; until its newline is there, the data stays buffered for
        // the next readyRead.
        if (!socket->canReadLine()) return;
        // Text that is not a JSON object yields an empty one, so the hook still runs, with no
        // arguments and an empty folder.
        const QJsonObject m = QJsonDocument::fromJson(socket->readLine()).object();
        QStringList args;
        for (const auto& a : m.value(QStringLiteral("args")).toArray()) args << a.toString();
        if (hook_) hook_(args, m.value(QStringLiteral("cwd")).toString());
      });
    }
  });
  return {};
}

}  // namespace korvel
