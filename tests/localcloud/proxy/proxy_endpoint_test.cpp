// The proxy endpoint with no model configured: every op answers in its mode (events or JSON)
// with the labelled offline answer, and bad requests get clear errors.
#include <gtest/gtest.h>

#include "proxy/offline_responder.h"
#include "proxy_fixture.h"

namespace localcloud::test {
namespace {

// Exercises the endpoint through a default ProxyFixture, so the answers come from the offline
// responder and no model server is needed. Streaming ops must return labelled text in several
// events, JSON ops one object with a text field, and bad requests a status with an error text. The
// tests look for chosen fragments instead of whole answers, which leaves the offline wording free
// to change around them. The image bytes only need to be valid Base64 with a PNG type.
const QByteArray kPngBase64 = QByteArray("\x89PNG fake image bytes").toBase64();

QJsonObject imagePart() {
  return QJsonObject{{"inlineData", QJsonObject{{"data", QString::fromLatin1(kPngBase64)}, {"mimeType", "image/png"}}}};
}

// One streaming request with the fragments its answer must contain and those it must leave out.
struct StreamCase {
  const char* name;
  const char* op;
  QJsonArray parts;
  std::vector<QString> present;
  std::vector<QString> absent;
};

TEST(ProxyEndpoint, StreamingOpsAnswerWithLabelledEvents) {
  // One evidence line answers the question and the others do not, so the rows can tell a picked
  // answer from an echo of the whole prompt: the launch date must appear and the pizza must not.
  const QString assist =
      "QUESTION:\nWhen is the product launch?\nREFERENCE EVIDENCE:\nBudget review is on Monday.\n"
      "[Transcript] The product launch is planned for March 3.\nLunch was pizza.";
  // In the last two rows the question has to be found first: inside a running transcript, without
  // the small talk around it, and in the latest user turn, without the earlier answer "A lock.".
  const std::vector<StreamCase> cases = {
      {"assist", "chat", {content("user", {textPart(assist)})},
       {"When is the product launch?", "The product launch is planned for March 3."}, {"Lunch was pizza"}},
      {"research", "research", {content("user", {textPart(assist)})},
       {"When is the product launch?", "March 3"}, {"Lunch was pizza"}},
      {"screenshots", "image", {content("user", {imagePart(), imagePart()})}, {"Received 2 screenshots"}, {}},
      {"assist with screen", "image", {content("user", {textPart(assist), imagePart()})},
       {"Received 1 screenshot", "When is the product launch?"}, {}},
      {"spoken question", "chat",
       {content("user", {textPart("TRANSCRIPT OF THE LIVE CONVERSATION:\nHi there. How do we scale the "
                                  "database? Thanks for joining.")})},
       {"How do we scale the database?"}, {"Thanks for joining"}},
      {"chat with history", "chat",
       {content("user", {textPart("What is a mutex?")}), content("model", {textPart("A lock.")}),
        content("user", {textPart("Instruction: make it shorter")})},
       {"Instruction: make it shorter"}, {"A lock."}},
  };
  // One proxy serves all the rows, so no answer may depend on what an earlier request left behind.
  ProxyFixture proxy;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyReply reply = proxy.post(QJsonObject{{"op", c.op}, {"parts", c.parts}, {"systemInstruction", "Be brief."}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.contentType.startsWith("text/event-stream"));
    QList<QByteArray> events;
    ASSERT_TRUE(reply.wellFormedEvents(&events)) << reply.body.toStdString();
    // More than three events including [DONE] means at least three before the end marker.
    EXPECT_GT(events.size(), 3) << "the answer should stream in pieces";
    EXPECT_EQ(events.last(), "[DONE]");
    EXPECT_TRUE(reply.error().isEmpty());
    const QString text = reply.text();
    // The label must come first in the joined text, so a reader sees at once that no model wrote
    // the answer.
    EXPECT_TRUE(text.startsWith(proxy::kOfflineLabel)) << text.toStdString();
    for (const auto& needle : c.present) EXPECT_TRUE(text.contains(needle)) << needle.toStdString();
    for (const auto& needle : c.absent) EXPECT_FALSE(text.contains(needle)) << needle.toStdString();
  }
}

TEST(ProxyEndpoint, SummaryAnswersOneJsonTextListingTheItems) {
  ProxyFixture proxy;
  // The first answer spans two lines, and the test looks for "hello everyone welcome", so line
  // breaks inside an item must be folded into spaces. The numbered entries must also be counted,
  // giving "2 items".
  const QString prompt =
      "Summarize this session.\n\n1. Type: transcript Q: transcript\nA: hello everyone\nwelcome\n\n"
      "2. Type: chat Q: What is CAP?\nA: Consistency, availability, partition tolerance.";
  const ProxyReply reply = proxy.post(QJsonObject{
      {"op", "summary"}, {"parts", QJsonArray{textPart(prompt)}}, {"sessionId", "s-1"}, {"systemInstruction", "x"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.contentType.startsWith("application/json"));
  const QString text = reply.json().value("text").toString();
  EXPECT_TRUE(text.startsWith(proxy::kOfflineLabel));
  for (const char* needle : {"2 items", "hello everyone welcome", "What is CAP?", "Consistency"}) {
    EXPECT_TRUE(text.contains(needle)) << needle << "\n" << text.toStdString();
  }
}

TEST(ProxyEndpoint, SuggestionsAnswerAJsonArrayOfFourLabelledPrompts) {
  ProxyFixture proxy;
  const QString prompt =
      "Create exactly 4 useful follow-ups for this Q&A.\nQ: How do I reverse a list in Python?\nA: Use "
      "reversed().\nReturn only a JSON array: [{\"label\":\"2-3 words\",\"prompt\":\"complete instruction\"}].";
  const ProxyReply reply = proxy.post(QJsonObject{{"op", "suggestions"}, {"parts", QJsonArray{textPart(prompt)}}});
  EXPECT_EQ(reply.status, 200);
  // Parsed twice: the reply is a JSON object whose text field is itself a JSON array in string
  // form.
  const QJsonDocument suggestions = QJsonDocument::fromJson(reply.json().value("text").toString().toUtf8());
  // An assertion, because the size check and the loop below make sense only for an array.
  ASSERT_TRUE(suggestions.isArray()) << reply.body.toStdString();
  ASSERT_EQ(suggestions.array().size(), 4);
  for (const auto& item : suggestions.array()) {
    EXPECT_FALSE(item.toObject().value("label").toString().isEmpty());
    // Each suggestion must carry the question itself, so that its prompt still makes sense when
    // sent alone.
    EXPECT_TRUE(item.toObject().value("prompt").toString().contains("How do I reverse a list in Python?"));
  }
}

TEST(ProxyEndpoint, BadRequestsGetAStatusAndAnErrorText) {
  ProxyFixture proxy;
  // A valid body, so the two token rows can fail only because of the token.
  const QByteArray chat = R"({"op":"chat","parts":[{"role":"user","parts":[{"text":"hi"}]}]})";
  struct Case {
    const char* name;
    QByteArray token;
    QByteArray body;
    int status;
    // A fragment of the error text that names what was wrong, such as the field or the encoding.
    const char* message;
  };
  // Two rows mirror each other: chat needs content objects with a role and refuses bare parts,
  // while summary takes bare parts and refuses content objects. The rows after the token ones
  // carry a valid token, so they get past authentication and reach the body checks.
  const std::vector<Case> cases = {
      {"no token", "", chat, 401, "Not authenticated"},
      {"forged token", "eyJhbGciOiJIUzI1NiJ9.e30.c2ln", chat, 401, "Not authenticated"},
      {"not json", proxy.token(), "hello", 400, "JSON object"},
      {"unknown op", proxy.token(), R"({"op":"poem","parts":[]})", 400, "op"},
      {"bare parts for chat", proxy.token(), R"({"op":"chat","parts":[{"text":"hi"}]})", 400, "role"},
      {"content objects for summary", proxy.token(), R"({"op":"summary","parts":[{"role":"user","parts":[]}]})", 400,
       "text or an inlineData"},
      {"bad base64", proxy.token(),
       R"({"op":"image","parts":[{"role":"user","parts":[{"inlineData":{"data":"!!","mimeType":"image/png"}}]}]})", 400,
       "Base64"},
      {"number instruction", proxy.token(), R"({"op":"suggestions","parts":[],"systemInstruction":3})", 400,
       "systemInstruction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sends the raw bytes as they are, which allows bodies that are not JSON at all.
    const ProxyReply reply = proxy.send("POST", c.body, c.token);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.json().value("error").toString().contains(c.message)) << reply.body.toStdString();
  }
}

// HEAD succeeds without a token, whereas a POST without one gets 401. A change that puts the token
// check in front of every method would break this.
TEST(ProxyEndpoint, HeadPrewarmNeedsNoTokenAndHasNoBody) {
  ProxyFixture proxy;
  const ProxyReply reply = proxy.send("HEAD", {}, {});
  EXPECT_EQ(reply.status, 204);
  EXPECT_TRUE(reply.body.isEmpty());
}

}  // namespace
}  // namespace localcloud::test
