/*
 * Maps stable action names to the handlers the hotkeys already use, so a command line or the
 * desktop can trigger them. One table drives everything: parseActionArgument checks a name against
 * it, namedActionHandler resolves the name to a handler, and namedShortcuts pairs each name with
 * its current accelerator for bindNamedActions to hand over.
 */
#include "shortcuts/named_actions.h"

#include "shortcuts/hotkey_actions.h"

namespace korvel {

// Each row sets exactly one of the last two fields. Their text must match a name in actionHandler
// or an accelerator in kFixedHotkeys to the letter, or the action resolves to an empty handler.
const std::vector<NamedAction>& namedActions() {
  static const std::vector<NamedAction> actions = {
      {"assist", "Analyse the screenshots, or send the question", "assist", nullptr},
      {"listen", "Start or stop listening", "listen", nullptr},
      {"show", "Show or hide Korvel", "show", nullptr},
      {"focus", "Show Korvel and type a question", "focus", nullptr},
      {"center", "Centre Korvel on its screen", nullptr, "CmdOrCtrl+Shift+Space"},
      {"screenshot", "Take a screenshot", nullptr, "CmdOrCtrl+H"},
      {"follow-up", "Ask a follow-up question", nullptr, "CmdOrCtrl+U"},
      {"click-through", "Let clicks pass through Korvel, or not", nullptr, "CmdOrCtrl+E"},
      {"move-left", "Move Korvel left", nullptr, "CmdOrCtrl+Left"},
      {"move-right", "Move Korvel right", nullptr, "CmdOrCtrl+Right"},
      {"move-up", "Move Korvel up", nullptr, "CmdOrCtrl+Up"},
      {"move-down", "Move Korvel down", nullptr, "CmdOrCtrl+Down"},
  };
  return actions;
}

QStringList namedActionNames() {
  QStringList names;
  for (const NamedAction& a : namedActions()) names << QString::fromLatin1(a.name);
  return names;
}

bool isNamedAction(const QString& name) { return namedActionNames().contains(name); }

// The first --action decides and later ones are not looked at. On an error name stays empty while
// present is true, which tells a bad request from none at all.
ActionArgument parseActionArgument(const QStringList& arguments) {
  ActionArgument out;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == QLatin1String("--")) break;
    QString name;
    if (a == QLatin1String("--action")) {
      out.present = true;
      if (i + 1 >= arguments.size()) {
        out.error = QStringLiteral("--action takes an action name: %1").arg(namedActionNames().join(QStringLiteral(", ")));
        return out;
      }
      // Taken whatever it looks like: "--action --" reports '--' as an unknown action.
      name = arguments[i + 1];
    } else if (a.startsWith(QLatin1String("--action="))) {
      out.present = true;
      // Skips the nine characters of "--action=", so "--action=show" gives "show". With nothing
      // after the sign the name is empty and is refused below as unknown.
      name = a.mid(9);
    } else {
      continue;
    }
    if (!isNamedAction(name)) {
      out.error = QStringLiteral("unknown action '%1'; the actions are %2")
                      .arg(name, namedActionNames().join(QStringLiteral(", ")));
      return out;
    }
    out.name = name;
    return out;
  }
  return out;
}

GlobalShortcuts::Handler namedActionHandler(AppContext& ctx, const QString& name) {
  for (const NamedAction& a : namedActions()) {
    if (name != QLatin1String(a.name)) continue;
    if (a.assignable) return actionHandler(ctx, QString::fromLatin1(a.assignable));
    return fixedHotkeyHandler(ctx, QString::fromLatin1(a.fixed));
  }
  return {};
}

std::vector<GlobalShortcuts::NamedShortcut> namedShortcuts(AppContext& ctx) {
  ShortcutValues bindings;
  // If the settings cannot be read, bindings stays empty and the assignable actions get their
  // defaults below.
  if (auto values = shortcutValues(shortcutSettings(ctx))) bindings = *values;
  std::vector<GlobalShortcuts::NamedShortcut> out;
  for (const NamedAction& a : namedActions()) {
    QString accelerator = a.fixed ? QString::fromLatin1(a.fixed) : QString();
    for (const auto& [action, bound] : bindings) {
      if (a.assignable && action == QLatin1String(a.assignable)) accelerator = bound;
    }
    // Also reached when the stored text is an empty string, so the desktop is offered the default
    // instead of a blank accelerator.
    if (accelerator.isEmpty() && a.assignable) {
      for (const ShortcutAction& s : shortcutActions()) {
        if (s.name == QLatin1String(a.assignable)) accelerator = s.defaultAccelerator;
      }
    }
    out.push_back({QString::fromLatin1(a.name), QString::fromUtf8(a.description), accelerator});
  }
  return out;
}

// Does nothing without the hotkey service. The accelerators are those in effect at the time of the
// call.
void bindNamedActions(AppContext& ctx) {
  GlobalShortcuts* hotkeys = ctx.services ? ctx.services->shortcuts.get() : nullptr;
  if (hotkeys) hotkeys->bindNamedShortcuts(namedShortcuts(ctx));
}

}  // namespace korvel
