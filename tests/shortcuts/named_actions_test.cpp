// `korvel --action NAME`: the command line's action names and what each runs.
#include <gtest/gtest.h>

#include "shortcuts/named_actions.h"

namespace korvel {
namespace {

TEST(NamedActions, ParsesTheActionArgument) {
  struct Case {
    QStringList args;
    // True whenever the option is given, even with a bad value: `--action Show` is present, with
    // an empty name and an error.
    bool present;
    const char* name;
    // Null means that the error must be empty.
    const char* error;  // part of the error
  };
  const Case cases[] = {
      {{}, false, "", nullptr},
      {{"--version"}, false, "", nullptr},
      {{"--action", "show"}, true, "show", nullptr},
      {{"--action=move-left"}, true, "move-left", nullptr},
      {{"--action", "click-through"}, true, "click-through", nullptr},
      {{"--action", "Show"}, true, "", "unknown action 'Show'"},
      {{"--action=hide"}, true, "", "unknown action 'hide'; the actions are assist, listen, show, focus, center"},
      {{"--action"}, true, "", "--action takes an action name"},
      {{"--action="}, true, "", "unknown action ''"},
      {{"--", "--action", "show"}, false, "", nullptr},  // Qt's arguments after "--"
  };
  for (const Case& c : cases) {
    const ActionArgument a = parseActionArgument(c.args);
    const std::string what = c.args.join(' ').toStdString();
    EXPECT_EQ(a.present, c.present) << what;
    EXPECT_EQ(a.name, QString::fromLatin1(c.name)) << what;
    if (c.error) {
      // Matched as a substring, so the row for 'hide' pins the wording and the first five names
      // without repeating the whole list.
      EXPECT_TRUE(a.error.contains(QLatin1String(c.error))) << what << ": " << a.error.toStdString();
    } else {
      EXPECT_TRUE(a.error.isEmpty()) << what;
    }
  }
}

TEST(NamedActions, EveryNameRunsAHotkeyHandlerAndCarriesItsAccelerator) {
  const QStringList expected{"assist", "listen", "show", "focus", "center", "screenshot", "follow-up",
                             "click-through", "move-left", "move-right", "move-up", "move-down"};
  EXPECT_EQ(namedActionNames(), expected);
  AppContext ctx;
  // The handler is only tested for being set, never called, so a context with no windows, events
  // or services is enough here.
  for (const QString& name : expected) EXPECT_TRUE(namedActionHandler(ctx, name)) << name.toStdString();
  EXPECT_FALSE(namedActionHandler(ctx, "hide"));

  // Without a store the assignable actions keep their defaults.
  const auto shortcuts = namedShortcuts(ctx);
  // Fatal on a mismatch, because the checks below index up to 11.
  ASSERT_EQ(shortcuts.size(), 12u);
  // The indexes follow the order of `expected`: 0 is assist, 2 show, 5 screenshot and 11
  // move-down. Assist and show are assignable, the other two are fixed.
  EXPECT_EQ(shortcuts[0].accelerator, "CmdOrCtrl+Enter");
  EXPECT_EQ(shortcuts[2].accelerator, "CmdOrCtrl+B");
  EXPECT_EQ(shortcuts[5].accelerator, "CmdOrCtrl+H");
  EXPECT_EQ(shortcuts[11].accelerator, "CmdOrCtrl+Down");
}

}  // namespace
}  // namespace korvel
