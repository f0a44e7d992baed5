/*
 * Wires the local services together and answers for them as one object. start() takes the data
 * folder, the keys, the OAuth secret and the database in that order, builds the services on top of
 * them, mounts their routes and only then listens. After that, requests come back through
 * authenticate(), which joins the token check to an account lookup, and deleteAccount(), which
 * clears a user from the stores and the leases. The endpoint functions turn a host, a port and the
 * settings into the addresses that clients are given.
 */
#include "local_cloud.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include "identity/accounts.h"
#include "identity/auth_service.h"
#include "firestore/document_store.h"
#include "firestore/firestore_service.h"
#include "functions/functions_service.h"
#include "oauth/oauth_service.h"
#include "base/logging.h"
#include "paths.h"
#include "store/database.h"

#ifdef KORVEL_LOCALCLOUD_WITH_PROXY
#include "proxy/proxy_mount.h"
#endif
#ifdef KORVEL_LOCALCLOUD_WITH_LIVE
#include "live/live_mount.h"
#endif

namespace localcloud {

using korvel::fail;

// Declared in this order so each is destroyed before what it refers to.
struct LocalCloud::Services {
  std::unique_ptr<Database> database;
  std::unique_ptr<firestore::DocumentStore> documents;
  std::unique_ptr<Accounts> accounts;
  std::unique_ptr<firestore::FirestoreService> firestore;
  std::unique_ptr<AuthService> auth;
  std::unique_ptr<OAuthService> oauth;
  std::unique_ptr<FunctionsService> functions;
};

// tokens_ and services_ stay null until start() fills them, so tokens() and authenticate() must
// not be used before it has succeeded.
LocalCloud::LocalCloud(LocalCloudSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), server_(new HttpServer(this)) {}

// As a QObject child the server would otherwise be deleted in ~QObject, after all members are
// gone. Deleting it by hand also takes it off the parent's child list, so it is not deleted twice.
LocalCloud::~LocalCloud() {
  // Routes refer to the services; close the server first.
  delete server_;
  server_ = nullptr;
  services_.reset();
}

namespace {

// The folder holds every account's meetings and the signing keys: the owner's alone, also
// when an older version or a looser umask left it, its database (with the -wal and -shm files)
// or its keys open to others.
korvel::Result<void> makeDataFolderPrivate(const QString& dataDir) {
  // mkpath also succeeds when the folder already exists, so a failure here means there is no
  // usable folder.
  if (!QDir().mkpath(dataDir)) return fail(QStringLiteral("Cannot create the data folder %1").arg(dataDir));
  // On a folder the execute bit is what lets the owner enter it and open files inside.
  QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QDir dir(dataDir);
  // Only files directly in the folder are tightened. Links are left out because setPermissions
  // would follow one and change a file elsewhere.
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
    QFile::setPermissions(dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner);
  return {};
}

}  // namespace

// Settles the client secret by precedence: one given in the settings, then the one in the file,
// then a new one that is written for the next start. A file holding only whitespace counts as
// absent and is replaced.
korvel::Result<void> LocalCloud::loadOAuthSecret() {
  if (!settings_.oauthClientSecret.isEmpty()) return {};
  const QString path = QDir(settings_.dataDir).filePath(QStringLiteral("oauth-client-secret"));
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly)) {
    settings_.oauthClientSecret = QString::fromLatin1(existing.readAll().trimmed());
    if (!settings_.oauthClientSecret.isEmpty()) return {};
  }
  // 24 random bytes become 32 Base64 characters, all ASCII, so the Latin-1 conversions here lose
  // nothing.
  settings_.oauthClientSecret = QString::fromLatin1(TokenVerifier::randomToken(24));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
  // Set before the write, so the secret is at no time in a file that others may read.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(settings_.oauthClientSecret.toLatin1() + '\n');
  // commit() also fails when an earlier write did, which is why write() needs no check of its own.
  if (!file.commit()) return fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
  return {};
}

