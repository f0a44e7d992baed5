// The wire rules of the desktop sign-in: PKCE values, percent-encoding, the authorization URL,
// the token form, callback parsing, the listener's replies and the order of the checks.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "auth/google_sign_in_protocol.h"

namespace korvel::auth {
namespace {

TEST(SignInValues, RandomTextIsUrlSafeUnpaddedAndFresh) {
  const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]+$"));
  // Unpadded base64 turns n bytes into 4n/3 characters, rounded up: 64 bytes give 86, 16 give 22
  // and 1 gives 2.
  for (const auto& [bytes, length] : {std::pair{64, 86}, std::pair{16, 22}, std::pair{1, 2}}) {
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
      const QString text = randomUrlSafe(bytes);
      EXPECT_EQ(text.size(), length);
      EXPECT_TRUE(urlSafe.match(text).hasMatch()) << text.toStdString();
      seen.insert(text);
    }
    // One byte has only 256 values, so twenty draws would often repeat. Freshness is therefore
    // checked only for the longer texts.
    if (bytes > 1) EXPECT_EQ(seen.size(), 20);
  }
}

TEST(SignInValues, ChallengeIsS256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  // The verifier is 64 random bytes as text and the state is 16. The challenge is always 43
  // characters, because a SHA-256 digest has 32 bytes.
  const PkceAttempt attempt = newAttempt();
  EXPECT_EQ(attempt.verifier.size(), 86);
  EXPECT_EQ(attempt.state.size(), 22);
  EXPECT_EQ(attempt.challenge, codeChallenge(attempt.verifier));
  EXPECT_EQ(attempt.challenge.size(), 43);
  // The bits of FB FF FE split into the values 62, 63, 63 and 62, the two places where the
  // URL-safe alphabet differs from plain base64, which would give "+//+". The two bytes of "ab"
  // would normally end in one "=", which must be missing.
  EXPECT_EQ(base64UrlNoPadding(QByteArray("\xfb\xff\xfe", 3)), QStringLiteral("-__-"));
  EXPECT_EQ(base64UrlNoPadding(QByteArray("ab")), QStringLiteral("YWI"));
}

TEST(SignInValues, PercentEncodingKeepsOnlyUnreservedBytes) {
  // A space becomes %20 and not "+", and the hex digits are upper case. Text is encoded by its
  // UTF-8 bytes, so "é" gives two escapes and "€" three. The marks in the last row are escaped
  // too, although some encoders leave them alone.
  const std::pair<const char*, const char*> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"openid email profile", "openid%20email%20profile"},
      {"http://127.0.0.1:8080", "http%3A%2F%2F127.0.0.1%3A8080"},
      {"a+b/c?d=e&f#g", "a%2Bb%2Fc%3Fd%3De%26f%23g"},
      {"é€", "%C3%A9%E2%82%AC"},
      {"*!'()", "%2A%21%27%28%29"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percentEncode(QString::fromUtf8(text)), encoded) << text;
}

TEST(SignInRequests, AuthorizationUrlAndTokenFormAreExact) {
  const AuthorizationRequest request{QStringLiteral("https://accounts.example/o/auth"), QStringLiteral("id 1.apps"),
                                     QStringLiteral("http://127.0.0.1:4242"), QStringLiteral("st~ate"),
                                     QStringLiteral("ch-al_lenge")};
  // The whole string is compared, so the order of the parameters is pinned as well as their
  // values. The space in the client id shows that each value is encoded, while "~", "-" and "_" in
  // the state and challenge pass through unchanged.
  EXPECT_EQ(authorizationUrl(request),
            "https://accounts.example/o/auth?client_id=id%201.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A4242"
            "&response_type=code&scope=openid%20email%20profile&state=st~ate&code_challenge=ch-al_lenge"
            "&code_challenge_method=S256&prompt=select_account&access_type=online");
  EXPECT_EQ(redirectUriFor(4242), QStringLiteral("http://127.0.0.1:4242"));

  const TokenRequest token{QStringLiteral("4/0A&b=c"), QStringLiteral("client"), QStringLiteral("s3cr+t"),
                           QStringLiteral("http://127.0.0.1:4242"), QStringLiteral("ver-ifier")};
  // The code contains "&" and "=", which unescaped would split it into further form fields. The
  // "+" in the secret must become %2B, because a form decoder reads a bare "+" as a space.
  EXPECT_EQ(tokenRequestBody(token),
            "code=4%2F0A%26b%3Dc&client_id=client&client_secret=s3cr%2Bt&redirect_uri=http%3A%2F%2F127.0.0.1%3A4242"
            "&grant_type=authorization_code&code_verifier=ver-ifier");
}

