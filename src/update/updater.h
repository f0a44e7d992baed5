#pragma once
// The updater service: manifest check, download, signature verification, install, restart.
// Registered at start-up with its settings; configured_updater builds an UpdateClient
// for the manifest address and public key of this build.
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include "base/result.h"
#include "update/minisign.h"
#include "update/update_manifest.h"

namespace korvel {

struct UpdaterSettings {
  QString publicKey;       // Base64 text wrapping a minisign public key (build-time)
  QString manifestUrl;     // signed-update manifest address (build-time)
  QString currentVersion;  // compared with the manifest's version
  QString target;          // platform entry of the manifest, e.g. "linux-x86_64"
  QList<QPair<QByteArray, QByteArray>> headers;  // sent with every request
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // with no bytes moving
  qint64 maxDownloadBytes = qint64(512) * 1024 * 1024;  // the bundle is held in memory
  QString installPath;     // the running version's own folder (or the AppImage file)
  QString executable;      // started again after an install
  bool packageManaged = false;  // installPath holds kPackageMarker: the package manager updates it
};

// Installed beside the program by the install rules (the Debian package): that copy belongs to
// the package manager, so signed updates stay off and the page offers the download instead.
inline constexpr const char* kPackageMarker = "package-managed";
bool isPackageManaged(const QString& appDir);

// This build's settings: build-time key and address, the running program's location
// ($APPIMAGE when run as an AppImage).
UpdaterSettings defaultUpdaterSettings();

// One manifest endpoint and key. check and download run on the runtime thread with its
// shared client; verify and install block (run them on the blocking pool).
class UpdateClient {
 public:
  UpdateClient(UpdaterSettings settings, QUrl endpoint, MinisignPublicKey key);

  // The release when the manifest offers a version newer than the running one.
  QCoro::Task<Result<std::optional<UpdateRelease>>> check(QNetworkAccessManager& network) const;
  QCoro::Task<Result<QByteArray>> download(QNetworkAccessManager& network, const UpdateRelease& release) const;
  Result<void> verify(const QByteArray& bundle, const UpdateRelease& release) const;
  // Returns the program to start next (in the new version's folder).
  Result<QString> install(const QByteArray& bundle, const UpdateRelease& release) const;
  const QString& executable() const { return settings_.executable; }

 private:
  UpdaterSettings settings_;
  QUrl endpoint_;
  MinisignPublicKey key_;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);
  virtual ~Updater() = default;

  const UpdaterSettings& settings() const { return settings_; }
  // A client for one endpoint and key; fails when the key does not parse or the
  // endpoint is not an absolute address.
  Result<UpdateClient> build(const QUrl& endpoint, const QString& publicKey) const;

 private:
  UpdaterSettings settings_;
};

std::unique_ptr<Updater> createUpdater();

}  // namespace korvel
