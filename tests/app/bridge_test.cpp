#include "app/bridge.h"

#include <gtest/gtest.h>

#include "core/app_context.h"
#include "core/command_table.h"
#include "support/event_loop.h"

using namespace korvel;

// A page that navigated (or was loaded) elsewhere must not reach the backend.
TEST(Bridge, AnswersOnlyTheAppsOwnPage) {
  struct Case {
    const char* pageUrl;
    bool refused;
  } const cases[] = {
      {"app://localhost/index.html", false},
      {"https://example.com/", true},
      {"http://127.0.0.1:9/", true},
      {"file:///tmp/x.html", true},
      {"", true},
  };
  CommandTable table;
  AppContext ctx;
  for (const Case& c : cases) {
    Bridge bridge(table, ctx, {});
    bridge.setPageUrl([&] { return QUrl(QString::fromUtf8(c.pageUrl)); });
    std::optional<QString> error;
    QObject::connect(&bridge, &Bridge::settled, [&](const QString&, bool ok, const QVariant& value) {
      if (!ok) error = value.toString();
    });
    bridge.invoke(QStringLiteral("no_such_command"), {}, QStringLiteral("1"));
    test::waitUntil([&] { return error.has_value(); });
    ASSERT_TRUE(error.has_value()) << c.pageUrl;
    EXPECT_EQ(*error == QStringLiteral("Refused: the page is not the app's own"), c.refused) << c.pageUrl << ": " << error->toStdString();
  }
}

// A failure reaches the page as its text plus the kind's name, so the page decides on the kind.
TEST(Bridge, SettlesAFailureWithItsTextAndKind) {
  struct Case {
    const char* command;
    Error error;
    const char* kind;
  } const cases[] = {
      {"limited", fail(QStringLiteral("Slow down"), ErrorKind::RateLimit), "rate-limit"},
      {"refused", fail(QStringLiteral("Not authenticated."), ErrorKind::AccessRefused), "access-refused"},
      {"unreachable", fail(QStringLiteral("AI connection failed: refused"), ErrorKind::Offline), "offline"},
      {"plain", fail(QStringLiteral("Something else")), ""},
  };
  CommandTable table;
  for (const Case& c : cases) {
    table.sync<NoArgs>(QString::fromUtf8(c.command), [error = c.error](AppContext&, const NoArgs&) -> CommandResult { return error; });
  }
  AppContext ctx;
  Bridge bridge(table, ctx, {});
  for (const Case& c : cases) {
    std::optional<std::pair<QString, QString>> failure;
    auto connection = QObject::connect(&bridge, &Bridge::settled, [&](const QString&, bool ok, const QVariant& value, const QString& kind) {
      if (!ok) failure = std::pair{value.toString(), kind};
    });
    bridge.invoke(QString::fromUtf8(c.command), {}, QStringLiteral("1"));
    test::waitUntil([&] { return failure.has_value(); });
    QObject::disconnect(connection);
    ASSERT_TRUE(failure.has_value()) << c.command;
    EXPECT_EQ(failure->first, c.error.message) << c.command;
    EXPECT_EQ(failure->second, QString::fromUtf8(c.kind)) << c.command;
  }
}
