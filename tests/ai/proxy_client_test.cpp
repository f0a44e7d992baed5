// The proxy client against a scripted HTTP server on 127.0.0.1: streamed answers with
// chosen chunk boundaries, error replies, breaks and stalls, JSON replies and the prewarm.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/proxy_client.h"
#include "ai_test_support.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace korvel::ai {
namespace {

using test::ScriptedReply;
using End = ScriptedReply::End;

// The deltas are kept beside the final result because a stream can hand out text and still end in
// an error.
struct StreamOutcome {
  Result<QString> result = QString();
  QStringList deltas;
};

// Runs one request on the runtime thread and blocks the test until it settles. The callback shares
// ownership of the list, so the list outlives this function if the call is still running after a
// timeout.
StreamOutcome stream(test::ProxyTestApp& app, ProxyRequest request = {QStringLiteral("chat"), {}, std::nullopt, std::nullopt}) {
  auto deltas = std::make_shared<QStringList>();  // written on the runtime thread, read after it settled
  AppContext* ctx = &app.ctx;
  auto result = test::runOnRuntime<Result<QString>>(app.runtime, [ctx, request, deltas]() {
    return callProxyStream(client(*ctx), QStringLiteral("tok"), request, [deltas](const QString& d) { *deltas << d; });
  });
  // An empty optional means the call did not settle in time. The list is not read here, since the
  // runtime thread may still be appending to it.
  if (!result) return {fail(QStringLiteral("test: stream timed out")), {}};
  return {std::move(*result), *deltas};
}

// Exactly one of text and error is set, and the test dereferences error whenever text is missing.
// In the table, {} means not set, while "" is an expected empty string.
struct StreamCase {
  const char* name;
  ScriptedReply reply;
  std::optional<QString> text;   // expected answer, or
  std::optional<QString> error;  // expected error
  QStringList deltas;
};

TEST(ProxyStream, ScriptedReplies) {
  // A complete event is a data line closed by a blank line. The first rows cut this text at
  // awkward places and expect the same two deltas each time.
  const QByteArray hello = "data: {\"t\":\"Hel\"}\n\n";
  const QByteArray lo = "data: {\"t\":\"lo\"}\n\n";
  // The notice is appended to the partial answer and is also delivered as the last delta, so a
  // listener that joins the deltas ends up with the same text as the result.
  const QString notice = kInterruptionNotice;
  // An error event after some text normally ends in a partial answer, but a quota error still
  // fails the call. With CRLF, the bytes never hold two line feeds in a row, so both events run
  // together and are dropped, leaving an empty success. The two 700 KiB chunks form 1400 KiB
  // without a blank line, which is too much for one event.
  const StreamCase cases[] = {
      {"event split inside its line", ScriptedReply::stream({"data: {\"t\":", "\"Hel\"}\n\n", lo}, 20), "Hello", {}, {"Hel", "lo"}},
      {"split between the two line feeds", ScriptedReply::stream({"data: {\"t\":\"Hel\"}\n", "\n" + lo}, 20), "Hello", {}, {"Hel", "lo"}},
      {"several events per chunk", ScriptedReply::stream({hello + lo + "data: [DONE]\n\n"}), "Hello", {}, {"Hel", "lo"}},
      {"last event without blank line", ScriptedReply::stream({hello, "data:{\"t\":\"lo\"}"}, 20), "Hello", {}, {"Hel", "lo"}},
      {"non-string error keeps its t", ScriptedReply::stream({"data: {\"error\":{\"code\":1},\"t\":\"x\"}\n\n"}), "x", {}, {"x"}},
      {"error after text marks a partial answer",
       ScriptedReply::stream({hello, "data: {\"error\":\"upstream closed\"}\n\n"}, 20), "Hel" + notice, {}, {"Hel", notice}},
      {"rate-limit error after text fails", ScriptedReply::stream({hello, "data: {\"error\":\"Quota exhausted\"}\n\n"}, 20), {},
       "Quota exhausted", {"Hel"}},
      {"error before any text fails", ScriptedReply::stream({"data: {\"error\":\"Model failed\"}\n\n"}), {}, "Model failed", {}},
      {"empty error text still fails", ScriptedReply::stream({"data: {\"error\":\"\"}\n\n"}), {}, "", {}},
      {"CRLF separators make one unparsable event",
       ScriptedReply::stream({"data: {\"t\":\"a\"}\r\n\r\ndata: {\"t\":\"b\"}\r\n\r\n"}), "", {}, {}},
      {"2xx JSON object to a streaming op", ScriptedReply::body(200, "{\"text\":\"whole\"}"), "", {}, {}},
      {"2xx with no events", ScriptedReply::body(200, ""), "", {}, {}},
      {"503 with an error message", ScriptedReply::body(503, "{\"error\":\"Busy, retry\"}"), {}, "Busy, retry", {}},
      {"429 plain text", ScriptedReply::body(429, "slow down", "text/plain"), {}, "AI request failed (429 Too Many Requests)", {}},
      {"blank error member", ScriptedReply::body(500, "{\"error\":\"  \"}"), {}, "AI request failed (500 Internal Server Error)", {}},
      {"an event that never ends", ScriptedReply::stream({hello, QByteArray(700 * 1024, 'x'), QByteArray(700 * 1024, 'x')}, 20),
       {}, kReplyTooLarge, {"Hel"}},
      {"an error body past the limit", ScriptedReply::body(500, QByteArray(9 * 1024 * 1024, ' ')), {}, kReplyTooLarge, {}},
  };
  // One app serves the whole table, so each reply has to be queued before its request is sent.
  test::ProxyTestApp app;
  for (const StreamCase& c : cases) {
    app.proxy.enqueue(c.reply);
    StreamOutcome out = stream(app);
    if (c.text) {
      ASSERT_TRUE(out.result.ok()) << c.name << ": " << out.result.error().toStdString();
      EXPECT_EQ(*out.result, *c.text) << c.name;
    } else {
      ASSERT_FALSE(out.result.ok()) << c.name;
      EXPECT_EQ(out.result.error(), *c.error) << c.name;
    }
    // Deltas are compared for failures too: text handed out before an error is not taken back, as
    // with Hel before the quota message.
    EXPECT_EQ(out.deltas, c.deltas) << c.name;
  }
}

// Unlike an error event sent by the service, a stall or a broken connection after text fails the
// whole call, with no partial answer and no notice.
TEST(ProxyStream, ReadErrorsDropPartialText) {
  test::ProxyTestApp app;
  // The steady case pauses 250 ms between four chunks, about 750 ms in total. It would fail if the
  // 400 ms covered the whole reply.
  app.ctx.proxy.read = std::chrono::milliseconds(400);
  const QByteArray two = ScriptedReply::events({"a", "b"});
  ScriptedReply silent = ScriptedReply::stream({}, 0, End::Stall);
  // Without even a status line, this shows that the read timeout also covers the wait for the
  // response head.
  silent.sendHead = false;
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::optional<QString> text;
    QString errorStart;
  };
  const Case cases[] = {
      // Pauses shorter than the read timeout are fine: it restarts after each read.
      {"slow but steady", ScriptedReply::stream({two, two, two, two}, 250), "abababab", {}},
      {"stall after text", ScriptedReply::stream({two}, 0, End::Stall), {}, "The AI service sent no data for 400 ms."},
      {"no response head", silent, {}, "The AI service sent no data for 400 ms."},
      {"connection broken mid-stream", ScriptedReply::stream({two}, 0, End::Break), {}, "AI connection failed: "},
  };
  for (const Case& c : cases) {
    app.proxy.enqueue(c.reply);
    StreamOutcome out = stream(app);
    if (c.text) {
      ASSERT_TRUE(out.result.ok()) << c.name << ": " << out.result.error().toStdString();
      EXPECT_EQ(*out.result, *c.text) << c.name;
    } else {
      ASSERT_FALSE(out.result.ok()) << c.name;
      EXPECT_TRUE(out.result.error().startsWith(c.errorStart)) << c.name << ": " << out.result.error().toStdString();
    }
  }
}

