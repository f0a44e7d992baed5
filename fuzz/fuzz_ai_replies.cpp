// The model's short JSON replies: the suggestions clean-up (fences, the JSON value cut out
// of prose, trailing commas), the summary's item lines built from stored items, and the
// error text picked from a failed reply's body.
#include <QJsonArray>
#include <QJsonDocument>

#include "ai/proxy_errors.h"
#include "ai/suggestions.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int status = in.ConsumeIntegralInRange<int>(0, 999);
  const QByteArray raw = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());
  const QString reply = QString::fromUtf8(raw);

  const QJsonArray suggestions = korvel::ai::parseSuggestions(reply);
  FUZZ_CHECK(suggestions.size() <= 4, reply);

  const QString repaired = korvel::ai::removeTrailingCommas(reply);
  // Only commas go (",," keeps its first comma: that one is not followed by a bracket).
  FUZZ_CHECK(QString(repaired).remove(u',') == QString(reply).remove(u','), reply);

  // The same bytes as the stored items of a summary and as an error reply's body.
  const QJsonDocument doc = QJsonDocument::fromJson(raw);
  const QJsonArray items = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
  const QString lines = korvel::ai::summaryItemLines(items);
  FUZZ_CHECK(items.isEmpty() || lines.startsWith(QLatin1String("1. Type: ")));
  std::optional<QJsonValue> body;
  if (doc.isObject()) body = QJsonValue(doc.object());
  if (doc.isArray()) body = QJsonValue(doc.array());
  FUZZ_CHECK(!korvel::ai::proxyErrorMessage(status, body).trimmed().isEmpty());
  (void)korvel::ai::isRateLimitError(reply);
  return 0;
}
