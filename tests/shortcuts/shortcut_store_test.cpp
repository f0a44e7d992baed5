// get_shortcuts, set_shortcut and the start-up registration, against the scripted hotkey
// service and a real key-value store.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include "shortcut_fixture.h"

using namespace korvel;
using test::invoke;
using test::ShortcutApp;

namespace {

// `extra` is no action and must survive a rewrite of the file. `listen` is not a string, so listen
// runs on its default, CmdOrCtrl+N. Tests compare the file with these exact bytes, spaces
// included, so even a rewrite with equal values would show.
const QByteArray kStored = R"({"extra": true, "listen": 5})";

// QJsonObject keeps its keys sorted, so the expected strings list the actions alphabetically and
// not in registration order. A value that is not an object comes out as {}.
QString compact(const QJsonValue& v) { return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)); }

}  // namespace

TEST(ShortcutStore, EffectiveBindingsUseDefaultsForMissingAndNonStringValues) {
  ShortcutApp fresh;
  EXPECT_EQ(compact(*invoke(fresh.table, fresh.app.ctx, "get_shortcuts")),
            R"({"assist":"CmdOrCtrl+Enter","focus":"CmdOrCtrl+I","listen":"CmdOrCtrl+N","show":"CmdOrCtrl+B"})");

  // A number and a null both fall back to the default, while "other" names no action: it is left
  // out of the reply and its hotkey is not registered.
  ShortcutApp edited(R"({"listen": 5, "show": "Alt+S", "focus": null, "other": "Ctrl+Q"})");
  EXPECT_EQ(compact(*invoke(edited.table, edited.app.ctx, "get_shortcuts")),
            R"({"assist":"CmdOrCtrl+Enter","focus":"CmdOrCtrl+I","listen":"CmdOrCtrl+N","show":"Alt+S"})");
  EXPECT_TRUE(edited.hotkeys->isRegistered("Alt+S"));
  EXPECT_TRUE(edited.hotkeys->isRegistered("CmdOrCtrl+N"));
  EXPECT_FALSE(edited.hotkeys->isRegistered("Ctrl+Q"));
}

TEST(ShortcutStore, StartUpBindsActionsThenFixedHotkeysAndReportsEachFailure) {
  // Must come before the fixture is built, because its constructor runs the start-up registration.
  testing::internal::CaptureStderr();
  // The script runs before the registration, so both refusals are in place when the hotkeys are
  // first tried.
  ShortcutApp app(R"({"focus": "Ctrl+Nope"})", [](FakeGlobalShortcuts& h) {
    h.refuse("CmdOrCtrl+H", "CmdOrCtrl+H is already grabbed by another X client");
    h.refuse("CmdOrCtrl+N", "CmdOrCtrl+N is already grabbed by another X client");
  });
  const std::string err = testing::internal::GetCapturedStderr();

  // Only successful bindings are logged. Of the 4 assignable and 8 fixed hotkeys, focus (does not
  // parse), listen and CmdOrCtrl+H (both refused) are absent, which leaves 9 entries and shows
  // that a failure does not stop the ones after it.
  EXPECT_EQ(app.hotkeys->log,
            QStringList({"+CmdOrCtrl+Enter", "+CmdOrCtrl+B", "+CmdOrCtrl+Shift+Space", "+CmdOrCtrl+U", "+CmdOrCtrl+E",
                         "+CmdOrCtrl+Left", "+CmdOrCtrl+Right", "+CmdOrCtrl+Up", "+CmdOrCtrl+Down"}));
  const std::string logs = app.logLines.str();
  EXPECT_NE(logs.find("[korvel_lib::shortcuts][error] [shortcut] Shortcut focus failed: Invalid shortcut. Example: "
                      "CmdOrCtrl+Enter\n"),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("[korvel_lib::shortcuts][error] [shortcut] Shortcut listen failed: Shortcut unavailable: "
                      "CmdOrCtrl+N is already grabbed by another X client\n"),
            std::string::npos)
      << logs;
  // An exact match: a refused fixed hotkey is reported on stderr, and the two failed actions,
  // which go to the log, must not appear there as well.
  EXPECT_EQ(err,
            "[shortcut] Failed to register CmdOrCtrl+H: CmdOrCtrl+H is already grabbed by another X client — likely "
            "already claimed globally by another running app. Other shortcuts still registered normally.\n");
}

