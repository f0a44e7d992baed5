// The accelerator grammar ("CmdOrCtrl+Shift+Space"): any text parses or is refused, and a
// parsed hotkey compares equal to every spelling of itself.
#include "fuzz_support.h"
#include "platform/accelerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto hotkey = korvel::parseAccelerator(text);
  (void)korvel::sameHotkey(text, QStringLiteral("CmdOrCtrl+Shift+Space"));
  FUZZ_CHECK(korvel::sameHotkey(text, text) == hotkey.has_value(), text);
  if (!hotkey) return 0;
  FUZZ_CHECK(!hotkey->key.isEmpty(), text);
  FUZZ_CHECK(hotkey->modifiers <= (korvel::kModCtrl | korvel::kModShift | korvel::kModAlt | korvel::kModSuper));
  (void)korvel::isSafeGlobalHotkey(*hotkey);
  // Case and white space around the parts do not change the hotkey.
  const auto upper = korvel::parseAccelerator(text.toUpper());
  if (text.toUpper().toLower() == text.toLower()) FUZZ_CHECK(upper && *upper == *hotkey, text);
  return 0;
}
