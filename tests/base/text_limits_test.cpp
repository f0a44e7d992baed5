/*
 * Checks that text is counted and cut by Unicode scalar values, so a surrogate pair counts as one.
 */
#include "base/text_limits.h"

#include <gtest/gtest.h>

using namespace korvel;

TEST(TextLimits, CountsScalarValuesNotUtf16Units) {
  const QString emoji = QString::fromUtf8("a😀b");  // 4 UTF-16 units
  EXPECT_EQ(emoji.size(), 4);
  EXPECT_EQ(scalarCount(emoji), 3);
  // One byte for each letter and four for the emoji: 1 + 4 + 1 = 6.
  EXPECT_EQ(utf8Size(emoji), 6);
}

TEST(TextLimits, TruncationNeverSplitsASurrogatePair) {
  const QString text = QString::fromUtf8("😀😀😀");
  EXPECT_EQ(truncateScalars(text, 2), QString::fromUtf8("😀😀"));
  EXPECT_EQ(truncateScalars(text, 10), text);
  EXPECT_EQ(truncateScalars(text, 0), QString());
  // An unpaired high surrogate counts as one value and is kept whole.
  QString lone = QStringLiteral("x");
  lone.append(QChar(0xD83D));
  lone.append(QLatin1Char('y'));
  EXPECT_EQ(scalarCount(lone), 3);
  EXPECT_EQ(truncateScalars(lone, 2).size(), 2);
}
