#pragma once
// Accelerator texts such as "CmdOrCtrl+Shift+Space": modifier names and one key joined by
// "+". Pure; both the hotkey services and the shortcut store compare hotkeys through it.
#include <QString>
#include <QStringView>
#include <compare>
#include <optional>

namespace korvel {

enum HotkeyModifier : unsigned {
  kModCtrl = 1u << 0,
  kModShift = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

// A parsed accelerator. `key` is the X keysym name of the key ("b", "Return", "Prior",
// "F5", "bracketleft"), so spellings that mean the same key compare equal.
struct Hotkey {
  unsigned modifiers = 0;
  QString key;

  friend bool operator==(const Hotkey&, const Hotkey&) = default;
  friend std::strong_ordering operator<=>(const Hotkey& a, const Hotkey& b) {
    if (auto c = a.modifiers <=> b.modifiers; c != 0) return c;
    const int k = QString::compare(a.key, b.key);
    return k < 0 ? std::strong_ordering::less : k > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
};

// Modifier names are case-insensitive and may come in any order before the one key.
// CmdOrCtrl/CommandOrControl mean Control here; Cmd/Command/Meta/Super mean the Super key.
// nullopt for anything malformed: no key, two keys, empty parts ("CmdOrCtrl+"), unknown names.
std::optional<Hotkey> parseAccelerator(QStringView text);

// A desktop-wide hotkey must not swallow ordinary typing: it holds Ctrl, Alt or Super,
// unless its key is a function key (F1–F24).
bool isSafeGlobalHotkey(const Hotkey& hotkey);

// Same hotkey: both parse and to the same modifier set and key.
bool sameHotkey(QStringView a, QStringView b);

}  // namespace korvel