// Each step returns its own error and ends the start. The folder is made private first, so the
// keys and the database are created inside a folder already closed to others.
korvel::Result<quint16> LocalCloud::start() {
  if (settings_.dataDir.isEmpty()) return fail(QStringLiteral("No data folder given for the local services"));
  if (auto folder = makeDataFolderPrivate(settings_.dataDir); !folder) return fail(folder.error());
  auto tokens = TokenVerifier::open(settings_.dataDir, settings_.projectId);
  if (!tokens) return fail(tokens.error());
  tokens_ = *tokens;
  if (auto secret = loadOAuthSecret(); !secret) return fail(secret.error());

  auto database = Database::open(QDir(settings_.dataDir).filePath(QStringLiteral("localcloud.sqlite")));
  if (!database) return fail(database.error());
  // Created only once the database is open: a non-null services_ is what authenticate() and
  // deleteAccount() take as the sign that the stores can be used.
  services_ = std::make_unique<Services>();
  services_->database = std::move(*database);
  services_->documents = std::make_unique<firestore::DocumentStore>(*services_->database);
  services_->accounts = std::make_unique<Accounts>(*services_->database);
  services_->firestore = std::make_unique<firestore::FirestoreService>(*services_->documents, settings_.projectId);
  services_->auth = std::make_unique<AuthService>(*this, *services_->accounts);
  services_->oauth = std::make_unique<OAuthService>(*this);
  services_->functions = std::make_unique<FunctionsService>(*this, *services_->documents, *services_->accounts);
  // All mounting happens before listen(), so the first connection already finds every route.
  services_->firestore->mount(*this);
  services_->auth->mount();
  services_->oauth->mount();
  services_->functions->mount();

#ifdef KORVEL_LOCALCLOUD_WITH_PROXY
  proxy::mount(*this);
#endif
#ifdef KORVEL_LOCALCLOUD_WITH_LIVE
  live::mount(*this);
#endif

  // The app's own origin is always allowed; the test origins only add to it.
  QList<QByteArray> origins{QByteArray(HttpServer::kAppOrigin)};
  for (const QString& origin : settings_.testOrigins) origins.append(origin.toUtf8());
  server_->setAllowedOrigins(origins);
  // Decides from the request's head alone, by its bearer token. Capturing this is sound because
  // the destructor deletes the server before the members the check uses.
  server_->setLargeBodyCheck([this](const HttpRequest& head) { return authenticate(head).ok(); });

  if (!server_->listen(settings_.host, settings_.port))
    return fail(QStringLiteral("Cannot listen on %1:%2: %3")
                    .arg(settings_.host.toString())
                    .arg(settings_.port)
                    .arg(server_->errorString()));
  korvel::logging::get("korvel_lib::localcloud")
      ->info("[localcloud] listening on {}:{}", settings_.host.toString().toStdString(), server_->port());
  // With port 0 in the settings the system picks the port, so the real number has to be read back
  // from the server.
  return server_->port();
}

// The signature and claims are checked first, then the account. The lookup has two kinds of
// failure: an error means the database could not answer, an empty optional means that the uid has
// no account. Without services_ the token's result stands alone.
korvel::Result<Identity> LocalCloud::authenticate(const HttpRequest& request) {
  auto identity = tokens_->verifyRequest(request);
  if (!identity || !services_) return identity;
  auto account = services_->accounts->byUid(identity->uid);
  if (!account) return fail(account.error());
  if (!account->has_value()) return fail(QStringLiteral("The account no longer exists"));
  return identity;
}

