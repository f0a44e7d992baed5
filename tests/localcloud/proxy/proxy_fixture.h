/*
 * Starts a ProxyService behind an HttpServer on loopback and drives it over real sockets. A
 * request goes out through the fixture's network manager, finish() waits for the reply, and its
 * status, content type and body are copied into a ProxyReply, whose accessors parse the body
 * afresh on each call. The fixture and the service share one token verifier, so a token issued
 * here is checked by the object that made it. A test that must act while a reply is still
 * streaming calls start() and hands the reply to finish() later.
 */
#pragma once
// The AI proxy served on 127.0.0.1 by the real HTTP server, and a client that posts a body
// and splits a streamed reply into its events.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

#include "proxy/proxy_service.h"
#include "server/http_server.h"
#include "server/paths.h"
#include "server/token_verifier.h"
#include "support/event_loop.h"

namespace localcloud::test {

struct ProxyReply {
  int status = 0;
  QByteArray contentType;
  QByteArray body;
  QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }

  // The body as events; false when any piece is not a "data: " line closed by a blank line.
  bool wellFormedEvents(QList<QByteArray>* data = nullptr) const {
    // Dropping the last two newlines makes events and blanks alternate: "data: a\n\ndata: b\n\n"
    // splits into "data: a", "", "data: b", so even indexes hold data and odd ones must be empty.
    // An empty body fails here.
    if (!body.endsWith("\n\n")) return false;
    const QList<QByteArray> pieces = body.left(body.size() - 2).split('\n');
    for (qsizetype i = 0; i < pieces.size(); i += 2) {
      if (!pieces[i].startsWith("data: ") || (i + 1 < pieces.size() && !pieces[i + 1].isEmpty())) return false;
      // Filled as the loop goes, so after a false result the list still holds the events before
      // the bad piece.
      if (data) data->append(pieces[i].mid(6));
    }
    return true;
  }
  // The text of the {"t"} events, joined; the last {"error"} message; whether [DONE] ended it.
  QString text() const { return collect().text; }
  QString error() const { return collect().error; }
  bool done() const { return collect().done; }

 private:
  struct Collected {
    QString text;
    QString error;
    bool done = false;
  };
  // Ignores the verdict of wellFormedEvents() and works with whatever events it gathered.
  Collected collect() const {
    Collected c;
    QList<QByteArray> data;
    wellFormedEvents(&data);
    for (const QByteArray& item : data) {
      // Overwritten by each event, so it ends up true only when [DONE] is the last one.
      c.done = item == "[DONE]";
      const QJsonObject object = QJsonDocument::fromJson(item).object();
      if (object.value("error").isString()) c.error = object.value("error").toString();
      c.text += object.value("t").toString();
    }
    return c;
  }
};

class ProxyFixture {
 public:
  // tokens_ is declared before service_ and so is built first; the service's verify callback
  // copies that pointer.
  explicit ProxyFixture(proxy::ModelSettings settings = {})
      : tokens_(std::make_shared<TokenVerifier>("test-secret-of-the-proxy-tests", "korvel-local")),
        service_(std::make_shared<proxy::ProxyService>(
            [tokens = tokens_](const HttpRequest& request) { return tokens->verifyRequest(request); }, settings)) {
    auto* raw = service_.get();
    server_.addRoute("POST", paths::kProxy, [raw](const HttpRequest& r, std::shared_ptr<HttpResponder> s) {
      raw->handlePost(r, std::move(s));
    });
    server_.addRoute("HEAD", paths::kProxy, [raw](const HttpRequest& r, std::shared_ptr<HttpResponder> s) {
      raw->handleHead(r, std::move(s));
    });
    // Port 0 lets the system pick a free port, which url() reads back.
    server_.listen(QHostAddress::LocalHost, 0);
  }

  QByteArray token() const {
    Identity identity;
    identity.uid = "user-1";
    identity.email = "user@example.com";
    return tokens_->issueIdToken(identity);
  }

  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.port()).arg(paths::kProxy)); }

  // Starts a request and leaves the reply to the caller.
  QNetworkReply* start(const QByteArray& verb, const QByteArray& body, const QByteArray& token) {
    QNetworkRequest request(url());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // An empty token sends no Authorization header at all, which is how a test makes an
    // unauthenticated request.
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token);
    return network_.sendCustomRequest(request, verb, body);
  }

  ProxyReply send(const QByteArray& verb, const QByteArray& body, const QByteArray& token) {
    return finish(start(verb, body, token));
  }
  // Waits for a started request and reads it.
  static ProxyReply finish(QNetworkReply* reply) {
    korvel::test::waitUntil([reply] { return reply->isFinished(); }, 20000);
    ProxyReply result;
    // Reads as 0 when no HTTP status arrived.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    result.body = reply->readAll();
    reply->deleteLater();
    return result;
  }
  ProxyReply post(const QJsonObject& body) { return send("POST", QJsonDocument(body).toJson(), token()); }

  proxy::ProxyService& service() { return *service_; }

 private:
  std::shared_ptr<TokenVerifier> tokens_;
  HttpServer server_;
  std::shared_ptr<proxy::ProxyService> service_;
  QNetworkAccessManager network_;
};

inline QJsonObject textPart(const QString& text) { return QJsonObject{{"text", text}}; }
inline QJsonObject content(const QString& role, const QJsonArray& parts) {
  return QJsonObject{{"parts", parts}, {"role", role}};
}

}  // namespace localcloud::test
