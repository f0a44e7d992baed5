// The .env parser: any text gives variables or an error naming a line.
#include "app/env_file.h"
#include "fuzz_support.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto vars = korvel::env::parse(text);
  if (!vars) {
    FUZZ_CHECK(vars.error().contains(QLatin1String("line ")), vars.error());
    return 0;
  }
  static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.]*$"));
  for (const auto& [key, value] : *vars) {
    FUZZ_CHECK(name.match(key).hasMatch(), key);
    (void)korvel::env::isAllowedName(key);
  }
  return 0;
}
