#pragma once
// The Google OAuth 2.0 stand-in for the desktop sign-in: an authorization page for the
// local profile and a token endpoint (client secret, redirect URI, PKCE S256, single-use codes)
// answering an id_token. Codes and consents live in memory for ten minutes.
#include <QHash>
#include <QString>

namespace localcloud {

class LocalCloud;
struct HttpRequest;
class HttpResponder;

class OAuthService {
 public:
  static constexpr qint64 kCodeLifetimeMs = 10 * 60 * 1000;
  // Open consent pages and unexchanged codes per account (the uid of the peer's process);
  // beyond this that account's oldest is dropped, so a flood of page loads cannot grow memory
  // nor expire another account's page (a real sign-in needs one of each for a few seconds).
  static constexpr qsizetype kMaxPending = 32;

  explicit OAuthService(LocalCloud& cloud) : cloud_(cloud) {}
  void mount();

 private:
  struct Consent {
    QString redirectUri;
    QString state;
    QString challenge;
    QString scope;
    qint64 createdMs = 0;
    quint64 order = 0;  // creation order, for dropping the oldest
    qint64 account = -1;  // the peer's uid, -1 when the system cannot tell
  };
  struct Grant {
    QString redirectUri;
    QString challenge;
    QString sub;
    QString email;
    QString name;
    qint64 createdMs = 0;
    quint64 order = 0;
    qint64 account = -1;
  };

  void authorizePage(const HttpRequest& request, HttpResponder& responder);
  void authorizeDecision(const HttpRequest& request, HttpResponder& responder);
  void token(const HttpRequest& request, HttpResponder& responder);
  void dropExpired();
  // False (and the request is answered 403) when the services serve only this process's
  // account and the peer is another.
  bool admitted(const HttpRequest& request, HttpResponder& responder, bool json);
  QString issueCode(const QString& redirectUri, const QString& challenge, const QString& email, const QString& name,
                    qint64 account);

  LocalCloud& cloud_;
  QHash<QString, Consent> consents_;
  QHash<QString, Grant> grants_;  // by code
  quint64 created_ = 0;
};

}  // namespace localcloud
