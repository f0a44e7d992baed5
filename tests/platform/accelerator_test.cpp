/*
 * Table-driven checks of how hotkey texts are read and compared. parseAccelerator() turns a text
 * into modifier bits and a key name, or into nothing when it is malformed; sameHotkey() compares
 * two texts, and isSafeGlobalHotkey() judges a parsed result. Each row names its text in the
 * failure message, so a new spelling needs only a new row.
 */
#include "platform/accelerator.h"

#include <gtest/gtest.h>

using namespace korvel;

TEST(Accelerator, SpellingsOfTheSameHotkeyAreEqual) {
  // The rows vary aliases, order, letter case and spaces. Modifiers form a set, so naming Control
  // twice in "Ctrl+Control+B" changes nothing.
  const struct {
    const char* a;
    const char* b;
  } kSame[] = {
      {"CmdOrCtrl+B", "ctrl+b"},
      {"CommandOrControl+Shift+Space", "Shift+Control+space"},
      {"CmdOrCtrl+Enter", "Ctrl+Return"},
      {"Alt+Esc", "Option+Escape"},
      {"Super+K", "Meta+k"},
      {"Cmd+K", "Command+K"},
      {"Ctrl+PageUp", "ctrl+PAGEUP"},
      {"CmdOrCtrl+Shift+Alt+Super+F24", "super+alt+shift+ctrl+f24"},
      {"Ctrl+-", "Ctrl+Minus"},
      {"Ctrl+[", "Ctrl+BracketLeft"},
      {"Ctrl+'", "Ctrl+Quote"},
      {"Ctrl+`", "Ctrl+Backquote"},
      {"Ctrl+Del", "Ctrl+Delete"},
      {"Ctrl+ArrowLeft", "Ctrl+Left"},
      {" Ctrl + B ", "Ctrl+B"},
      {"Ctrl+Control+B", "Ctrl+B"},
  };
  for (const auto& c : kSame) {
    EXPECT_TRUE(sameHotkey(QString::fromUtf8(c.a), QString::fromUtf8(c.b))) << c.a << " vs " << c.b;
  }
}

TEST(Accelerator, DifferentModifiersOrKeysDiffer) {
  const struct {
    const char* a;
    const char* b;
  } kDifferent[] = {
      {"CmdOrCtrl+B", "Cmd+B"},  // CmdOrCtrl is Control here; Cmd is the Super key
      {"Ctrl+B", "Ctrl+Shift+B"},
      {"Ctrl+Plus", "Ctrl+="},
      {"Ctrl+1", "Ctrl+F1"},
      {"Alt+Left", "Super+Left"},
      {"Ctrl+PageUp", "Ctrl+PageDown"},
  };
  for (const auto& c : kDifferent) {
    EXPECT_FALSE(sameHotkey(QString::fromUtf8(c.a), QString::fromUtf8(c.b))) << c.a << " vs " << c.b;
  }
}

// Key names come out in X keysym spelling whatever the input looked like: "B" becomes "b", "/"
// becomes "slash" and Enter becomes "Return". A key without modifiers, such as Home, parses too.
TEST(Accelerator, ParsesToModifierSetAndKeysymName) {
  const struct {
    const char* text;
    unsigned modifiers;
    const char* key;
  } kCases[] = {
      {"CmdOrCtrl+Shift+Space", kModCtrl | kModShift, "space"},
      {"CmdOrCtrl+Enter", kModCtrl, "Return"},
      {"CmdOrCtrl+B", kModCtrl, "b"},
      {"Alt+Backspace", kModAlt, "BackSpace"},
      {"Super+9", kModSuper, "9"},
      {"Ctrl+F12", kModCtrl, "F12"},
      {"Ctrl+/", kModCtrl, "slash"},
      {"Ctrl+Plus", kModCtrl, "plus"},
      {"Home", 0, "Home"},
  };
  for (const auto& c : kCases) {
    const auto parsed = parseAccelerator(QString::fromUtf8(c.text));
    // Must stop the test here, since the next lines dereference the result.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, QString::fromLatin1(c.key)) << c.text;
  }
}

TEST(Accelerator, MalformedTextsDoNotParse) {
  // The key comes last and there is exactly one, so "B+Ctrl" and "Ctrl+A+B" fail. Function keys
  // run from F1 to F24, which rules out F0 and F25. Since '+' separates, the plus key has to be
  // written "Plus".
  const char* kMalformed[] = {
      "",          "CmdOrCtrl+",   "+B",        "Ctrl++",     "Ctrl",      "Ctrl+Shift",
      "Ctrl+A+B",  "B+Ctrl",       "Ctrl+F25",  "Ctrl+F0",    "Hyper+B",   "Ctrl+Banana",
      "Ctrl+é",    "Ctrl+ +B",     "Ctrl+BB",   "CmdOrCtrl-B", "Ctrl+Shift+", "Ctrl++B",
  };
  for (const char* text : kMalformed) {
    EXPECT_FALSE(parseAccelerator(QString::fromUtf8(text))) << '"' << text << '"';
  }
}

TEST(Accelerator, AGlobalHotkeyHoldsAModifierUnlessItIsAFunctionKey) {
  // Shift alone does not count as a modifier here, because Shift+A is ordinary typing; with F12 it
  // passes, as function keys need none.
  struct Case {
    const char* text;
    bool safe;
  } const cases[] = {
      {"CmdOrCtrl+B", true}, {"Alt+Space", true},  {"Super+a", true},   {"F7", true},      {"Shift+F12", true},
      {"F24", true},         {"a", false},         {"Shift+A", false},  {"Space", false},  {"Return", false},
      {"Shift+1", false},    {"Escape", false},    {"Shift+Tab", false},
  };
  for (const Case& c : cases) {
    const auto hotkey = parseAccelerator(QString::fromUtf8(c.text));
    ASSERT_TRUE(hotkey) << c.text;
    EXPECT_EQ(isSafeGlobalHotkey(*hotkey), c.safe) << c.text;
  }
}
