/*
 * Covers how a text export gets its suggested name, is saved through the dialog and is later shown
 * in its folder. The name rules are checked directly on suggestedExportName; the rest goes through
 * the save_text_export and show_in_folder commands, with a scripted dialog choosing the target
 * path. Each fixture test writes into its own temporary folder, so results are read back from real
 * files. Showing a file depends on an earlier save in the same app, which is why that test saves
 * first.
 */
#include "app/commands.h"
#include "system/text_export.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "support/dispatch.h"
#include "support/fake_shell.h"
#include "system/system_commands.h"
#include "system/system_fakes.h"

using namespace korvel;
using korvel::test::invoke;

TEST(ExportName, ReplacesWhatFileSystemsRefuseAndKeepsTheRest) {
  struct Case {
    QString filename;
    QString suggested;
  };
  // Each refused character turns into one dash, and dots and spaces at the ends are dropped. So
  // "../../etc/passwd" first becomes "..-..-etc-passwd" and then loses its leading dots, giving
  // "-..-etc-passwd"; a name of only dots and spaces ends up empty. Letters and digits of other
  // scripts stay as they are.
  const Case cases[] = {
      {QStringLiteral("2026-12-18 14-05 Team standup.md"), QStringLiteral("2026-12-18 14-05 Team standup.md")},
      {QStringLiteral("Meeting notes: 12/05.md"), QStringLiteral("Meeting notes- 12-05.md")},
      {QStringLiteral("../../etc/passwd"), QStringLiteral("-..-etc-passwd")},
      {QStringLiteral("a\\b*c?d\"e<f>g|h"), QStringLiteral("a-b-c-d-e-f-g-h")},
      {QStringLiteral("line\nbreak\ttab\x7f.md"), QStringLiteral("line-break-tab-.md")},
      {QStringLiteral("Встреча 会议 ٣ №1_v-2.md"), QStringLiteral("Встреча 会议 ٣ №1_v-2.md")},
      {QStringLiteral(" .hidden notes 🎉.md. "), QStringLiteral("hidden notes 🎉.md")},
      {QStringLiteral(" . "), QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(suggestedExportName(c.filename), c.suggested) << c.filename.toStdString();
}

TEST(ExportName, StopsAfter120Characters) {
  EXPECT_EQ(suggestedExportName(QString(200, QLatin1Char('a'))), QString(120, QLatin1Char('a')));
  // Astral letters count as one character each; a space left at the cut goes.
  const QString astral = QStringLiteral("𝒜");
  // This letter takes two UTF-16 units, so 120 of them are 240 QChars; cutting by QString length
  // would keep only 60.
  EXPECT_EQ(suggestedExportName(astral.repeated(130)), astral.repeated(120));
  // The cut at 120 keeps 119 letters and the space after them, and dropping that space leaves 119.
  EXPECT_EQ(suggestedExportName(QString(119, QLatin1Char('b')) + QStringLiteral(" tail")), QString(119, QLatin1Char('b')));
}

class SaveTextExport : public ::testing::Test {
 protected:
  // The dialog double is handed over to app.services; `dialogs` only points at it so that tests
  // can script the answer and read the calls.
  void SetUp() override {
    table = buildCommandTable();
    auto d = std::make_unique<test::ScriptedDialogs>();
    dialogs = d.get();
    app.services.dialogs = std::move(d);
  }
  QString target(const QString& name) { return QDir(out.path()).filePath(name); }
  CommandTable table;
  test::TestApp app;
  test::ScriptedDialogs* dialogs = nullptr;
  QTemporaryDir out;
};

TEST_F(SaveTextExport, ExactlyTenMebibytesIsSavedAndOneByteMoreIsRefusedBeforeTheDialog) {
  // "é" is two UTF-8 bytes: the limit is on bytes, not characters.
  QString text = QString(kMaxExportBytes / 2 - 1, QChar(0xE9)) + QStringLiteral("ab");
  // The accented letters give (kMaxExportBytes / 2 - 1) * 2 bytes, two short of the limit, and
  // "ab" fills it exactly. The check guards this sum in case the constant changes, for example to
  // an odd number.
  ASSERT_EQ(text.toUtf8().size(), kMaxExportBytes);
  dialogs->answer = target(QStringLiteral("big.md"));
  auto saved = invoke(table, app.ctx, "save_text_export", {{"filename", "big.md"}, {"text", text}}, {}, 30000);
  ASSERT_TRUE(saved.ok()) << saved.error().toStdString();
  EXPECT_EQ(saved->toObject().value("path").toString(), QFileInfo(target(QStringLiteral("big.md"))).absoluteFilePath());
  EXPECT_EQ(QFileInfo(target(QStringLiteral("big.md"))).size(), kMaxExportBytes);
  EXPECT_EQ(dialogs->calls.load(), 1);

  // One ASCII letter adds a single byte, the smallest step past the limit.
  text += QLatin1Char('c');
  auto refused = invoke(table, app.ctx, "save_text_export", {{"filename", "big.md"}, {"text", text}}, {}, 30000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Export is too large.");
  EXPECT_EQ(dialogs->calls.load(), 1) << "no dialog for an oversized export";
}

TEST_F(SaveTextExport, DialogGetsSanitisedNameAndMarkdownFilterOnTheMainThread) {
  dialogs->answer = target(QStringLiteral("out.md"));
  auto r = invoke(table, app.ctx, "save_text_export", {{"filename", "Meeting notes: 12/05.md"}, {"text", "# Notes\nü"}});
  ASSERT_TRUE(r.ok()) << r.error().toStdString();
  EXPECT_EQ(dialogs->lastSuggested, "Meeting notes- 12-05.md");
  ASSERT_EQ(dialogs->lastFilters.size(), 1u);
  EXPECT_EQ(dialogs->lastFilters[0].name, "Markdown");
  EXPECT_EQ(dialogs->lastFilters[0].extensions, QStringList{"md"});
  EXPECT_TRUE(dialogs->onMainThreadEveryTime);
  QFile f(target(QStringLiteral("out.md")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The letter ü has to arrive as the two bytes C3 BC, with no byte order mark before the text and
  // no newline added after it.
  EXPECT_EQ(f.readAll(), QByteArray("# Notes\n\xc3\xbc"));
}

TEST_F(SaveTextExport, ReplacesAnExistingFileAndReportsCancelAndWriteFailures) {
  const QString path = target(QStringLiteral("notes.md"));
  {
    // The block closes the file, which flushes the old content to disk before the command replaces
    // it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Longer than "new" on purpose: if the file were overwritten without being cut, the tail of
    // the old text would remain.
    f.write("old content that is longer than the new one");
  }
  dialogs->answer = path;
  ASSERT_TRUE(invoke(table, app.ctx, "save_text_export", {{"filename", "n"}, {"text", "new"}}).ok());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "new");

  dialogs->answer.reset();
  auto cancelled = invoke(table, app.ctx, "save_text_export", {{"filename", "n"}, {"text", "x"}});
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "Save cancelled");

  // The parent folder does not exist, so writing must fail with some reason, and the folder must
  // not be created along the way.
  dialogs->answer = target(QStringLiteral("no-such-folder/notes.md"));
  auto failed = invoke(table, app.ctx, "save_text_export", {{"filename", "n"}, {"text", "x"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(target(QStringLiteral("no-such-folder"))));
}

TEST_F(SaveTextExport, ShowsTheFolderOfASavedExportOnlyAndNothingElse) {
  auto o = std::make_unique<test::RecordingOpener>();
  test::RecordingOpener* opener = o.get();
  app.services.opener = std::move(o);
  const QString path = target(QStringLiteral("2026-12-18 14-05 Standup.md"));
  dialogs->answer = path;
  ASSERT_TRUE(invoke(table, app.ctx, "save_text_export", {{"filename", "x"}, {"text", "notes"}}).ok());

  auto shown = invoke(table, app.ctx, "show_in_folder", {{"path", path}});
  ASSERT_TRUE(shown.ok()) << shown.error().toStdString();
  ASSERT_EQ(opener->opened.size(), 1u);
  // The opener gets the address of the containing folder, not of the exported file.
  EXPECT_EQ(opener->opened[0], QUrl::fromLocalFile(out.path()).toString());

  // Paths the app did not save (including its own folder and a file beside the export) are refused.
  for (const QString& other : {out.path(), target(QStringLiteral("other.md")), QStringLiteral("/etc/passwd")}) {
    auto refused = invoke(table, app.ctx, "show_in_folder", {{"path", other}});
    ASSERT_FALSE(refused.ok()) << other.toStdString();
    EXPECT_EQ(refused.error(), "Only files saved by Korvel can be shown.");
  }
  EXPECT_EQ(opener->opened.size(), 1u);

  // The path was saved by the app and was accepted a moment ago, so this refusal comes from the
  // file being gone.
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_FALSE(invoke(table, app.ctx, "show_in_folder", {{"path", path}}).ok()) << "a removed export is not opened";
  EXPECT_EQ(opener->opened.size(), 1u);
}
