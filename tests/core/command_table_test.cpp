/*
 * Tests how CommandTable turns a command name and a JSON object into a typed call. Each argument
 * struct has a static decode that pulls its fields from an ArgReader; the table runs it first and
 * calls the registered body only if it succeeds. The fixture registers two synchronous commands
 * and one coroutine, and the tests check results, exact error texts, name lookup and the order of
 * channel messages.
 */
#include "core/command_table.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTimer>

#include "support/dispatch.h"
#include "support/fake_shell.h"

using namespace korvel;
using korvel::test::invoke;

namespace {

struct EchoArgs {
  double value;
  QString name;
  std::optional<QString> note;
  bool flag;
  // Braced initialization evaluates its items left to right, so the keys are read in the order of
  // the members, and a new member needs its reader call at the same position.
  static EchoArgs decode(const ArgReader& r) {
    return {r.number(QStringLiteral("value")), r.text(QStringLiteral("name")), r.optionalText(QStringLiteral("note")),
            r.boolean(QStringLiteral("flag"))};
  }
};

struct NestedArgs {
  double width;
  // An error inside the nested object is reported under the outer key: without width, the message
  // names `dimensions` as the argument and `width` as the field.
  static NestedArgs decode(const ArgReader& r) {
    return {r.nested(QStringLiteral("dimensions")).number(QStringLiteral("width"))};
  }
};

struct StreamArgs {
  Channel onEvent;
  static StreamArgs decode(const ArgReader& r) { return {r.channel(QStringLiteral("onEvent"))}; }
};

}  // namespace

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.sync<EchoArgs>(QStringLiteral("echo"), [this](AppContext&, const EchoArgs& a) -> CommandResult {
      // Counting the runs lets a test prove that a decoding error stopped the call before the
      // body.
      ++bodyRuns;
      return QJsonValue(QJsonObject{{"value", a.value}, {"name", a.name}, {"note", a.note ? *a.note : QJsonValue()}});
    });
    table.sync<NestedArgs>(QStringLiteral("nested"), [this](AppContext&, const NestedArgs& a) -> CommandResult {
      ++bodyRuns;
      return QJsonValue(a.width);
    });
    // The arguments are taken by value because the coroutine suspends: its frame then owns the
    // channel, whereas a reference could dangle after the first co_await.
    table.async<StreamArgs>(QStringLiteral("stream"), [](AppContext&, StreamArgs a) -> QCoro::Task<CommandResult> {
      for (int i = 0; i < 5; ++i) {
        a.onEvent.send(i);
        QTimer t;
        // The 1 ms wait after each send returns control to the event loop, so the command spans
        // several turns of it instead of finishing in one go.
        t.start(1);
        co_await t;
      }
      co_return QJsonValue(QStringLiteral("done"));
    });
  }
  CommandTable table;
  int bodyRuns = 0;
  test::TestApp app;
};

TEST_F(CommandTableTest, DecodesTypedArguments) {
  auto r = invoke(table, app.ctx, "echo", {{"value", 2.5}, {"name", "x"}, {"flag", true}, {"note", QJsonValue()}});
  ASSERT_TRUE(r.ok()) << r.error().toStdString();
  EXPECT_EQ(r->toObject().value("value").toDouble(), 2.5);
  // A null note is accepted and decoded as an empty optional, which the body writes back as null.
  EXPECT_TRUE(r->toObject().value("note").isNull());
}

TEST_F(CommandTableTest, ArgumentErrorsNameCommandAndKeyAndSkipTheBody) {
  struct Case {
    const char* command;
    QJsonObject args;
    const char* expected;
  };
  const Case cases[] = {
      {"echo", {{"name", "x"}, {"flag", true}}, "invalid args `value` for command `echo`: missing required key value"},
      {"echo", {{"value", "2"}, {"name", "x"}, {"flag", true}}, "invalid args `value` for command `echo`: expected a number"},
      {"echo", {{"value", 1}, {"name", 3}, {"flag", true}}, "invalid args `name` for command `echo`: expected a string"},
      {"echo", {{"value", 1}, {"name", "x"}, {"flag", true}, {"note", 5}},
       "invalid args `note` for command `echo`: expected a string or null"},
      {"echo", {{"value", 1}, {"name", "x"}, {"flag", "yes"}}, "invalid args `flag` for command `echo`: expected a boolean"},
      {"nested", {{"dimensions", QJsonObject{{"height", 3}}}},
       "invalid args `dimensions` for command `nested`: field `width` missing required key width"},
      {"nested", {{"dimensions", 4}}, "invalid args `dimensions` for command `nested`: expected an object"},
      {"stream", {{"onEvent", QJsonObject{{"id", 1}}}}, "invalid args `onEvent` for command `stream`: expected a channel"},
  };
  for (const auto& c : cases) {
    auto r = invoke(table, app.ctx, c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.expected;
    EXPECT_EQ(r.error().toStdString(), c.expected);
  }
  // Covers echo and nested, whose bodies increment the counter; the stream body does not touch it.
  EXPECT_EQ(bodyRuns, 0);
}

TEST_F(CommandTableTest, UnknownAndWrongCaseNamesAreRejected) {
  // The second name differs from a registered one only in case, so lookup must be case-sensitive.
  for (const char* name : {"no_such_command", "ECHO"}) {
    auto r = invoke(table, app.ctx, name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), unknownCommandError(name));
  }
}

TEST_F(CommandTableTest, ChannelMessagesArriveInOrderBeforeTheResult) {
  QStringList log;
  ChannelFactory channels = [&log](const QJsonObject& marker) {
    const QString id = marker.value("__channel").toString();
    // The id is captured by value because the channel outlives this factory call, while log
    // belongs to the test and is captured by reference.
    return Channel([&log, id](const QJsonValue& m) {
      // Delivered on the main thread, like the bridge does.
      const QString line = id + ":" + QString::number(m.toInt());
      QMetaObject::invokeMethod(qApp, [&log, line] { log << line; }, Qt::QueuedConnection);
    });
  };
  std::optional<CommandResult> settled;
  // The result arrives through the callback, not as a return value, so the test has to wait for
  // settled before it looks at the log.
  table.dispatch(app.ctx, "stream", {{"onEvent", QJsonObject{{"__channel", "c1"}}}}, channels,
                 [&](CommandResult r) {
                   log << "settled";
                   settled = std::move(r);
                 });
  ASSERT_TRUE(test::waitUntil([&] { return settled.has_value(); }));
  EXPECT_EQ(log, QStringList({"c1:0", "c1:1", "c1:2", "c1:3", "c1:4", "settled"}));
  EXPECT_EQ(settled->value().toString(), "done");
}
