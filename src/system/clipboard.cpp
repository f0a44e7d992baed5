/*
 * Puts the page's text on the system clipboard, with any Markdown version in the same QMimeData so
 * the pasting program can choose. Refusals come before the clipboard is touched, so its old
 * contents survive them.
 */
#include "system/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace korvel {

CommandResult copyToClipboardCommand(AppContext&, const ClipboardArgs& args) {
  // Counts UTF-16 units, so an emoji outside the basic plane counts twice.
  if (args.text.size() > kMaxClipboardChars || (args.markdown && args.markdown->size() > kMaxClipboardChars)) {
    return fail(QStringLiteral("That is too much text to copy at once (at most %1 characters).").arg(kMaxClipboardChars));
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return fail(QStringLiteral("No clipboard is available."));
  auto* data = new QMimeData;  // the clipboard takes ownership
  data->setText(args.text);
  if (args.markdown) data->setData(kMarkdownMime, args.markdown->toUtf8());
  clipboard->setMimeData(data, QClipboard::Clipboard);
  return nullResult();
}

}  // namespace korvel
