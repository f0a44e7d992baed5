// Meeting notes through the whole server: desktop sign-in over raw HTTP, the meeting and its
// pieces written through Firestore, then generateMeetingNotes with a scripted model.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include "server/jwt.h"
#include "server/local_cloud.h"
#include "server_fixture.h"

namespace localcloud::test {
namespace {

// The local services on a thread of their own, with a model the test scripts.
class ThreadedCloud {
 public:
  ThreadedCloud(const QString& dataDir, LocalCloud::TextCompletion completion) {
    thread_.start();
    auto* anchor = new QObject;
    anchor->moveToThread(&thread_);
    QMetaObject::invokeMethod(
        anchor,
        [&] {
          cloud_ = new LocalCloud(LocalCloudSettings{.dataDir = dataDir});
          cloud_->setTextCompletion(std::move(completion));
          port_ = cloud_->start().value();
          endpoints_ = cloud_->endpoints();
        },
        Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(anchor, &QObject::deleteLater);
  }
  ~ThreadedCloud() {
    QMetaObject::invokeMethod(cloud_, [c = cloud_] { delete c; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  quint16 port() const { return port_; }
  const LocalCloudEndpoints& endpoints() const { return endpoints_; }

 private:
  QThread thread_;
  LocalCloud* cloud_ = nullptr;
  quint16 port_ = 0;
  LocalCloudEndpoints endpoints_;
};

QByteArray form(const QList<QPair<QString, QString>>& fields) {
  QByteArray out;
  for (const auto& [k, v] : fields) out += (out.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
  return out;
}

// OAuth page, consent, code exchange with PKCE, then signInWithIdp: the page's whole sign-in.
QByteArray signIn(const ThreadedCloud& cloud, const QString& email) {
  const QByteArray verifier = jwt::base64Url(QByteArray(64, 'v') + email.toUtf8());
  const QByteArray challenge = jwt::base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
  const QString redirect = "http://127.0.0.1:9";
  const LocalCloudEndpoints& e = cloud.endpoints();
  const QByteArray query = form({{"client_id", e.oauthClientId}, {"redirect_uri", redirect}, {"response_type", "code"},
                                 {"scope", "openid email profile"}, {"state", "s"}, {"code_challenge", challenge},
                                 {"code_challenge_method", "S256"}});
  const RawReply page = exchange(cloud.port(), "GET /o/oauth2/v2/auth?" + query + " HTTP/1.1\r\n\r\n");
  const QString consent = QRegularExpression("name=\"consent\" value=\"([^\"]+)\"").match(QString::fromUtf8(page.body)).captured(1);
  const RawReply decision = exchange(cloud.port(), post("/o/oauth2/v2/auth", form({{"consent", consent}, {"decision", "allow"}, {"name", "Ada"}, {"email", email}})));
  const QString code = QUrlQuery(QUrl(QString::fromUtf8(decision.headers.value("location")))).queryItemValue("code", QUrl::FullyDecoded);
  const RawReply token = exchange(cloud.port(), post("/oauth2/token", form({{"code", code}, {"client_id", e.oauthClientId},
      {"client_secret", e.oauthClientSecret}, {"redirect_uri", redirect}, {"grant_type", "authorization_code"}, {"code_verifier", verifier}})));
  const QByteArray idp = QJsonDocument(QJsonObject{{"requestUri", "http://localhost"}, {"returnSecureToken", true},
      {"postBody", "&id_token=" + token.json().value("id_token").toString() + "&providerId=google.com"}}).toJson(QJsonDocument::Compact);
  const RawReply signedIn = exchange(cloud.port(), post("/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=k", idp));
  return signedIn.json().value("idToken").toString().toUtf8();
}

QString uidOf(const QByteArray& idToken) { return jwt::decode(idToken)->claims.value("sub").toString(); }

RawReply call(const ThreadedCloud& cloud, const QByteArray& idToken, const QByteArray& name, const QJsonObject& data) {
  return exchange(cloud.port(), post("/korvel-local/asia-south1/" + name,
                                     QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact),
                                     "Authorization: Bearer " + idToken + "\r\n"));
}

void writeMeeting(const ThreadedCloud& cloud, const QByteArray& idToken, const QString& id) {
  const QString root = "projects/korvel-local/databases/(default)/documents/users/" + uidOf(idToken) + "/meetings/" + id;
  auto piece = [&](const char* segment, int at, const char* text, int offset) {
    return QJsonObject{{"update", QJsonObject{{"name", root + QStringLiteral("/segments/%1-%2").arg(segment).arg(offset)},
        {"fields", QJsonObject{{"id", QJsonObject{{"stringValue", segment}}}, {"at", QJsonObject{{"integerValue", QString::number(at)}}},
                               {"text", QJsonObject{{"stringValue", text}}}, {"offset", QJsonObject{{"integerValue", QString::number(offset)}}}}}}}};
  };
  const QJsonObject body{{"writes", QJsonArray{
      QJsonObject{{"update", QJsonObject{{"name", root}, {"fields", QJsonObject{{"title", QJsonObject{{"stringValue", "Standup"}}},
                                                                                 {"notesRevision", QJsonObject{{"integerValue", "4"}}}}}}}},
      piece("later", 2000, "Ship Friday.", 0), piece("first", 1000, "Budget is ", 0), piece("first", 1000, "approved.", 10)}}};
  const RawReply reply = exchange(cloud.port(), post("/v1/projects/korvel-local/databases/(default)/documents:commit",
                                                     QJsonDocument(body).toJson(QJsonDocument::Compact),
                                                     "Authorization: Bearer " + idToken + "\r\n"));
  ASSERT_EQ(reply.status, 200) << reply.body.constData();
}

TEST(MeetingNotes, AskTheModelWithTheJoinedTranscriptAndStoreTheNextRevision) {
  QTemporaryDir dir;
  QString seenPrompt;
  ThreadedCloud cloud(dir.path(), [&](QString, QString prompt) -> QCoro::Task<korvel::Result<QString>> {
    seenPrompt = prompt;
    co_return QStringLiteral("## Notes\n- Budget approved");
  });
  const QByteArray token = signIn(cloud, "ada@example.com");
  ASSERT_FALSE(token.isEmpty());
  writeMeeting(cloud, token, "m1");

  const RawReply reply = call(cloud, token, "generateMeetingNotes", QJsonObject{{"meetingId", "m1"}});
  ASSERT_EQ(reply.status, 200) << reply.body.constData();
  EXPECT_EQ(reply.json().value("result").toObject(), (QJsonObject{{"notes", "## Notes\n- Budget approved"}, {"notesRevision", 5}}));
  EXPECT_TRUE(seenPrompt.contains("Standup"));
  EXPECT_TRUE(seenPrompt.contains("Budget is approved.\nShip Friday.")) << seenPrompt.toStdString();

  // Another user's meeting id is simply not found for them.
  const QByteArray other = signIn(cloud, "bob@example.com");
  EXPECT_EQ(call(cloud, other, "generateMeetingNotes", QJsonObject{{"meetingId", "m1"}}).status, 404);
  EXPECT_EQ(call(cloud, other, "generateMeetingNotes", QJsonObject{{"meetingId", "../x"}}).status, 400);
}

TEST(MeetingNotes, AFailingModelLeavesTheMeetingUntouched) {
  QTemporaryDir dir;
  ThreadedCloud cloud(dir.path(), [](QString, QString) -> QCoro::Task<korvel::Result<QString>> {
    co_return korvel::fail(QStringLiteral("model offline"));
  });
  const QByteArray token = signIn(cloud, "ada@example.com");
  writeMeeting(cloud, token, "m1");
  const RawReply reply = call(cloud, token, "generateMeetingNotes", QJsonObject{{"meetingId", "m1"}});
  EXPECT_EQ(reply.status, 503);
  EXPECT_TRUE(reply.json().value("error").toObject().value("message").toString().contains("model offline"));
  const QByteArray get = QJsonDocument(QJsonObject{{"documents", QJsonArray{
      "projects/korvel-local/databases/(default)/documents/users/" + uidOf(token) + "/meetings/m1"}}}).toJson(QJsonDocument::Compact);
  const RawReply doc = exchange(cloud.port(), post("/v1/projects/korvel-local/databases/(default)/documents:batchGet", get,
                                                   "Authorization: Bearer " + token + "\r\n"));
  EXPECT_TRUE(doc.body.contains("\"notesRevision\":{\"integerValue\":\"4\"}")) << doc.body.constData();
  EXPECT_FALSE(doc.body.contains("\"notes\""));
}

}  // namespace
}  // namespace localcloud::test
