#pragma once
// The built-in prompt catalog (prompts.json at the repository root, compiled in as the
// Qt resource ":/korvel/prompts.json") and placeholder substitution.
#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

#include "base/result.h"

namespace korvel::ai {

struct SystemPrompts {
  QString base, chat, transcription, image, userContextPrefix;
};
struct TaskPrompts {
  QString transcript, multiImageNote, suggestions, sessionSummary;
};
// The members the backend reads; contextPresets, quickActions and tasks.refinement belong to the page.
struct PromptCatalog {
  quint32 version = 0;
  SystemPrompts system;
  TaskPrompts tasks;
};

// Parses and checks a catalog document. Errors: "prompts.json must match the shared
// prompt schema: <reason>" or "unsupported prompts.json version".
Result<PromptCatalog> parseCatalog(const QByteArray& json);

// The built-in catalog, parsed once. A defective build stops the process here.
const PromptCatalog& catalog();

// Replaces every "{{key}}" by its value, pair after pair, in the given order.
QString render(QString text, const std::vector<std::pair<QString, QString>>& pairs);

}  // namespace korvel::ai
