/*
 * Checks the text layout of a log line and that heavy logging leaves one file within
 * kMaxLogFileBytes.
 */
#include "base/logging.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace korvel;

TEST(Logging, LineFormatAndTheSingleCappedFile) {
  QTemporaryDir dir;
  logging::init(dir.path());
  auto log = logging::get("korvel_lib::window");
  log->warn("[window] hello {}", 42);

  QFile file(logging::logFilePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString first = QString::fromUtf8(file.readLine()).trimmed();
  file.close();
  const QRegularExpression line(
      QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[korvel_lib::window\]\[warning\] \[window\] hello 42$)"));
  EXPECT_TRUE(line.match(first).hasMatch()) << first.toStdString();

  const std::string filler(200, 'x');
  // Each message carries 200 filler characters, so the loop logs more than 200,000 bytes in total.
  for (int i = 0; i < 1000; ++i) log->info("{} {}", i, filler);
  EXPECT_LE(QFileInfo(logging::logFilePath()).size(), static_cast<qint64>(logging::kMaxLogFileBytes));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "only the current file is kept";
  // Runs while the temporary directory still exists; it is removed when dir goes out of scope.
  logging::setSinks({});
}