TEST(ProxyStream, RequestCarriesBearerTokenAndJsonBody) {
  test::ProxyTestApp app;
  // The last field is left unset and must be missing from the body, not sent as null.
  ProxyRequest request{QStringLiteral("image"), QJsonArray{QJsonObject{{"parts", QJsonArray{}}, {"role", "user"}}}, QString("sys"),
                       std::nullopt};
  ASSERT_TRUE(stream(app, request).result.ok());
  ASSERT_EQ(app.proxy.requestCount(), 1);
  const test::RecordedRequest r = app.proxy.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/ai/proxy");
  EXPECT_EQ(r.headers.value("authorization"), "Bearer tok");
  EXPECT_EQ(r.headers.value("content-type"), "application/json");
  // The body can be compared as text because QJsonObject writes its keys in sorted order, whatever
  // order they were inserted in.
  EXPECT_EQ(r.body, R"({"op":"image","parts":[{"parts":[],"role":"user"}],"systemInstruction":"sys"})");
}

TEST(ProxyStream, UnreachableEndpointIsAnError) {
  test::ProxyTestApp app;
  // Listening on port 0 lets the system choose a free port. Closing it again leaves a port where
  // connections are refused at once, rather than timing out.
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  const quint16 port = closed.serverPort();
  closed.close();
  // The environment variable wins over the built-in URL, so the request goes to the closed port
  // and not to the app's scripted proxy.
  qputenv("AI_PROXY_URL", QStringLiteral("http://127.0.0.1:%1/ai/proxy").arg(port).toUtf8());
  StreamOutcome out = stream(app);
  ASSERT_FALSE(out.result.ok());
  EXPECT_TRUE(out.result.error().startsWith("AI connection failed: ")) << out.result.error().toStdString();
}

