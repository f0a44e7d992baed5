#pragma once
// The answer when no model is configured: built from the request itself and labelled as such,
// so every path of the app works without a model and says why the answer is thin.
#include "model_adapter.h"

#include <QStringList>

namespace localcloud::proxy {

class OfflineResponder : public ModelAdapter {
 public:
  QCoro::Task<std::optional<QString>> generate(ProxyRequest request, TextSink onText,
                                              std::shared_ptr<AbortHandle> abort) override;
};

// The whole offline answer for a request (suggestions: a JSON array of four {label, prompt}).
QString offlineAnswer(const ProxyRequest& request);

// The answer cut into word-sized fragments as a model would stream them; joined they give it back.
QStringList offlineFragments(const QString& answer);

// The evidence lines that share the most words with the question, best first, at most `limit`.
QStringList relevantEvidenceLines(const QString& question, const QString& evidence, int limit);

inline constexpr const char* kOfflineLabel =
    "_Offline answer: no AI model is configured for Korvel's local services, so this reply is "
    "built from your request alone._";

}  // namespace localcloud::proxy