TEST(ShortcutStore, RejectionsBeforeBindingChangeNothing) {
  const char* kBare = "A shortcut needs Ctrl, Alt or Super, so it does not take over typing (F1–F24 may stand alone).";
  const struct {
    const char* action;
    const char* shortcut;
    const char* error;  // nullptr: resolves with null
  } kCases[] = {
      {"show", "CmdOrCtrl+E", "That shortcut is already assigned. Choose another."},
      {"show", "control+n", "That shortcut is already assigned. Choose another."},
      {"teleport", "Ctrl+K", "Unknown shortcut action"},
      {"show", "CmdOrCtrl+", "Invalid shortcut. Example: CmdOrCtrl+Enter"},
      {"show", "a", kBare},
      {"show", "Shift+A", kBare},
      {"show", "Space", kBare},
      {"show", "Shift+Return", kBare},
      {"show", "F25", "Invalid shortcut. Example: CmdOrCtrl+Enter"},
      {"listen", "Ctrl+Shift+K", "Shortcut unavailable: Ctrl+Shift+K is held by another app"},
      {"assist", "ctrl+return", nullptr},  // the same hotkey spelt differently
      {"listen", "Control+N", nullptr},
  };
  for (const auto& c : kCases) {
    // A new app for each row, so that no row can see a change made by an earlier one. Start-up
    // does not ask for Ctrl+Shift+K, so the refusal is met only by `set`.
    ShortcutApp app(kStored, [](FakeGlobalShortcuts& h) { h.refuse("Ctrl+Shift+K", "Ctrl+Shift+K is held by another app"); });
    const QStringList registered = app.hotkeys->registered();
    const qsizetype calls = app.hotkeys->log.size();

    const auto r = app.set(c.action, c.shortcut);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.action << " " << c.shortcut;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().toStdString();
      EXPECT_TRUE(r->isNull());
    }
    EXPECT_EQ(app.hotkeys->registered(), registered) << c.shortcut;
    // The log length catches what the registered list cannot: binding a hotkey and releasing it
    // again would leave the list the same but add two entries.
    EXPECT_EQ(app.hotkeys->log.size(), calls) << c.shortcut;
    // Holds for the accepted rows too: giving an action the hotkey it already has writes nothing,
    // so the file gains no "assist" key and keeps the number under "listen".
    EXPECT_EQ(app.fileBytes(), kStored) << c.shortcut;
  }
}

TEST(ShortcutStore, StoredTextThatNoLongerParsesIsReported) {
  ShortcutApp app(R"({"show": "Ctrl+Nope"})");
  // The new text is valid; it is the old one, needed to know which hotkey to release, that cannot
  // be parsed. The call must fail before Ctrl+K is bound.
  const auto r = app.set("show", "Ctrl+K");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Stored shortcut is invalid");
  EXPECT_FALSE(app.hotkeys->isRegistered("Ctrl+K"));
}