// A listener whose accept queue is full: further connection attempts get no answer at all.
struct SilentListener {
  int fd = -1;
  quint16 port = 0;
  // These sockets must stay open as long as the listener is in use, because they are what occupies
  // its queue.
  std::vector<std::unique_ptr<QTcpSocket>> fillers;
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname has to
    // read it back afterwards.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    // Even with a backlog of 0 the system may complete a connection, so several attempts are made.
    // Nothing here calls accept, so the queue never drains. An attempt that isn't connected within
    // 200 ms is fine: it means that the queue is already full.
    for (int i = 0; i < 3; ++i) {
      fillers.push_back(std::make_unique<QTcpSocket>());
      fillers.back()->connectToHost(QHostAddress::LocalHost, port);
      fillers.back()->waitForConnected(200);
    }
  }
  // Closes the raw descriptor, which nothing else owns. The filler sockets are destroyed after
  // this body has run.
  ~SilentListener() { ::close(fd); }
};

TEST(ProxyStream, ConnectTimeout) {
  test::ProxyTestApp app;
  SilentListener listener;
  // The two timeouts are far apart so that the test can tell which one fired: an end before 3000
  // ms can't come from the 5000 ms read timeout.
  app.ctx.proxy.connect = std::chrono::milliseconds(300);
  app.ctx.proxy.read = std::chrono::milliseconds(5000);
  qputenv("AI_PROXY_URL", QStringLiteral("http://127.0.0.1:%1/ai/proxy").arg(listener.port).toUtf8());
  // Started after the listener is built, so the time spent filling its queue, up to 600 ms, is not
  // counted.
  QElapsedTimer timer;
  timer.start();
  StreamOutcome out = stream(app);
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error(), QStringLiteral("Could not connect to the AI service within 300 ms."));
  EXPECT_LT(timer.elapsed(), 3000);
}

