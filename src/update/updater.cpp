/*
 * Fetches the manifest and the bundle over HTTP and ties the signature check and the installer to
 * one set of settings. Updater holds the settings and builds an UpdateClient from an endpoint and
 * a key; the client is then used in the order check, download, verify, install. check yields a
 * release only when it is newer than the running version, and the later steps take that same
 * release. Both requests go through get, which reports transport trouble apart from HTTP status.
 */
#include "update/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "korvel/build_settings.h"
#include "system/misc_log.h"
#include "update/bundle_installer.h"
#include "update/semver.h"

namespace korvel {

namespace {

// An HTTP status such as 404 leaves error empty and still fills body, so callers test error first
// and the status second.
struct Response {
  int status = 0;
  QByteArray body;
  QString error;  // transport failure (no HTTP status)
};

// A server that sends more than any bundle could be must not fill the memory: the reply is
// aborted past maxBytes (0: no cap) and the flag set. A plain function: g++ 12 mishandles
// lambdas made inside coroutines.
std::shared_ptr<bool> capDownload(QNetworkReply* reply, qint64 maxBytes) {
  auto tooLarge = std::make_shared<bool>(false);
  if (maxBytes <= 0) return tooLarge;
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, tooLarge](qint64 received, qint64 total) {
    // total is the announced size, or -1 when unknown, so the received count is tested as well.
    // The flag is set before abort() because aborting can emit signals at once and lead back here;
    // it also lets get tell this abort from other failures.
    if (!*tooLarge && (received > maxBytes || total > maxBytes)) {
      *tooLarge = true;
      reply->abort();
    }
  });
  return tooLarge;
}

QCoro::Task<Response> get(QNetworkAccessManager& network, const UpdaterSettings& settings, const QUrl& url,
                          const QByteArray& accept, qint64 maxBytes) {
  QNetworkRequest request(url);
  request.setTransferTimeout(int(settings.timeout.count()));
  request.setRawHeader("Accept", accept);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("%1/%2").arg(QLatin1String(build::kProductName), settings.currentVersion));
  // Applied last, so a configured header replaces one of the same name set above.
  for (const auto& [name, value] : settings.headers) request.setRawHeader(name, value);
  // The coroutine may resume from within the reply's own finished signal, where deleting it
  // directly is not allowed; deleteLater waits for the event loop.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(network.get(request),
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  const std::shared_ptr<bool> tooLarge = capDownload(reply.get(), maxBytes);
  co_await qCoro(reply.get()).waitForFinished();
  Response response;
  response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Tested before the status: an aborted reply may already carry a 200, and its partial body would
  // pass for a complete one.
  if (*tooLarge) {
    // A limit of 5242880 bytes reads as 5 MB. Smaller limits than one megabyte are given in bytes,
    // since the division would show 0 MB.
    response.error = maxBytes >= 1024 * 1024
                         ? QStringLiteral("The download is larger than the %1 MB limit").arg(maxBytes / (1024 * 1024))
                         : QStringLiteral("The download is larger than the %1-byte limit").arg(maxBytes);
  } else if (response.status == 0) {
    response.error = reply->errorString();
  } else {
    response.body = reply->readAll();
  }
  co_return response;
}

bool success(int status) { return status >= 200 && status < 300; }

}  // namespace

bool isPackageManaged(const QString& appDir) {
  // Only the marker's presence counts; its content is not read.
  return QFileInfo::exists(QDir(appDir).filePath(QLatin1String(kPackageMarker)));
}