TEST(SignInCallback, RequestLineQueryIsSplitAndDecoded) {
  using Params = QHash<QString, QString>;
  // Percent escapes are decoded but "+" is kept. Only the first "=" separates name from value, so
  // "a=b=c" gives "b=c". A name without "=" gets an empty value, an empty piece between two "&" is
  // skipped, and the first of two equal names wins. Extra spaces and a trailing carriage return
  // are tolerated. A target without a query gives an empty map, while a line without a target
  // gives nullopt.
  const std::pair<const char*, std::optional<Params>> cases[] = {
      {"GET /?code=4%2F0Ab&state=a%20b&scope=email+profile HTTP/1.1",
       Params{{"code", "4/0Ab"}, {"state", "a b"}, {"scope", "email+profile"}}},
      {"GET /favicon.ico HTTP/1.1", Params{}},
      {"GET /?a=b=c&flag&&=v HTTP/1.1", Params{{"a", "b=c"}, {"flag", ""}, {"", "v"}}},
      {"GET /?code=first&code=second HTTP/1.1", Params{{"code", "first"}}},
      {"GET  /?error=%3Cx%3E   HTTP/1.1\r", Params{{"error", "<x>"}}},
      {"GET /?e=%C3%A9 HTTP/1.1", Params{{"e", QStringLiteral("é")}}},
      {"GARBAGE", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(callbackParameters(QByteArray(line)), expected) << line;
}

TEST(SignInCallback, RepliesAreExactAndEscaped) {
  EXPECT_EQ(noContentResponse(), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  const QByteArray success = successPage();
  EXPECT_EQ(pageResponse(success),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 106\r\nConnection: close\r\n\r\n" +
                success);
  EXPECT_EQ(success.size(), 106);
  // The message is escaped exactly once, so text that already looks escaped is escaped again:
  // "&amp;" becomes "&amp;amp;" and the user sees the original characters. The fixed markup around
  // the message takes 86 bytes, which is why the two-byte "é" below gives a length of 88.
  EXPECT_EQ(failurePage(QStringLiteral("<b>&amp;</b>")),
            "<html><body><h2>Sign-in failed</h2><p>&lt;b&gt;&amp;amp;&lt;/b&gt;</p><p>You can close this tab.</p></body></html>");
  // The length counts UTF-8 bytes.
  EXPECT_TRUE(pageResponse(failurePage(QStringLiteral("é"))).contains("Content-Length: 88\r\n"));
}

TEST(SignInCallback, OnlyThisAttemptsStateCountsAndThePageFollowsTheCode) {
  struct Case {
    const char* name;
    QHash<QString, QString> params;
    QByteArray page;  // empty: 204 (or 400 when ignored) and keep waiting
    // Unset in a row that has a page means that a failure is expected, with its text in error. A
    // row that expects an empty code holds an empty string here, which is not the same as unset.
    std::optional<QString> code;
    QString error;
    // The reason a callback was set aside. When it is set, the other expectations of the row are
    // not looked at.
    std::optional<QString> ignored;
  };
  const QString state = QStringLiteral("expected-state");
  // The state is checked before a code or an error is believed, and it must match exactly:
  // "expected-statE" fails on the case of one letter. An empty state is a mismatch, not a missing
  // one. Requests with neither code nor error, such as the site icon, are not reported as ignored
  // even though they carry no state. When both are present, the error wins over the code.
  const Case cases[] = {
      {"site icon", {}, {}, std::nullopt, {}, std::nullopt},
      {"state only", {{"state", state}}, {}, std::nullopt, {}, std::nullopt},
      {"error wins over a code",
       {{"error", "access_denied"}, {"code", "c"}, {"state", state}},
       failurePage("access_denied"),
       std::nullopt,
       "Google sign-in failed: access_denied",
       std::nullopt},
      {"escaped error", {{"error", "<a&b>"}, {"state", state}}, failurePage("<a&b>"), std::nullopt,
       "Google sign-in failed: <a&b>", std::nullopt},
      {"error without state", {{"error", "access_denied"}}, {}, std::nullopt, {}, kMissingState},
      {"error with another state", {{"error", "access_denied"}, {"code", "c"}, {"state", "other"}}, {}, std::nullopt, {},
       kStateMismatch},
      {"no state", {{"code", "c"}}, {}, std::nullopt, {}, kMissingState},
      {"wrong state", {{"code", "c"}, {"state", "expected-statE"}}, {}, std::nullopt, {}, kStateMismatch},
      {"empty state", {{"code", "c"}, {"state", ""}}, {}, std::nullopt, {}, kStateMismatch},
      {"empty code", {{"code", ""}, {"state", state}}, successPage(), QString(), {}, std::nullopt},
      {"good", {{"code", "4/x"}, {"state", state}}, successPage(), QStringLiteral("4/x"), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallbackOutcome outcome = handleCallback(c.params, state);
    EXPECT_EQ(outcome.ignored, c.ignored);
    // An ignored callback gets the 400 reply and leaves the code unset, so whoever handles the
    // outcome goes on waiting for the right one.
    if (c.ignored) {
      EXPECT_EQ(outcome.response, notThisSignInResponse());
      EXPECT_FALSE(outcome.code.has_value());
      continue;
    }
    // Here both the response and the code stay empty, which is how a request that is no callback
    // at all differs from an ignored one.
    if (c.page.isEmpty()) {
      EXPECT_TRUE(outcome.response.isEmpty());
      EXPECT_FALSE(outcome.code.has_value());
      continue;
    }
    EXPECT_EQ(outcome.response, pageResponse(c.page));
    // The code is an optional holding a result, so there are three states: unset means keep
    // waiting, a value ends the wait with a code, and an error ends it with a failure. An empty
    // code still ends the wait as a value.
    ASSERT_TRUE(outcome.code.has_value());
    if (c.code) {
      ASSERT_TRUE(outcome.code->ok());
      EXPECT_EQ(outcome.code->value(), *c.code);
    } else {
      ASSERT_FALSE(outcome.code->ok());
      EXPECT_EQ(outcome.code->error(), c.error);
    }
  }
}

TEST(SignInCallback, StartAddressRedirectsAndPathsAreReadWithoutTheQuery) {
  // The address goes into the header as it is. Encoding it again would turn "%2F" into "%252F" and
  // change the state the browser sends on.
  EXPECT_EQ(redirectResponse(QStringLiteral("https://accounts.example/auth?state=a%2Fb")),
            "HTTP/1.1 302 Found\r\nLocation: https://accounts.example/auth?state=a%2Fb\r\nCache-Control: no-store\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  const QByteArray refused = notThisSignInResponse();
  EXPECT_TRUE(refused.startsWith("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"));
  // The body starts after the four bytes of the blank line, so the announced length is compared
  // with what really follows instead of a fixed number.
  const qsizetype bodyAt = refused.indexOf("\r\n\r\n") + 4;
  EXPECT_TRUE(refused.contains("Content-Length: " + QByteArray::number(refused.size() - bodyAt) + "\r\n"));
  EXPECT_EQ(startPath(QStringLiteral("abc_-9")), "/start/abc_-9");
  // The path ends at "?" and stays encoded as bytes. Repeated spaces and a trailing carriage
  // return do no harm, and a line without a target gives an empty path, which matches no start
  // address.
  const std::pair<QByteArray, QByteArray> paths[] = {
      {"GET /start/abc HTTP/1.1", "/start/abc"},
      {"GET /start/abc?x=1 HTTP/1.1", "/start/abc"},
      {"GET /?code=c&state=s HTTP/1.1", "/"},
      {"GET  /favicon.ico  HTTP/1.1\r", "/favicon.ico"},
      {"GET", ""},
  };
  for (const auto& [line, path] : paths) EXPECT_EQ(requestPath(line), path) << line.constData();
}

TEST(SignInTokenReply, IdTokenOrTheErrorText) {
  struct Case {
    int status;
    const char* body;
    std::optional<QString> token;
    QString error;
  };
  // Status 201 is accepted like 200, while 302 is a failure even though it is no error status. A
  // refusal quotes the status text and the raw body. An id_token that is not a string, or a reply
  // that is not an object, reads as having no token. Text that is not JSON brings up the parser's
  // own message instead.
  const Case cases[] = {
      {200, R"({"access_token":"a","id_token":"eyJ.x.y"})", QStringLiteral("eyJ.x.y"), {}},
      {201, R"({"id_token":"t"})", QStringLiteral("t"), {}},
      {400, R"({"error":"invalid_grant"})", std::nullopt,
       QStringLiteral(R"(Token exchange failed (400 Bad Request): {"error":"invalid_grant"})")},
      {302, "moved", std::nullopt, QStringLiteral("Token exchange failed (302 Found): moved")},
      {200, R"({"id_token":5})", std::nullopt, kNoIdToken},
      {200, "[]", std::nullopt, kNoIdToken},
      {200, "not json", std::nullopt, QStringLiteral("illegal value")},
  };
  const QHash<int, QString> reasons{{200, "OK"}, {201, "Created"}, {302, "Found"}, {400, "Bad Request"}};
  for (const Case& c : cases) {
    // The caller supplies the status text, here built as "400 Bad Request", and it appears
    // unchanged inside the error message.
    const Result<QString> result =
        idTokenFromReply(c.status, QStringLiteral("%1 %2").arg(c.status).arg(reasons[c.status]), c.body);
    if (c.token) {
      ASSERT_TRUE(result.ok()) << c.body;
      EXPECT_EQ(result.value(), *c.token);
    } else {
      ASSERT_FALSE(result.ok()) << c.body;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace korvel::auth