// Documents and account go in one transaction on the database both stores share, so a failure in
// either leaves the user whole. For uid "abc" the tree removed is "users/abc".
korvel::Result<void> LocalCloud::deleteAccount(const QString& uid) {
  if (!services_) return fail(QStringLiteral("The local services are not running"));
  Database& db = *services_->database;
  if (!db.begin()) return fail(QStringLiteral("Database busy"));
  auto documents = services_->documents->removeTree(QStringLiteral("users/") + uid);
  if (!documents) {
    db.rollback();
    return fail(documents.error());
  }
  if (auto removed = services_->accounts->remove(uid); !removed) {
    db.rollback();
    return removed;
  }
  if (!db.commit()) {
    // A failed commit can leave an SQLite transaction open, which would block the next begin().
    db.rollback();
    return fail(QStringLiteral("Database commit failed"));
  }
  // Comes after the commit, so a deletion that was rolled back does not cost the user the live
  // sessions.
  leases_.releaseAllOf(uid);
  return {};
}

LocalCloudEndpoints LocalCloud::endpoints() const {
  // Brackets keep the colons of an IPv6 address apart from the one before the port: ::1 on 8080
  // becomes [::1]:8080.
  const QHostAddress address = server_->address();
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(address.toString())
                                                                           : address.toString();
  return endpointsAt(host, server_->port(), settings_);
}

LocalCloudEndpoints endpointsAt(const QString& urlHost, quint16 port, const LocalCloudSettings& settings) {
  LocalCloudEndpoints e;
  e.host = urlHost;
  e.port = port;
  const QString hostPort = QStringLiteral("%1:%2").arg(e.host).arg(e.port);
  e.baseUrl = QStringLiteral("http://") + hostPort;
  e.authEmulatorUrl = e.baseUrl;
  e.firestoreHost = e.functionsHost = e.host;
  e.firestorePort = e.functionsPort = e.port;
  e.oauthAuthorizeUrl = e.baseUrl + QLatin1String(paths::kOAuthAuthorize);
  e.oauthTokenUrl = e.baseUrl + QLatin1String(paths::kOAuthToken);
  e.oauthClientId = settings.oauthClientId;
  e.oauthClientSecret = settings.oauthClientSecret;
  e.proxyUrl = e.baseUrl + QLatin1String(paths::kProxy);
  e.liveHost = hostPort;
  e.liveUrl = QStringLiteral("ws://") + hostPort + QLatin1String(paths::kLive);
  e.projectId = settings.projectId;
  e.region = settings.region;
  e.apiKey = settings.apiKey;
  return e;
}

korvel::Result<LocalCloudEndpoints> endpointsAtUrl(const QString& url, const LocalCloudSettings& settings) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString host = parsed.host();
  const bool loopback = host == QLatin1String("127.0.0.1") || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
  if (!parsed.isValid() || parsed.scheme() != QLatin1String("http") || !loopback || parsed.port() <= 0 ||
      !parsed.userInfo().isEmpty() || (!parsed.path().isEmpty() && parsed.path() != QLatin1String("/")) ||
      parsed.hasQuery() || parsed.hasFragment())
    return fail(QStringLiteral("expected http://127.0.0.1:PORT (loopback only)"));
  return endpointsAt(QStringLiteral("127.0.0.1"), static_cast<quint16>(parsed.port()), settings);
}

// The plain host and port are not repeated here, since baseUrl and the per-service fields carry
// them.
QJsonObject LocalCloudEndpoints::toPageConfig() const {
  return QJsonObject{
      {"apiKey", apiKey},
      {"authEmulatorUrl", authEmulatorUrl},
      {"baseUrl", baseUrl},
      {"firestoreHost", firestoreHost},
      {"firestorePort", firestorePort},
      {"functionsHost", functionsHost},
      {"functionsPort", functionsPort},
      {"liveHost", liveHost},
      {"liveUrl", liveUrl},
      {"oauthAuthorizeUrl", oauthAuthorizeUrl},
      {"oauthClientId", oauthClientId},
      {"oauthTokenUrl", oauthTokenUrl},
      {"projectId", projectId},
      {"proxyUrl", proxyUrl},
      {"region", region},
  };
}

}  // namespace localcloud