TEST(ProxyStream, TokenNeverFollowsARedirectToAnotherHost) {
  test::ProxyTestApp app;
  test::ScriptedProxy elsewhere;
  // A 307 asks for the same method and body to be sent again, so a client that followed it would
  // repeat the POST at the new address.
  test::ScriptedReply redirect = ScriptedReply::body(307, "");
  redirect.headers = "Location: " + elsewhere.url().toUtf8() + "\r\n";
  app.proxy.enqueue(redirect);
  StreamOutcome out = stream(app);
  EXPECT_FALSE(out.result.ok());
  // The condition is never true, so this waits out the full limit. It gives a wrongly followed
  // redirect time to arrive before the count is checked.
  test::waitUntil([] { return false; }, 100);
  EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST(ProxyJson, Replies) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::optional<QString> text;
    QString errorStart;
  };
  // Valid JSON without a string text member counts as an empty answer, even when it is an array.
  // Only a body that can't be parsed is a read error, and an error status uses the service's own
  // message.
  const Case cases[] = {
      {"text member", ScriptedReply::body(200, "{\"text\":\"Summary\"}"), "Summary", {}},
      {"no string text", ScriptedReply::body(200, "{\"text\":5}"), "", {}},
      {"not an object", ScriptedReply::body(200, "[1]"), "", {}},
      {"not JSON", ScriptedReply::body(200, "<html>"), {}, "Could not read the AI reply: "},
      {"error status", ScriptedReply::body(502, "{\"error\":\"Upstream down\"}"), {}, "Upstream down"},
  };
  test::ProxyTestApp app;
  AppContext* ctx = &app.ctx;
  for (const Case& c : cases) {
    app.proxy.enqueue(c.reply);
    auto result = test::runOnRuntime<Result<QString>>(app.runtime, [ctx] {
      return callProxyJson(client(*ctx), QStringLiteral("tok"), {QStringLiteral("summary"), {}, std::nullopt, QString("s")});
    });
    // The outer optional tells whether the call settled in time, and the inner Result whether it
    // succeeded. That is why the text is reached through two dereferences below.
    ASSERT_TRUE(result.has_value()) << c.name;
    if (c.text) {
      ASSERT_TRUE(result->ok()) << c.name;
      EXPECT_EQ(**result, *c.text) << c.name;
    } else {
      ASSERT_FALSE(result->ok()) << c.name;
      EXPECT_TRUE(result->error().startsWith(c.errorStart)) << c.name << ": " << result->error().toStdString();
    }
  }
}

TEST(ProxyEndpoint, EnvironmentFirstThenBuiltIn) {
  // The environment belongs to the whole process, so a value left by another test would hide the
  // built-in URL.
  qunsetenv("AI_PROXY_URL");
  ProxySettings settings;
  settings.builtInUrl = QStringLiteral("http://127.0.0.1:1/ai/proxy");
  EXPECT_EQ(proxyUrl(settings), QStringLiteral("http://127.0.0.1:1/ai/proxy"));
  qputenv("AI_PROXY_URL", "");
  EXPECT_EQ(proxyUrl(settings), QString()) << "set but empty is used as it is";
  // The value is not trimmed: the spaces come back unchanged.
  qputenv("AI_PROXY_URL", " http://x ");
  EXPECT_EQ(proxyUrl(settings), QStringLiteral(" http://x "));
  // The bytes 0xff and 0xfe can't occur in UTF-8. Such a value is treated as not set, unlike the
  // empty one above, which is used.
  qputenv("AI_PROXY_URL", "\xff\xfe");
  EXPECT_EQ(proxyUrl(settings), QStringLiteral("http://127.0.0.1:1/ai/proxy")) << "not valid Unicode";
  qunsetenv("AI_PROXY_URL");
}

TEST(ProxyPrewarm, HeadWithoutTokenAndLogged) {
  test::ProxyTestApp app;
  test::LogCapture logs;
  AppContext* ctx = &app.ctx;
  // Even a 404 counts as prewarmed, since the aim is an open connection and the status doesn't
  // matter.
  app.proxy.enqueue(ScriptedReply::body(404, ""));
  // The coroutine returns true only to have a value to hand back. The assertion then fails just
  // when the prewarm does not finish in time.
  ASSERT_TRUE(test::runOnRuntime<bool>(app.runtime, [ctx]() -> QCoro::Task<bool> {
    co_await prewarmConnection(client(*ctx));
    co_return true;
  }));
  ASSERT_EQ(app.proxy.requestCount(), 1);
  EXPECT_EQ(app.proxy.requests()[0].method, "HEAD");
  EXPECT_FALSE(app.proxy.requests()[0].headers.contains("authorization"));
  EXPECT_TRUE(logs.contains("[korvel_lib::ai][info] [ai] Proxy connection prewarmed in "));

  // Nothing is expected to listen on port 1. The failed prewarm is only logged at debug level, and
  // the awaiting coroutine still completes normally.
  qputenv("AI_PROXY_URL", "http://127.0.0.1:1/ai/proxy");
  ASSERT_TRUE(test::runOnRuntime<bool>(app.runtime, [ctx]() -> QCoro::Task<bool> {
    co_await prewarmConnection(client(*ctx));
    co_return true;
  }));
  EXPECT_TRUE(logs.contains("[debug] [ai] Proxy prewarm skipped: AI connection failed: "));
}

}  // namespace
}  // namespace korvel::ai
