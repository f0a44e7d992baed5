/*
 * Turns accelerators and action names into handlers that show, hide or move the overlay window or
 * emit an event. The fixed hotkeys live in one table, which listing, lookup and registration all
 * walk; the assignable ones go through shortcutSettings to bindAction. Start-up binds the
 * assignable actions first, then the table. Handlers keep a pointer to the AppContext, so it must
 * outlive them.
 */
#include "shortcuts/hotkey_actions.h"

#include <cstdio>

#include "base/logging.h"
#include "base/main_thread.h"
#include "core/event_table.h"
#include "window/window_ops.h"
#include "window/window_shell.h"

namespace korvel {

namespace {

std::shared_ptr<spdlog::logger> shortcutLog() { return logging::get("korvel_lib::shortcuts"); }

void broadcast(AppContext& ctx, const Event<void>& e) { emitEvent(ctx.events, e); }

void toggleOverlay(AppContext& ctx) {
  WindowHandle* w = overlayWindow(ctx);
  if (!w) return;
  if (w->isVisible()) {
    (void)w->hide();
  } else {
    showMainWindow(ctx, *w);
  }
}

// The overlay is shown before the event goes out, so the input takes focus in a window the user
// can see.
void focusChat(AppContext& ctx) {
  showOverlay(ctx);
  broadcast(ctx, event::focusChatInput);
}

// Also brings back a hidden overlay; it is centred first, so it appears in its new place.
void recentre(AppContext& ctx) {
  WindowHandle* w = overlayWindow(ctx);
  if (!w) return;
  (void)w->center();
  showMainWindow(ctx, *w);
}

void focusFollowup(AppContext& ctx) {
  WindowHandle* w = overlayWindow(ctx);
  // A visible overlay is left as it is, and the event goes out even when there is no window.
  if (w && !w->isVisible()) showMainWindow(ctx, *w);
  broadcast(ctx, event::focusFollowupInput);
}

struct FixedHotkey {
  const char* accelerator;
  void (*run)(AppContext&);
};

// The order here is the order of registration. The lambdas capture nothing, which lets them
// convert to the plain function pointer in run. Moves are given as x and y steps with y growing
// downwards, so Up is (0, -1).
const FixedHotkey kFixedHotkeys[] = {
    {"CmdOrCtrl+Shift+Space", recentre},
    {"CmdOrCtrl+H", [](AppContext& c) { broadcast(c, event::validateSessionForScreenshot); }},
    {"CmdOrCtrl+U", focusFollowup},
    {"CmdOrCtrl+E", toggleClickThrough},
    {"CmdOrCtrl+Left", [](AppContext& c) { moveWindow(c, -1, 0); }},
    {"CmdOrCtrl+Right", [](AppContext& c) { moveWindow(c, 1, 0); }},
    {"CmdOrCtrl+Up", [](AppContext& c) { moveWindow(c, 0, -1); }},
    {"CmdOrCtrl+Down", [](AppContext& c) { moveWindow(c, 0, 1); }},
};

}  // namespace

QStringList fixedAccelerators() {
  QStringList out;
  for (const FixedHotkey& f : kFixedHotkeys) out << QString::fromLatin1(f.accelerator);
  return out;
}

GlobalShortcuts::Handler fixedHotkeyHandler(AppContext& ctx, const QString& accelerator) {
  AppContext* c = &ctx;
  for (const FixedHotkey& f : kFixedHotkeys) {
    // Compared as exact text: "CmdOrCtrl+H" finds its entry, "cmdorctrl+h" gets an empty handler.
    if (accelerator == QLatin1String(f.accelerator)) return [c, run = f.run] { run(*c); };
  }
  return {};
}

GlobalShortcuts::Handler actionHandler(AppContext& ctx, const QString& action) {
  AppContext* c = &ctx;
  if (action == QLatin1String("assist")) return [c] { broadcast(*c, event::analyzeScreenshots); };
  if (action == QLatin1String("listen")) return [c] { broadcast(*c, event::toggleTranscription); };
  if (action == QLatin1String("show")) return [c] { toggleOverlay(*c); };
  if (action == QLatin1String("focus")) return [c] { focusChat(*c); };
  return {};
}

ShortcutSettings shortcutSettings(AppContext& ctx) {
  ShortcutSettings s;
  s.hotkeys = ctx.services ? ctx.services->shortcuts.get() : nullptr;
  KeyValueStore* store = ctx.services ? ctx.services->store.get() : nullptr;
  // A missing store becomes an error when the file is opened, so building the settings cannot
  // fail. The lambda holds a bare pointer, so the settings must not outlive the services.
  s.openFile = [store]() -> Result<std::shared_ptr<StoreFile>> {
    if (!store) return fail(QStringLiteral("the key-value store is not available"));
    return store->open(kShortcutsFile);
  };
  AppContext* c = &ctx;
  s.handlerFor = [c](const QString& action) { return actionHandler(*c, action); };
  return s;
}

void registerShortcuts(AppContext& ctx) {
  GlobalShortcuts* hotkeys = ctx.services ? ctx.services->shortcuts.get() : nullptr;
  AppContext* c = &ctx;
  for (const FixedHotkey& fixed : kFixedHotkeys) {
    const QString accelerator = QString::fromLatin1(fixed.accelerator);
    auto run = fixed.run;
    // Captures by value, since it may run on another thread. Without the hotkey service each
    // attempt fails and prints its own line.
    auto attempt = [hotkeys, c, accelerator, run]() -> Result<void> {
      if (!hotkeys) return fail(QStringLiteral("global shortcuts are not available"));
      return hotkeys->registerShortcut(accelerator, [c, run] { run(*c); });
    };
    // From another thread this blocks until the main thread has run the attempt, which keeps the
    // hotkeys in order. The main thread must not be waiting for the caller, or both would hang.
    const Result<void> r = onMainThread() ? attempt() : runOnMain(attempt).result();
    if (!r) {
      // The logger's own line would be lost if start-up dies later; stderr always shows.
      const QString line = QStringLiteral(
                               "[shortcut] Failed to register %1: %2 — likely already claimed globally by another "
                               "running app. Other shortcuts still registered normally.\n")
                               .arg(accelerator, r.error());
      std::fputs(line.toUtf8().constData(), stderr);
      std::fflush(stderr);
    }
  }
}

void registerStartupHotkeys(AppContext& ctx) {
  const ShortcutSettings settings = shortcutSettings(ctx);
  auto values = shortcutValues(settings);
  ShortcutValues bindings;
  if (values) {
    bindings = *values;
  } else {
    // The stored choices cannot be read: the defaults keep the keyboard usable this run.
    shortcutLog()->error("[shortcut] Shortcut settings could not be read ({}) — using the default shortcuts",
                         values.error().toStdString());
    for (const ShortcutAction& a : shortcutActions()) bindings.emplace_back(a.name, a.defaultAccelerator);
  }
  for (const auto& [action, accelerator] : bindings) {
    // A failed binding is logged and the loop goes on, so one bad stored value does not cost the
    // other actions their hotkeys.
    if (auto r = bindAction(settings, action, accelerator); !r) {
      shortcutLog()->error("[shortcut] Shortcut {} failed: {}", action.toStdString(), r.error().toStdString());
    }
  }
  // Comes last, so a stored choice such as CmdOrCtrl+H is bound before the fixed hotkey on the
  // same keys is tried.
  registerShortcuts(ctx);
}

}  // namespace korvel