TEST(ShortcutStore, ReassignBindsNewBeforeReleasingOldAndStoresTheTextAsWritten) {
  ShortcutApp app(kStored);
  // Drops the start-up entries so that the log holds just the reassignment.
  app.hotkeys->log.clear();
  ASSERT_TRUE(app.set("listen", "ctrl+shift+L").ok());

  // The order matters: the old hotkey is released only once the new one is held, so a refused new
  // hotkey leaves the action with a working one. The released text is the default, because the
  // stored `listen` is a number.
  EXPECT_EQ(app.hotkeys->log, QStringList({"+ctrl+shift+L", "-CmdOrCtrl+N"}));
  const QJsonObject file = QJsonDocument::fromJson(app.fileBytes()).object();
  EXPECT_EQ(file.value("listen").toString(), "ctrl+shift+L");
  EXPECT_EQ(file.value("extra"), QJsonValue(true));
  EXPECT_EQ(invoke(app.table, app.app.ctx, "get_shortcuts")->toObject().value("listen").toString(), "ctrl+shift+L");

  EXPECT_FALSE(app.hotkeys->press("CmdOrCtrl+N"));
  // Modifier order and letter case do not matter for a match, though the stored text keeps its
  // spelling.
  EXPECT_TRUE(app.hotkeys->press("Shift+Ctrl+L"));
  // One event in all: the press of the released hotkey fired nothing, and the new one runs the
  // same listen handler.
  EXPECT_EQ(app.eventNames(), QStringList({"toggle-transcription"}));
}

// Each failure after the new hotkey was bound: the old one is back in force, the new one
// gone, and the file (on disk and in memory) as before.
TEST(ShortcutStore, FailuresAfterBindingRestoreTheOldHotkeyAndTheFile) {
  QTemporaryDir scratch;
  QFile blocker(QDir(scratch.path()).filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  // sabotage returns the store file set_shortcut writes to.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<StoreFile>(ShortcutApp&, ShortcutSettings&)> sabotage;
    QString error;
  };
  const Case kCases[] = {
      {"old hotkey cannot be released",
       [](ShortcutApp& app, ShortcutSettings& s) {
         app.hotkeys->failUnregister("CmdOrCtrl+N", "the X server refused to release CmdOrCtrl+N (X error 2)");
         return *s.openFile();
       },
       "the X server refused to release CmdOrCtrl+N (X error 2)"},
      {"store cannot be opened for writing",
       [](ShortcutApp&, ShortcutSettings& s) {
         // Opened before `openFile` is replaced, so this call does not use up the one open that is
         // allowed to succeed.
         auto file = *s.openFile();
         // Shared, so that every copy of the closure counts on the same number.
         auto opens = std::make_shared<int>(0);
         // The first open works and each later one fails, which places the failure at the open for
         // writing. `real` is a copy of the original function; calling `s.openFile` from inside
         // the replacement would call the replacement itself.
         s.openFile = [real = s.openFile, opens]() -> Result<std::shared_ptr<StoreFile>> {
           if ((*opens)++ == 0) return real();
           return fail(QStringLiteral("Failed to read shortcuts.json: Permission denied"));
         };
         return file;
       },
       "Failed to read shortcuts.json: Permission denied"},
      {"file cannot be saved",
       [&blocker](ShortcutApp&, ShortcutSettings& s) {
         // Same values, but a path whose folder is a plain file, so the save must fail.
         auto stuck = std::make_shared<StoreFile>(blocker.fileName() + "/shortcuts.json", (*s.openFile())->snapshot());
         // Each open returns this same object, so the test can look at the values in memory after
         // the failed save.
         s.openFile = [stuck]() -> Result<std::shared_ptr<StoreFile>> { return stuck; };
         return stuck;
       },
       "Shortcut could not be saved: Failed to write " + blocker.fileName() + "/shortcuts.json"},
  };

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ShortcutApp app(kStored);
    ShortcutSettings settings = shortcutSettings(app.app.ctx);
    // The sabotage changes this local `settings`, so `setShortcut` is called with it directly
    // instead of through the command table.
    const std::shared_ptr<StoreFile> file = c.sabotage(app, settings);
    // Taken after the sabotage, so that only changes made by `setShortcut` count.
    const QStringList registered = app.hotkeys->registered();
    const QJsonObject before = file->snapshot();

    const auto r = setShortcut(settings, "listen", "Ctrl+Shift+L");
    ASSERT_FALSE(r.ok());
    // A prefix is enough, since the save error may go on after the path with the system's reason.
    EXPECT_TRUE(r.error().startsWith(c.error)) << r.error().toStdString();

    EXPECT_EQ(app.hotkeys->registered(), registered);
    EXPECT_FALSE(app.hotkeys->isRegistered("Ctrl+Shift+L"));
    EXPECT_EQ(app.fileBytes(), kStored);
    EXPECT_EQ(file->snapshot(), before);  // still {"extra": true, "listen": 5}
    // Pressing the key shows that the old hotkey still runs its handler, which the registered list
    // alone would not prove.
    EXPECT_TRUE(app.hotkeys->press("CmdOrCtrl+N"));
    EXPECT_EQ(app.eventNames(), QStringList({"toggle-transcription"}));
  }
}

