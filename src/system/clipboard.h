#pragma once
// The one way the page copies: text (and the same content as Markdown where it is Markdown)
// onto the system clipboard through QClipboard, which a web page cannot always reach.
#include "core/command_table.h"

namespace korvel {

// Larger copies are refused rather than cut: a cut copy would paste as if it were whole.
inline constexpr qsizetype kMaxClipboardChars = 2 * 1024 * 1024;
inline const QString kMarkdownMime = QStringLiteral("text/markdown");

struct ClipboardArgs {
  QString text;
  std::optional<QString> markdown;
  static ClipboardArgs decode(const ArgReader& r) {
    return {r.text(QStringLiteral("text")), r.optionalText(QStringLiteral("markdown"))};
  }
};

CommandResult copyToClipboardCommand(AppContext& ctx, const ClipboardArgs& args);

}  // namespace korvel
