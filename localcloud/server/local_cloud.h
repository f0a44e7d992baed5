#pragma once
// The local stand-ins for the hosted services on one loopback port: OAuth, Auth emulator,
// Firestore, callable functions, and (mounted by their own modules) the AI proxy and the
// live transcription socket. Lives on one thread; create, start and use it there.
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

#include "base/result.h"
#include "http_server.h"
#include "live_leases.h"
#include "token_verifier.h"

namespace localcloud {

struct LocalCloudSettings {
  QString dataDir;
  QHostAddress host = QHostAddress(QHostAddress::LocalHost);
  quint16 port = 0;  // 0: any free port
  QString projectId = QStringLiteral("korvel-local");
  QString region = QStringLiteral("asia-south1");
  QString apiKey = QStringLiteral("local-key");  // the SDK needs one; the server ignores it
  QString oauthClientId = QStringLiteral("korvel-desktop.local.apps.korvel");
  QString oauthClientSecret;  // empty: a per-installation secret kept in the data folder
  // The local profile the OAuth page offers (the page lets the user change both).
  QString profileName = QStringLiteral("Korvel User");
  QString profileEmail = QStringLiteral("user@korvel.localhost");
  // Skip the consent page and sign the local profile in at once (unattended runs and tests).
  bool oauthAutoApprove = false;
  QString liveModel = QStringLiteral("korvel-local-transcriber");  // named in live-token replies
  // Browser origins allowed to call besides the app's page (app://localhost). Tests only:
  // any page of such an origin can use the services as the signed-in user.
  QStringList testOrigins;
  // The sign-in page, its decision and the token endpoint answer only connections from this
  // process's account: in the app, another account on the machine must not sign the user in
  // as itself. The standalone server serves several accounts and turns this off.
  bool oauthThisAccountOnly = true;
};

// Addresses the app and the page need; every one on the same host and port.
struct LocalCloudEndpoints {
  QString host;  // as usable in a URL ("127.0.0.1" or "[::1]")
  quint16 port = 0;
  QString baseUrl;          // http://host:port
  QString authEmulatorUrl;  // for connectAuthEmulator
  QString firestoreHost;    // for connectFirestoreEmulator(host, port)
  quint16 firestorePort = 0;
  QString functionsHost;  // for connectFunctionsEmulator(host, port)
  quint16 functionsPort = 0;
  QString oauthAuthorizeUrl;
  QString oauthTokenUrl;
  QString oauthClientId;
  QString oauthClientSecret;
  QString proxyUrl;
  QString liveUrl;   // ws://host:port/ws/…
  QString liveHost;  // host:port, what the page puts in front of the live path
  QString projectId;
  QString region;
  QString apiKey;

  // Everything above, in camelCase, for the page's configuration. The secret is left out.
  QJsonObject toPageConfig() const;
};

// The addresses of services listening on urlHost:port with these settings (project, region,
// OAuth client). The in-process services and an app pointed at a standalone instance both use it.
LocalCloudEndpoints endpointsAt(const QString& urlHost, quint16 port, const LocalCloudSettings& settings);

// A standalone instance at url, "http://127.0.0.1:PORT" ("localhost" is read as 127.0.0.1, the
// address the app's page may connect to). Anything else, other hosts above all, is refused.
korvel::Result<LocalCloudEndpoints> endpointsAtUrl(const QString& url, const LocalCloudSettings& settings);

class Database;

class LocalCloud : public QObject {
  Q_OBJECT
 public:
  explicit LocalCloud(LocalCloudSettings settings, QObject* parent = nullptr);
  ~LocalCloud() override;

  // Opens the secret and the database, mounts every service and listens. Returns the port.
  korvel::Result<quint16> start();

  HttpServer& server() { return *server_; }
  const TokenVerifier& tokens() const { return *tokens_; }
  LiveLeases& leases() { return leases_; }
  const LocalCloudSettings& settings() const { return settings_; }
  LocalCloudEndpoints endpoints() const;

  // The request's bearer ID token, verified, for an account that still exists (a deleted
  // account's tokens stop working at once). Server thread only.
  korvel::Result<Identity> authenticate(const HttpRequest& request);

  // Deletes an account with everything of it: refresh tokens, every document at and below
  // users/{uid}, live leases (their sockets close). Server thread only.
  korvel::Result<void> deleteAccount(const QString& uid);

  // A whole reply from the configured model; the AI proxy module installs one. Without it,
  // the functions that need a model answer with their offline text.
  using TextCompletion = std::function<QCoro::Task<korvel::Result<QString>>(QString systemInstruction, QString prompt)>;
  void setTextCompletion(TextCompletion completion) { textCompletion_ = std::move(completion); }
  const TextCompletion& textCompletion() const { return textCompletion_; }

  // Service modules keep their state here so it lives as long as the server.
  void keep(std::shared_ptr<void> state) { kept_.push_back(std::move(state)); }

 private:
  korvel::Result<void> loadOAuthSecret();
  struct Services;

  LocalCloudSettings settings_;
  HttpServer* server_;
  std::shared_ptr<TokenVerifier> tokens_;
  LiveLeases leases_;
  TextCompletion textCompletion_;
  std::vector<std::shared_ptr<void>> kept_;
  std::unique_ptr<Services> services_;
};

}  // namespace localcloud
