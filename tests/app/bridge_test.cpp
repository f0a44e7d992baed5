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
