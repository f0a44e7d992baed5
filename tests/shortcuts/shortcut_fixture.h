#pragma once
// An app with the scripted hotkey service, the start-up registration done, and the
// shortcut commands in a real command table.
#include <spdlog/sinks/ostream_sink.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <sstream>

#include "app/commands.h"
#include "base/logging.h"
#include "platform/fake/fake_hotkeys.h"
#include "shortcuts/hotkey_actions.h"
#include "shortcuts/shortcut_commands.h"
#include "support/dispatch.h"
#include "support/fake_shell.h"

namespace korvel::test {

class ShortcutApp {
 public:
  // stored: the shortcuts.json found at start-up (null: none). script: runs before start-up.
  explicit ShortcutApp(const QByteArray& stored = {}, const std::function<void(FakeGlobalShortcuts&)>& script = {}) {
    if (!stored.isNull()) {
      QFile f(filePath());
      f.open(QIODevice::WriteOnly);
      f.write(stored);
    }
    auto fake = std::make_unique<FakeGlobalShortcuts>();
    hotkeys = fake.get();
    app.services.shortcuts = std::move(fake);
    if (script) script(*hotkeys);
    window = &app.addMain();
    window->visible = true;
    table = buildCommandTable();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logLines);
    sink->set_pattern(logging::kPattern);
    logging::setSinks({sink});
    registerStartupHotkeys(app.ctx);
  }
  ~ShortcutApp() {
    // Let a runtime-thread step that is finishing (the content-protection log line) end
    // before its sink goes away.
    QMetaObject::invokeMethod(app.ctx.runtime, [] {}, Qt::BlockingQueuedConnection);
    logging::setSinks({});
  }

  QString filePath() const { return QDir(app.dataDir.path()).filePath(QStringLiteral("shortcuts.json")); }
  QByteArray fileBytes() const {
    QFile f(filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  CommandResult set(const QString& action, const QString& shortcut) {
    return invoke(table, app.ctx, QStringLiteral("set_shortcut"), {{"action", action}, {"shortcut", shortcut}});
  }
  QStringList eventNames() {
    QStringList names;
    for (const auto& e : app.events.snapshot()) names << e.first;
    return names;
  }

  TestApp app;
  CommandTable table;
  FakeGlobalShortcuts* hotkeys = nullptr;
  FakeWindow* window = nullptr;
  std::ostringstream logLines;
};

}  // namespace korvel::test