TEST(ShortcutStore, ReassignTouchesOnlyAHotkeyTheActionHolds) {
  // A hand-edited file gives show the listen hotkey: listen (first in order) holds it.
  ShortcutApp shared(R"({"show": "CmdOrCtrl+N"})");
  // The stored text of show equals the hotkey that listen holds. Releasing by text alone would
  // take CmdOrCtrl+N away from listen.
  ASSERT_TRUE(shared.set("show", "Ctrl+K").ok());
  EXPECT_TRUE(shared.hotkeys->press("CmdOrCtrl+N"));
  EXPECT_EQ(shared.eventNames(), QStringList({"toggle-transcription"}));
  EXPECT_TRUE(shared.hotkeys->press("Ctrl+K"));
  // The window started visible, so hiding it is the proof that Ctrl+K runs show's handler.
  EXPECT_FALSE(shared.window->visible);

  // show's hotkey was refused at start-up; the user can still assign a new one.
  ShortcutApp refused({}, [](FakeGlobalShortcuts& h) { h.refuse("CmdOrCtrl+B", "held elsewhere"); });
  // There is no held hotkey to release here, and that must not count as a failure.
  ASSERT_TRUE(refused.set("show", "Ctrl+K").ok());
  EXPECT_TRUE(refused.hotkeys->isRegistered("Ctrl+K"));
  EXPECT_EQ(QJsonDocument::fromJson(refused.fileBytes()).object().value("show").toString(), "Ctrl+K");
}

TEST(ShortcutStore, UnreadableStoreRejectsBothCommandsAndStartsWithDefaults) {
  // A folder where the file should be: it exists but cannot be read.
  QTemporaryDir data;
  ASSERT_TRUE(QDir(data.path()).mkpath("shortcuts.json"));
  ShortcutApp app;
  // Swapped in after the fixture's own start-up, so the second registration and both commands read
  // from the folder that stands in the file's place.
  app.app.services.store = std::make_unique<KeyValueStore>(data.path());
  app.hotkeys->log.clear();
  testing::internal::CaptureStderr();  // the fixed hotkeys are held from the first start-up
  registerStartupHotkeys(app.app.ctx);
  testing::internal::GetCapturedStderr();

  EXPECT_NE(app.logLines.str().find("[shortcut] Shortcut settings could not be read (Failed to read"), std::string::npos)
      << app.logLines.str();
  const auto got = invoke(app.table, app.app.ctx, "get_shortcuts");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().startsWith("Failed to read " + data.path() + "/shortcuts.json")) << got.error().toStdString();
  const auto set = app.set("listen", "Ctrl+K");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), got.error());
}

TEST(ShortcutStore, ArgumentsAreTyped) {
  ShortcutApp app;
  // The number must be rejected as a wrong type, with an error that names the argument, and listen
  // must keep its hotkey.
  const auto r = invoke(app.table, app.app.ctx, "set_shortcut", {{"action", "listen"}, {"shortcut", 5}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().contains("shortcut")) << r.error().toStdString();
  EXPECT_TRUE(app.hotkeys->isRegistered("CmdOrCtrl+N"));
}
