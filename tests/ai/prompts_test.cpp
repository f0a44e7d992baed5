// The prompt catalog, substitution, system instructions, history and the user context;
// the reply clean-up of suggestions and the summary's item lines.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include "ai/instructions.h"
#include "ai/prompt_catalog.h"
#include "ai/suggestions.h"
#include "core/app_state.h"
#include "base/text_limits.h"

namespace korvel::ai {
namespace {

// The open check is an EXPECT because gtest's fatal assertions need a void function. If the
// resource can't be opened, the test is marked failed but the caller still goes on with an empty
// array.
QByteArray builtInCatalog() {
  QFile file(QStringLiteral(":/korvel/prompts.json"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

TEST(PromptCatalog, BuiltInDocumentIsTheSharedFile) {
  const QByteArray embedded = builtInCatalog();
  // Pins the exact byte count, so any edit of prompts.json, even to its whitespace, has to change
  // this number too.
  EXPECT_EQ(embedded.size(), 4283);
  // KORVEL_SOURCE_DIR is joined to the file name as a string literal at compile time, so the
  // source tree must still be at that path when the test runs.
  QFile shared(QStringLiteral(KORVEL_SOURCE_DIR "/prompts.json"));
  ASSERT_TRUE(shared.open(QIODevice::ReadOnly));
  EXPECT_EQ(embedded, shared.readAll());
  const PromptCatalog& c = catalog();
  EXPECT_EQ(c.version, 1u);
  EXPECT_TRUE(c.system.base.startsWith(QStringLiteral("You are Korvel, a live copilot.")));
  EXPECT_TRUE(c.system.image.contains(QStringLiteral("`Approach` → code in the shown language")));
  EXPECT_EQ(c.system.userContextPrefix, QStringLiteral("USER CONTEXT (adapt the answer; do not repeat it):"));
  EXPECT_EQ(c.tasks.transcript, QStringLiteral("TRANSCRIPT OF THE LIVE CONVERSATION:\n{{transcript}}"));
  const QJsonObject root = QJsonDocument::fromJson(embedded).object();
  EXPECT_EQ(root.value("contextPresets").toArray().size(), 4);
  EXPECT_EQ(root.value("quickActions").toArray().at(3).toObject().value("id").toString(), QStringLiteral("diff_angle"));
}

TEST(PromptCatalog, SchemaViolationsAreRejected) {
  // The broken documents below are made by text replacement on the real catalog, so the patterns
  // depend on its exact spacing. In a rejection case, a pattern that no longer matches leaves a
  // valid document and trips ASSERT_FALSE.
  const QByteArray good = builtInCatalog();
  const QString schema = QStringLiteral("prompts.json must match the shared prompt schema");
  struct Case {
    const char* name;
    QByteArray document;
    QString errorStart;
  };
  QByteArray noChat = good;
  noChat.replace("\"chat\":", "\"chatty\":");
  // Puts a second base ahead of the real one. A QJsonObject holds one value per key, so the
  // duplicate has to be noticed before the text is reduced to such an object.
  QByteArray dupBase = good;
  dupBase.replace("\"system\": {", "\"system\": {\n    \"base\": \"x\",");
  // The number takes the place of the string, and the old text becomes the value of a new member
  // x. The document stays well-formed JSON, so the type is what gets rejected.
  QByteArray badType = good;
  badType.replace("\"transcript\": \"TRANSCRIPT", "\"transcript\": 5, \"x\": \"");
  QByteArray version2 = good;
  version2.replace("\"version\": 1", "\"version\": 2");
  // A negative version is a schema error, while 2 is a well-formed version that is refused with
  // its own message.
  QByteArray negativeVersion = good;
  negativeVersion.replace("\"version\": 1", "\"version\": -1");
  // The unknown object repeats its key a on purpose: duplicates are an error for known members
  // such as system.base, but not inside something that is skipped.
  QByteArray unknownMember = good;
  unknownMember.replace("\"version\": 1,", "\"version\": 1, \"extra\": {\"a\": 1, \"a\": 2},");
  // The third column is only the start of the message. A row with the bare schema text accepts
  // whatever detail follows it.
  const Case cases[] = {
      {"not json", "{", schema},
      {"missing member", noChat, schema + ": missing field `system.chat`"},
      {"duplicated member", dupBase, schema + ": duplicate field `system.base`"},
      {"wrong type", badType, schema + ": `tasks.transcript` must be a string"},
      {"negative version", negativeVersion, schema},
      {"other version", version2, "unsupported prompts.json version"},
  };
  for (const Case& c : cases) {
    Result<PromptCatalog> parsed = parseCatalog(c.document);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_TRUE(parsed.error().startsWith(c.errorStart)) << c.name << ": " << parsed.error().toStdString();
  }
  EXPECT_TRUE(parseCatalog(unknownMember).ok()) << "unknown members (and their insides) are ignored";
}

TEST(Render, PairsApplyInOrder) {
  const QString suggestions = catalog().tasks.suggestions;
  // The question is filled in first and brings its own {{answer}} into the text. The second pair
  // then replaces both that one and the template's, so 42 appears twice.
  const QString text = render(suggestions, {{"question", "What is {{answer}}?"}, {"answer", "42"}});
  EXPECT_TRUE(text.contains(QStringLiteral("Q: What is 42?\nA: 42\n")));
  // After the pair for a, the text starts with {{b}} {{b}}, and the pair for b turns both into x.
  // Placeholders match exactly: inner spaces or another case leave them untouched.
  EXPECT_EQ(render("{{a}} {{b}} {{ a }} {{A}}", {{"a", "{{b}}"}, {"b", "x"}}), QStringLiteral("x x {{ a }} {{A}}"));
  EXPECT_EQ(render("{{b}} {{missing}}", {{"b", "{{a}}"}, {"a", "no"}}), QStringLiteral("no {{missing}}"))
      << "later keys see earlier values";
  // The pair for b runs first and finds nothing. The {{b}} that a brings in afterwards therefore
  // stays in the result.
  EXPECT_EQ(render("{{a}}", {{"b", "1"}, {"a", "{{b}}"}}), QStringLiteral("{{b}}")) << "earlier keys are not revisited";
}

TEST(SystemInstruction, BaseModeAndUserContext) {
  AppState state;
  const PromptCatalog& c = catalog();
  // An empty mode adds nothing at all, not even the blank line that separates the sections.
  EXPECT_EQ(buildSystemInstruction(state, QString()), c.system.base);
  EXPECT_EQ(buildSystemInstruction(state, c.system.chat), c.system.base + "\n\n" + c.system.chat);
  // Whitespace alone is stored as no value rather than as an empty string, so the prefix line is
  // not added for it.
  setUserContext(state, QStringLiteral(" \n\t "));
  EXPECT_EQ(state.user_context.get(), std::nullopt);
  EXPECT_EQ(buildSystemInstruction(state, QString()), c.system.base);
  // Sets the field directly, past the trimming in setUserContext, to show that
  // buildSystemInstruction trims the text itself.
  state.user_context.set(QStringLiteral("  I sell boats. \n"));
  EXPECT_EQ(buildSystemInstruction(state, c.system.chat),
            c.system.base + "\n\n" + c.system.chat + "\n\n" + c.system.userContextPrefix + "\nI sell boats.");
}

TEST(UserContext, TrimmedAndCutToFourThousandCharacters) {
  AppState state;
  // The limit counts scalar values, not QString units. Cutting by size() would keep just 2000 of
  // these characters.
  const QString clef = QString::fromUtf8("\xf0\x9d\x84\x9e");  // one scalar value, two UTF-16 units
  QString long5000;
  for (int i = 0; i < 5000; ++i) long5000 += clef;
  // The outer spaces show that trimming comes before the cut. In the other order, the two leading
  // spaces would use up part of the limit and only 3998 clefs would remain.
  setUserContext(state, "  " + long5000 + "  ");
  ASSERT_TRUE(state.user_context.get().has_value());
  EXPECT_EQ(scalarCount(*state.user_context.get()), 4000);
  EXPECT_EQ(state.user_context.get()->size(), 8000);
  clearUserContext(state);
  EXPECT_EQ(state.user_context.get(), std::nullopt);
}

TEST(History, LastThreePairsWithSpokenQuestionStandIn) {
  EXPECT_TRUE(historyContents(std::nullopt).isEmpty());
  std::vector<QaPair> pairs = {{"q1", "a1"}, {"q2", "a2"}, {"  Voice QUESTION ", " a3 "}, {"   ", ""}, {" q5 ", "a5"}};
  const QJsonArray contents = historyContents(pairs);
  const QString standIn = QStringLiteral("Previous spoken question (transcript unavailable).");
  // Each pair gives a user entry and then a model entry, even when the answer is empty, so the
  // roles keep alternating. Questions are trimmed, but the answer " a3 " keeps its spaces.
  const QJsonArray expected{
      QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", standIn}}}}, {"role", "user"}},
      QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", " a3 "}}}}, {"role", "model"}},
      QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", standIn}}}}, {"role", "user"}},
      QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", ""}}}}, {"role", "model"}},
      QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", "q5"}}}}, {"role", "user"}},
      QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", "a5"}}}}, {"role", "model"}},
  };
  EXPECT_EQ(contents, expected);
}

TEST(Suggestions, ReplyCleanUp) {
  struct Case {
    const char* name;
    QString reply;
    QByteArray expected;  // compact JSON of the list
  };
  // Replies that yield no list give an empty array, not an error. A brace ahead of the list also
  // gives an empty array, although [1,2] follows it. Longer lists keep their first four elements,
  // and the numbers show that element types are not checked here.
  const Case cases[] = {
      {"fenced with trailing comma", "```json\n[{\"label\":\"A\",\"prompt\":\"a\"},\n {\"label\":\"B\",\"prompt\":\"b\"}, ]\n```",
       R"([{"label":"A","prompt":"a"},{"label":"B","prompt":"b"}])"},
      {"prose around", "Sure! Here: [1, 2] Hope it helps.", "[1,2]"},
      {"single object", "{\"label\":\"A\"}", "[]"},
      {"object first in prose", "Use {braces} wisely: [1,2]", "[]"},
      {"six elements", "[1,2,3,4,5,6]", "[1,2,3,4]"},
      {"unparsable", "no json here", "[]"},
      {"closing before opening", "] oops [", "[]"},
      {"comma before closing object", "[{\"a\":1,\t}]", R"([{"a":1}])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QJsonDocument(parseSuggestions(c.reply)).toJson(QJsonDocument::Compact), c.expected) << c.name;
  }
  // Only the comma goes and the space after it stays, so "[1, ]" becomes "[1 ]". The last comma is
  // kept because no closing bracket follows it.
  EXPECT_EQ(removeTrailingCommas("[1, ]  {\"a\":2,}, 3,  "), QStringLiteral("[1 ]  {\"a\":2}, 3,  "));
}

TEST(SessionSummary, ItemLines) {
  // Entries that are incomplete or not objects still take a number, so the numbering follows array
  // positions. The number 3 gives an item with blank fields, and the non-string answer 5 counts as
  // empty.
  QJsonArray items{QJsonObject{{"type", "transcript"}, {"question", ""}, {"answer", "hello"}},
                   QJsonObject{{"type", "chat"}, {"question", "Why?"}, {"answer", 5}},
                   QJsonValue(3), QJsonObject{{"question", "Q"}}};
  EXPECT_EQ(summaryItemLines(items),
            QStringLiteral("1. Type: transcript Q: transcript\nA: hello\n\n2. Type: chat Q: Why?\nA: \n\n"
                           "3. Type:  Q: \nA: \n\n4. Type:  Q: Q\nA: "));
  EXPECT_EQ(summaryItemLines({}), QString());
  // The expected size is the fixed text around an empty answer plus 16000, so 4000 of the 20000
  // characters are cut.
  const QString longAnswer(20000, u'x');
  EXPECT_EQ(summaryItemLines(QJsonArray{QJsonObject{{"answer", longAnswer}}}).size(),
            QStringLiteral("1. Type:  Q: \nA: ").size() + 16000);
}

}  // namespace
}  // namespace korvel::ai
