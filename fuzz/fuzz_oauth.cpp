// The sign-in's outside input: the callback request line the browser sends to the app's
// loopback listener, the token endpoint's reply, and the form bodies the local services'
// OAuth endpoints read.
#include "auth/google_sign_in_protocol.h"
#include "fuzz_support.h"
#include "identity/form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int status = in.ConsumeIntegralInRange<int>(0, 999);
  const QByteArray raw = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());

  (void)localcloud::parseForm(raw);

  const QByteArray requestLine = raw.left(raw.indexOf('\n'));
  if (const auto parameters = korvel::auth::callbackParameters(requestLine)) {
    const auto outcome = korvel::auth::handleCallback(*parameters, QStringLiteral("expected-state"));
    // Answered exactly when the callback ends the attempt or is refused; never both.
    FUZZ_CHECK(outcome.response.isEmpty() == (!outcome.code.has_value() && !outcome.ignored.has_value()));
    FUZZ_CHECK(!(outcome.code.has_value() && outcome.ignored.has_value()));
    // Only the browser holding the state can end the attempt, with a code or with an error.
    if (outcome.code) FUZZ_CHECK(parameters->value(QStringLiteral("state")) == QLatin1String("expected-state"));
  }
  const auto token = korvel::auth::idTokenFromReply(status, QStringLiteral("%1 Status").arg(status), raw);
  FUZZ_CHECK(token.ok() || !token.error().isEmpty());
  (void)korvel::auth::htmlEscape(QString::fromUtf8(raw));
  return 0;
}
