// Meeting notes through the whole server: desktop sign-in over raw HTTP, the meeting and its
// pieces written through Firestore, then generateMeetingNotes with a scripted model.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include "cloud_fixture.h"

namespace localcloud::test {
namespace {

// Drives the generateMeetingNotes callable over HTTP, with a lambda in each test standing in for
// the model. A test signs in, then writeMeeting commits a meeting at notes revision 4 with three
// transcript pieces under that user's uid, and only then can the callable find it. One test
// records the prompt and expects the notes back with the next revision; the other lets the model
// fail and reads the meeting again to see that nothing changed.
void writeMeeting(const ThreadedCloud& cloud, const QByteArray& idToken, const QString& id) {
  const QString root = "projects/korvel-local/databases/(default)/documents/users/" + uidOf(idToken) + "/meetings/" + id;
  // The document name joins segment and offset, so two pieces of one segment do not overwrite each
  // other: segments/first-0 and segments/first-10. Firestore's JSON carries integers as strings,
  // hence QString::number.
  auto piece = [&](const char* segment, int at, const char* text, int offset) {
    return QJsonObject{{"update", QJsonObject{{"name", root + QStringLiteral("/segments/%1-%2").arg(segment).arg(offset)},
        {"fields", QJsonObject{{"id", QJsonObject{{"stringValue", segment}}}, {"at", QJsonObject{{"integerValue", QString::number(at)}}},
                               {"text", QJsonObject{{"stringValue", text}}}, {"offset", QJsonObject{{"integerValue", QString::number(offset)}}}}}}}};
  };
  // The pieces are written out of order on purpose: the one at 2000 comes before those at 1000.
  // "Budget is " has 10 characters, so the piece that continues it has offset 10.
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
  // Declared before cloud because the model lambda writes to it by reference. It is read only
  // after the reply has arrived, when the model has finished.
  QString seenPrompt;
  ThreadedCloud cloud(LocalCloudSettings{.dataDir = dir.path()}, [&](QString, QString prompt) -> QCoro::Task<korvel::Result<QString>> {
    seenPrompt = prompt;
    co_return QStringLiteral("## Notes\n- Budget approved");
  });
  const QByteArray token = signIn(cloud, "ada@example.com");
  ASSERT_FALSE(token.isEmpty());
  writeMeeting(cloud, token, "m1");

  const RawReply reply = call(cloud, token, "generateMeetingNotes", QJsonObject{{"meetingId", "m1"}});
  ASSERT_EQ(reply.status, 200) << reply.body.constData();
  // The extra parentheses keep the preprocessor from splitting the braced object at its commas.
  EXPECT_EQ(reply.json().value("result").toObject(), (QJsonObject{{"notes", "## Notes\n- Budget approved"}, {"notesRevision", 5}}));
  EXPECT_TRUE(seenPrompt.contains("Standup"));
  // Pieces of one segment are joined directly by offset, and segments follow by time, each on a
  // new line.
  EXPECT_TRUE(seenPrompt.contains("Budget is approved.\nShip Friday.")) << seenPrompt.toStdString();

  // Another user's meeting id is simply not found for them.
  const QByteArray other = signIn(cloud, "bob@example.com");
  EXPECT_EQ(call(cloud, other, "generateMeetingNotes", QJsonObject{{"meetingId", "m1"}}).status, 404);
  // A malformed id gets 400, unlike the well-formed but missing one above, which gets 404.
  EXPECT_EQ(call(cloud, other, "generateMeetingNotes", QJsonObject{{"meetingId", "../x"}}).status, 400);
}

TEST(MeetingNotes, AFailingModelLeavesTheMeetingUntouched) {
  QTemporaryDir dir;
  ThreadedCloud cloud(LocalCloudSettings{.dataDir = dir.path()}, [](QString, QString) -> QCoro::Task<korvel::Result<QString>> {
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
  // This compares raw text, so it relies on the reply being compact JSON with no spaces.
  EXPECT_TRUE(doc.body.contains("\"notesRevision\":{\"integerValue\":\"4\"}")) << doc.body.constData();
  // The closing quote matters: without it the search would also hit notesRevision, which is
  // present.
  EXPECT_FALSE(doc.body.contains("\"notes\""));
}

}  // namespace
}  // namespace localcloud::test
