/*
 * Runs the copy_to_clipboard command through the command table, then reads the application's
 * QClipboard to see what it left there. The steps of the one test build on each other: the
 * Markdown copy made second is the content that the oversized, refused copy has to leave in place,
 * so their order matters.
 */
#include "system/clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "app/commands.h"
#include "support/dispatch.h"
#include "support/fake_shell.h"

using namespace korvel;
using korvel::test::invoke;

TEST(Clipboard, HoldsTheTextAndTheMarkdownCopiedAndRefusesOversizedCopies) {
  const CommandTable table = buildCommandTable();
  test::TestApp app;
  QClipboard* clipboard = QGuiApplication::clipboard();

  ASSERT_TRUE(invoke(table, app.ctx, "copy_to_clipboard", {{"text", "def two_sum(nums):\n    pass"}}).ok());
  EXPECT_EQ(clipboard->text(), "def two_sum(nums):\n    pass");
  EXPECT_FALSE(clipboard->mimeData()->hasFormat(kMarkdownMime)) << "plain copies carry no Markdown";

  const QString markdown = QStringLiteral("# Session Summary\n\n- **Decision:** ship it — ünïcode ✓");
  ASSERT_TRUE(invoke(table, app.ctx, "copy_to_clipboard", {{"text", markdown}, {"markdown", markdown}}).ok());
  EXPECT_EQ(clipboard->text(), markdown);
  // The custom format holds raw bytes, so they are decoded as UTF-8 before comparing; the dash,
  // the accented letters and the check mark would come out wrong after a Latin-1 conversion.
  EXPECT_EQ(QString::fromUtf8(clipboard->mimeData()->data(kMarkdownMime)), markdown);

  // Too large: refused with a reason, and the previous copy is still there.
  auto refused = invoke(table, app.ctx, "copy_to_clipboard", {{"text", QString(kMaxClipboardChars + 1, QLatin1Char('x'))}});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().contains("too much text")) << refused.error().toStdString();
  EXPECT_EQ(clipboard->text(), markdown);

  EXPECT_FALSE(invoke(table, app.ctx, "copy_to_clipboard").ok()) << "text is required";
}
