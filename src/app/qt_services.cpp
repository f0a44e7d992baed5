#include "app/qt_services.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QApplication>
#include <QDir>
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

namespace korvel {

Result<void> DesktopOpener::openUrl(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return fail(QStringLiteral("Invalid URL: %1").arg(url));
  if (!QDesktopServices::openUrl(parsed)) return fail(QStringLiteral("No application could open %1").arg(url));
  return {};
}

Result<void> DesktopOpener::openProgram(const QString& program, const QStringList& arguments) {
  if (!QProcess::startDetached(program, arguments)) return fail(QStringLiteral("Failed to start %1").arg(program));
  return {};
}

Result<void> DbusNotifications::notify(const QString& title, const QString& body) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail(QStringLiteral("no session bus for notifications"));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << QStringLiteral("Korvel") << 0u << QString() << title << body << QStringList() << QVariantMap() << -1;
  // Do not wait for a reply: the main thread must not block on the notification daemon.
  if (!bus.send(call)) return fail(bus.lastError().message());
  return {};
}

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
    dialog->setParent(owner, dialog->windowFlags() | Qt::Dialog);
  }
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
  dialog->setWindowModality(Qt::WindowModal);
  return QPointer<D>(dialog);
}

}  // namespace

std::optional<int> QtDialogs::message(const QString& title, const QString& text, const QStringList& buttons) {
  QPointer<QMessageBox> box = ownedDialog(owner(), new QMessageBox);
  box->setWindowTitle(title);
  box->setText(text);
  std::vector<QAbstractButton*> added;
  for (const QString& label : buttons) added.push_back(box->addButton(label, QMessageBox::AcceptRole));
  box->exec();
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
    for (const auto& ext : f.extensions) globs << QStringLiteral("*.") + ext;
    nameFilters << QStringLiteral("%1 (%2)").arg(f.name, globs.join(QLatin1Char(' ')));
  }
  // Not the static helper: that one is application-modal and freezes every window.
  QPointer<QFileDialog> dialog = ownedDialog(
      owner(), new QFileDialog(nullptr, title, QDir::home().filePath(suggestedName), nameFilters.join(QStringLiteral(";;"))));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (!dialog) return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  delete dialog.data();
  if (!accepted || chosen.isEmpty() || chosen.constFirst().isEmpty()) return std::nullopt;
  return chosen.constFirst();
}

LocalSocketSingleInstance::LocalSocketSingleInstance(QString name) : name_(std::move(name)) {}
LocalSocketSingleInstance::~LocalSocketSingleInstance() { server_.close(); }

QString LocalSocketSingleInstance::nameFor(const QString& dataDir) {
  const QByteArray hash = QCryptographicHash::hash(dataDir.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return QStringLiteral("com.korvel.app-%1").arg(QString::fromLatin1(hash));
}

bool LocalSocketSingleInstance::notifyRunningInstance(const QStringList& args, const QString& cwd) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(500)) return false;
  const QJsonObject message{{QStringLiteral("args"), QJsonArray::fromStringList(args)}, {QStringLiteral("cwd"), cwd}};
  socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

Result<void> LocalSocketSingleInstance::listen(SecondInstanceHook hook) {
  hook_ = std::move(hook);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(name_)) {
    // A stale socket from a crashed run: nobody answered notifyRunningInstance, so remove it.
    QLocalServer::removeServer(name_);
    if (!server_.listen(name_)) return fail(server_.errorString());
  }
  QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (!socket->canReadLine()) return;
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
