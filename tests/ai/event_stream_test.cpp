// The pure pieces of the proxy client: event splitting and rules, error texts, body bytes.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "ai/event_stream.h"
#include "ai/proxy_client.h"

namespace korvel::ai {
namespace {

// One splitter takes all the chunks in order, so text left over from one chunk can join the next.
// takeRest runs once, after the last feed, and returns the bytes that no blank line has closed; a
// null rest pointer just drops them.
QStringList splitAll(const QList<QByteArray>& chunks, QString* rest = nullptr) {
  EventSplitter splitter;
  QStringList events;
  for (const QByteArray& chunk : chunks) splitter.feed(chunk, [&](const QString& e) { events << e; });
  const QString tail = splitter.takeRest();
  if (rest) *rest = tail;
  return events;
}

TEST(EventSplitter, EveryChunkBoundaryGivesTheSameEvents) {
  // The é is two bytes, so some cuts fall inside a character. The four line feeds after it close
  // the second event and then form a third that is just the separator; with the [DONE] event that
  // makes four, and "tail" is left as the rest.
  const QByteArray stream = "data: {\"t\":\"a\"}\n\ndata: {\"t\":\"\xc3\xa9\"}\n\n\n\ndata: [DONE]\n\ntail";
  const QStringList whole = splitAll({stream});
  ASSERT_EQ(whole.size(), 4);
  EXPECT_EQ(whole[1], QStringLiteral("data: {\"t\":\"é\"}\n\n"));
  EXPECT_EQ(whole[2], QStringLiteral("\n\n"));
  // Each stream is cut at i and j into three chunks. i visits every position and j moves by 3 from
  // i, so j equal to i gives an empty middle chunk, and the ends give an empty first or last one.
  for (qsizetype i = 0; i <= stream.size(); ++i) {
    for (qsizetype j = i; j <= stream.size(); j += 3) {
      QString rest;
      EXPECT_EQ(splitAll({stream.left(i), stream.mid(i, j - i), stream.mid(j)}, &rest), whole) << i << "," << j;
      EXPECT_EQ(rest, QStringLiteral("tail"));
    }
  }
}

TEST(EventSplitter, CrLfSeparatorsAreNotSplit) {
  QString rest;
  EXPECT_TRUE(splitAll({"data: {\"t\":\"a\"}\r\n\r\ndata: {\"t\":\"b\"}\r\n\r\n"}, &rest).isEmpty());
  // Each event is 15 characters plus four of CR LF, so 2 * 19 = 38: the whole input stays in the
  // rest.
  EXPECT_EQ(rest.size(), 38);
}

TEST(EventSplitter, InvalidUtf8BecomesReplacementCharacter) {
  const QStringList events = splitAll({"data: \xff\n\n"});
  ASSERT_EQ(events.size(), 1);
  EXPECT_TRUE(events[0].contains(QChar(0xFFFD)));
}

// The events go to one StreamAnswer in order. The expected text is compared with both the
// collected answer and the joined fragments given to the callback.
struct EventCase {
  const char* name;
  QStringList events;
  QString text;
  // Optional because an empty error string still counts as an error: nullopt means no error came,
  // QString("") means one came without wording.
  std::optional<QString> error;
};

TEST(StreamAnswer, EventRules) {
  // An event counts if, once trimmed, it is a single data line holding a JSON object; a second
  // line such as "id: 3" discards it. An error does not stop the answer: after "one" the fragment
  // "a" is still added, and the later empty error then replaces "one".
  const EventCase cases[] = {
      {"fragments in order", {"data: {\"t\":\"Hel\"}\n\n", "data: {\"t\":\"lo\"}"}, "Hello", std::nullopt},
      {"no space after colon", {"data:{\"t\":\"x\"}"}, "x", std::nullopt},
      {"done and empty data ignored", {"data: [DONE]", "data:", "data:   "}, "", std::nullopt},
      {"other lines ignore the event", {"event: message\ndata: {\"t\":\"x\"}", "data: {\"t\":\"y\"}\nid: 3"}, "", std::nullopt},
      {"not data", {": ping", "{\"t\":\"x\"}"}, "", std::nullopt},
      {"bad json ignored", {"data: {\"t\":", "data: [1,2]", "data: \"t\""}, "", std::nullopt},
      {"empty t ignored", {"data: {\"t\":\"\"}", "data: {\"t\":5}"}, "", std::nullopt},
      {"non-string error keeps t", {"data: {\"error\":42,\"t\":\"z\"}"}, "z", std::nullopt},
      {"error wins over t", {"data: {\"error\":\"boom\",\"t\":\"z\"}"}, "", QString("boom")},
      {"later error replaces earlier", {"data: {\"error\":\"one\"}", "data: {\"t\":\"a\"}", "data: {\"error\":\"\"}"}, "a", QString("")},
      {"white space around event", {"  \n data: {\"t\":\"w\"}  \n\n"}, "w", std::nullopt},
  };
  for (const EventCase& c : cases) {
    QStringList deltas;
    StreamAnswer answer([&](const QString& d) { deltas << d; });
    for (const QString& e : c.events) answer.handleEvent(e);
    EXPECT_EQ(answer.text(), c.text) << c.name;
    EXPECT_EQ(deltas.join(QString()), c.text) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
}

TEST(ProxyErrors, MessageFromStatusAndBody) {
  struct Case {
    int status;
    std::optional<QJsonValue> body;
    QString expected;
  };
  // A non-blank error string in the body is returned untouched, spaces included. A blank one, a
  // number, an array or an absent body falls back to the status; 599 has no reason phrase, so the
  // number stands alone.
  const Case cases[] = {
      {503, QJsonObject{{"error", " Model overloaded "}}, " Model overloaded "},
      {503, QJsonObject{{"error", "   "}}, "AI request failed (503 Service Unavailable)"},
      {500, QJsonObject{{"error", 7}}, "AI request failed (500 Internal Server Error)"},
      {429, std::nullopt, "AI request failed (429 Too Many Requests)"},
      {404, QJsonArray{QString("error")}, "AI request failed (404 Not Found)"},
      {413, std::nullopt, "AI request failed (413 Content Too Large)"},
      {599, std::nullopt, "AI request failed (599)"},
  };
  for (const Case& c : cases) EXPECT_EQ(proxyErrorMessage(c.status, c.body), c.expected) << c.status;
}

TEST(ProxyErrors, RateLimitRecognition) {
  // Matching ignores case and accepts at most one character between the two words, a line feed
  // included. "ratelimit" has none and "rate-limit" one, but "rate  limit" has two and fails, as
  // does "resources exhausted" with its "s" and space.
  const std::pair<const char*, bool> cases[] = {
      {"AI request failed (429 Too Many Requests)", true},
      {"Quota exceeded for today", true},
      {"RATE LIMIT reached", true},
      {"ratelimit", true},
      {"too many requests", true},
      {"rate-limited", true},
      {"Rate-limit hit", true},
      {"RATE_LIMIT_EXCEEDED", true},
      {"the rate\nlimit", true},
      {"rate  limit (two spaces)", false},
      {"AI_QUOTA_EXCEEDED", true},
      {"RESOURCE_EXHAUSTED", true},
      {"resource exhausted", true},
      {"resources exhausted (two characters between)", false},
      {"Answer stopped.", false},
      {"AI request failed (503 Service Unavailable)", false},
      {"Model accurate to the minute", false},
      {"", false},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(isRateLimitError(QString::fromUtf8(message)), expected) << message;
}

// The kind is decided where the reply is read, so nothing downstream reads the wording again.
TEST(ProxyErrors, KindFromStatusAndWording) {
  struct Case {
    int status;
    std::optional<QJsonValue> body;
    ErrorKind kind;
  };
  // Status and wording both count: a 503 becomes RateLimit through its quota text, while 401 and
  // 403 give AccessRefused from the status.
  const Case cases[] = {
      {429, std::nullopt, ErrorKind::RateLimit},
      {503, QJsonObject{{"error", "Quota exceeded for today"}}, ErrorKind::RateLimit},
      {401, std::nullopt, ErrorKind::AccessRefused},
      {403, QJsonObject{{"error", "API key not valid"}}, ErrorKind::AccessRefused},
      {500, QJsonObject{{"error", "Model overloaded"}}, ErrorKind::Other},
      {404, std::nullopt, ErrorKind::Other},
  };
  for (const Case& c : cases) {
    const Error error = proxyError(c.status, c.body);
    EXPECT_EQ(error.message, proxyErrorMessage(c.status, c.body)) << c.status;
    EXPECT_EQ(error.kind, c.kind) << c.status;
  }
  // An error inside a stream arrives without a status, so its kind rests on the wording.
  EXPECT_EQ(streamError(QStringLiteral("RESOURCE_EXHAUSTED")).kind, ErrorKind::RateLimit);
  EXPECT_EQ(streamError(QStringLiteral("upstream closed")).kind, ErrorKind::Other);
}

TEST(ProxyBody, SortedKeysAndOmittedMembers) {
  const QJsonArray parts{QJsonObject{{"text", "hi"}}};
  // Takes the request by value so that it can be moved into buildProxyBody. QJsonObject keeps its
  // keys sorted, which makes the compact text stable enough to compare byte for byte.
  auto bytes = [](ProxyRequest r) { return QJsonDocument(buildProxyBody(std::move(r))).toJson(QJsonDocument::Compact); };
  // An absent optional leaves its key out of the body altogether instead of writing null.
  EXPECT_EQ(bytes({"suggestions", parts, std::nullopt, std::nullopt}), R"({"op":"suggestions","parts":[{"text":"hi"}]})");
  EXPECT_EQ(bytes({"summary", parts, QString("sys"), QString("s-1")}),
            R"({"op":"summary","parts":[{"text":"hi"}],"sessionId":"s-1","systemInstruction":"sys"})");
}

}  // namespace
}  // namespace korvel::ai