UpdaterSettings defaultUpdaterSettings() {
  UpdaterSettings s;
  s.publicKey = QString::fromUtf8(build::kUpdatePublicKey);
  s.manifestUrl = QString::fromUtf8(build::kUpdateManifestUrl);
  s.currentVersion = QString::fromUtf8(build::kVersion);
  s.target = updateTarget();
  // The AppImage runtime sets this variable to the path of the AppImage file. That one file is
  // then both what gets replaced and what gets started, and the package marker is not looked for.
  const QString appImage = qEnvironmentVariable("APPIMAGE");
  if (!appImage.isEmpty()) {
    s.installPath = appImage;
    s.executable = appImage;
  } else {
    // The program and its page sit together in one folder; the installer writes beside it only
    // when that folder is named after the version (<root>/1.2.0/korvel, <root>/1.2.0/page).
    s.installPath = QCoreApplication::applicationDirPath();
    s.executable = QCoreApplication::applicationFilePath();
    s.packageManaged = isPackageManaged(s.installPath);
  }
  return s;
}

UpdateClient::UpdateClient(UpdaterSettings settings, QUrl endpoint, MinisignPublicKey key)
    : settings_(std::move(settings)), endpoint_(std::move(endpoint)), key_(key) {}

QCoro::Task<Result<std::optional<UpdateRelease>>> UpdateClient::check(QNetworkAccessManager& network) const {
  const Response response = co_await get(network, settings_, endpoint_, "application/json", 0);
  if (!response.error.isEmpty()) co_return fail(response.error);
  if (!success(response.status)) {
    co_return fail(QStringLiteral("Manifest request failed with status: %1").arg(response.status));
  }
  auto release = parseUpdateManifest(response.body, settings_.target);
  if (!release) co_return release.failure();
  // Needs no check before it is dereferenced below: parseUpdateManifest wrote this text with
  // semVerText, so it parses again.
  const auto available = parseSemVer(release->version);
  const auto current = parseSemVer(settings_.currentVersion);
  if (!current) co_return fail(QStringLiteral("The running version %1 is not a semantic version").arg(settings_.currentVersion));
  // An equal or older version counts as no update, so a manifest cannot lead to a downgrade.
  // Running 1.2.0-rc.1 with 1.2.0 on offer compares as 1 and is an update.
  if (compareSemVer(*available, *current) <= 0) co_return std::optional<UpdateRelease>{};
  co_return std::optional<UpdateRelease>{std::move(*release)};
}

QCoro::Task<Result<QByteArray>> UpdateClient::download(QNetworkAccessManager& network, const UpdateRelease& release) const {
  miscLog()->info("[update] downloading {}", release.version.toStdString());
  const Response response = co_await get(network, settings_, release.url, "application/octet-stream", settings_.maxDownloadBytes);
  if (!response.error.isEmpty()) co_return fail(response.error);
  if (!success(response.status)) {
    co_return fail(QStringLiteral("Download request failed with status: %1").arg(response.status));
  }
  co_return response.body;
}

// The signature comes first because the version and target are read from the comment it covers.
// The target is this build's own setting, not a value from the manifest.
Result<void> UpdateClient::verify(const QByteArray& bundle, const UpdateRelease& release) const {
  auto trustedComment = verifyMinisign(key_, bundle, release.signature);
  if (!trustedComment) return trustedComment.failure();
  return checkTrustedRelease(*trustedComment, release.version, settings_.target);
}

// Does not call verify itself: the caller must have verified these same bytes for this same
// release.
Result<QString> UpdateClient::install(const QByteArray& bundle, const UpdateRelease& release) const {
  return installBundle(bundle, settings_.installPath, settings_.executable, release.version);
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

Result<UpdateClient> Updater::build(const QUrl& endpoint, const QString& publicKey) const {
  // A host is required as well, which an absolute address such as a file path URL lacks. The
  // scheme is not tested here; configuredUpdater insists on https before calling.
  if (!endpoint.isValid() || endpoint.isRelative() || endpoint.host().isEmpty()) {
    return fail(QStringLiteral("Invalid update endpoint"));
  }
  auto key = parseMinisignPublicKey(publicKey);
  if (!key) return key.failure();
  // The client gets its own copy of the settings and so does not depend on this Updater staying
  // alive.
  return UpdateClient(settings_, endpoint, *key);
}

std::unique_ptr<Updater> createUpdater() { return std::make_unique<Updater>(defaultUpdaterSettings()); }

}  // namespace korvel
