/*
 * Turns accelerator texts into a modifier bit set plus a keysym name, and compares or judges
 * hotkeys in that form. parseAccelerator splits on "+", looks up all parts but the last as
 * modifiers and the last as the key, and gives up at the first part it can't place.
 * "CmdOrCtrl+Shift+Space" becomes modifiers 1 | 2 = 3 and key "space". The lookup tables hold
 * lower-case names, so parts are lowered before they are searched.
 */
#include "platform/accelerator.h"

#include <QRegularExpression>

#include <QHash>
#include <QList>

namespace korvel {

namespace {

std::optional<unsigned> modifierFor(const QString& lower) {
  static const QHash<QString, unsigned> kModifiers = {
      {QStringLiteral("cmdorctrl"), kModCtrl}, {QStringLiteral("commandorcontrol"), kModCtrl},
      {QStringLiteral("ctrl"), kModCtrl},      {QStringLiteral("control"), kModCtrl},
      {QStringLiteral("shift"), kModShift},    {QStringLiteral("alt"), kModAlt},
      {QStringLiteral("option"), kModAlt},     {QStringLiteral("super"), kModSuper},
      {QStringLiteral("meta"), kModSuper},     {QStringLiteral("cmd"), kModSuper},
      {QStringLiteral("command"), kModSuper},
  };
  auto it = kModifiers.find(lower);
  if (it == kModifiers.end()) return std::nullopt;
  return *it;
}

// Key names (lower case) → keysym names. Aliases and punctuation spellings meet here.
const QHash<QString, QString>& namedKeys() {
  // Built once on the first call, so the returned reference and iterators into it stay valid. The
  // plus key has only its spelled name, because "+" is the separator.
  static const QHash<QString, QString> keys = [] {
    QHash<QString, QString> k = {
        {QStringLiteral("enter"), QStringLiteral("Return")},
        {QStringLiteral("return"), QStringLiteral("Return")},
        {QStringLiteral("space"), QStringLiteral("space")},
        {QStringLiteral("tab"), QStringLiteral("Tab")},
        {QStringLiteral("escape"), QStringLiteral("Escape")},
        {QStringLiteral("esc"), QStringLiteral("Escape")},
        {QStringLiteral("backspace"), QStringLiteral("BackSpace")},
        {QStringLiteral("delete"), QStringLiteral("Delete")},
        {QStringLiteral("del"), QStringLiteral("Delete")},
        {QStringLiteral("insert"), QStringLiteral("Insert")},
        {QStringLiteral("home"), QStringLiteral("Home")},
        {QStringLiteral("end"), QStringLiteral("End")},
        {QStringLiteral("pageup"), QStringLiteral("Prior")},
        {QStringLiteral("pagedown"), QStringLiteral("Next")},
        {QStringLiteral("left"), QStringLiteral("Left")},
        {QStringLiteral("right"), QStringLiteral("Right")},
        {QStringLiteral("up"), QStringLiteral("Up")},
        {QStringLiteral("down"), QStringLiteral("Down")},
        {QStringLiteral("arrowleft"), QStringLiteral("Left")},
        {QStringLiteral("arrowright"), QStringLiteral("Right")},
        {QStringLiteral("arrowup"), QStringLiteral("Up")},
        {QStringLiteral("arrowdown"), QStringLiteral("Down")},
        {QStringLiteral("plus"), QStringLiteral("plus")},
    };
    struct Punct {
      const char* symbol;
      const char* name;
      const char* keysym;
    };
    // Symbol, spelled name and keysym; the first two both lead to the third, so "'" and "quote"
    // each give "apostrophe".
    static const Punct kPunctuation[] = {
        {"-", "minus", "minus"},          {"=", "equal", "equal"},
        {"[", "bracketleft", "bracketleft"}, {"]", "bracketright", "bracketright"},
        {"\\", "backslash", "backslash"}, {";", "semicolon", "semicolon"},
        {"'", "quote", "apostrophe"},     {"`", "backquote", "grave"},
        {",", "comma", "comma"},          {".", "period", "period"},
        {"/", "slash", "slash"},
    };
    for (const Punct& p : kPunctuation) {
      k.insert(QString::fromLatin1(p.symbol), QString::fromLatin1(p.keysym));
      k.insert(QString::fromLatin1(p.name), QString::fromLatin1(p.keysym));
    }
    // Upper-case "F" and the limit of 24 must agree with the pattern in isSafeGlobalHotkey.
    for (int n = 1; n <= 24; ++n) k.insert(QStringLiteral("f%1").arg(n), QStringLiteral("F%1").arg(n));
    return k;
  }();
  return keys;
}

std::optional<QString> keyFor(const QString& lower) {
  if (lower.size() == 1) {
    const QChar c = lower.at(0);
    // ASCII letters and digits are their own keysym names. Other single characters, such as "[",
    // go on to the table.
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return lower;
  }
  auto it = namedKeys().find(lower);
  if (it == namedKeys().end()) return std::nullopt;
  return *it;
}

}  // namespace

std::optional<Hotkey> parseAccelerator(QStringView text) {
  const QList<QStringView> parts = text.split(u'+');
  Hotkey hotkey;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString part = parts[i].trimmed().toString().toLower();
    // Catches empty text and doubled or trailing separators: "Ctrl++" splits into "Ctrl" and two
    // empty parts.
    if (part.isEmpty()) return std::nullopt;
    const bool last = i == parts.size() - 1;
    if (!last) {
      auto mod = modifierFor(part);
      if (!mod) return std::nullopt;
      hotkey.modifiers |= *mod;
      continue;
    }
    // A modifier in last place is looked up as a key and not found, so "Ctrl+Shift" is rejected. A
    // lone "a" parses, with modifiers 0.
    auto key = keyFor(part);
    if (!key) return std::nullopt;
    hotkey.key = *key;
  }
  return hotkey;
}

bool isSafeGlobalHotkey(const Hotkey& hotkey) {
  // Shift is left out because it still types text: Shift+A fails here and below, while Shift+F5
  // passes through the pattern.
  if (hotkey.modifiers & (kModCtrl | kModAlt | kModSuper)) return true;
  static const QRegularExpression functionKey(QStringLiteral("^F([1-9]|1[0-9]|2[0-4])$"));
  return functionKey.match(hotkey.key).hasMatch();
}

bool sameHotkey(QStringView a, QStringView b) {
  const auto ha = parseAccelerator(a);
  const auto hb = parseAccelerator(b);
  // Two malformed texts are not the same hotkey, even when identical. "Ctrl+Esc" and
  // "control+escape" both give 1 and "Escape", so they match.
  return ha && hb && *ha == *hb;
}

}  // namespace korvel
