#include "app/env_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace korvel;

TEST(EnvFile, ParsesTheCommonForms) {
  const auto vars = env::parse(QStringLiteral(
      "# comment\n"
      "\n"
      "PLAIN=value\n"
      "export EXPORTED=yes\n"
      "SPACED = padded  \n"
      "TRAILING=abc # note\n"
      "SINGLE='lit $X \\n'\n"
      "DOUBLE=\"a\\nb \\\"q\\\"\"\n"
      "EMPTY=\n"));
  ASSERT_TRUE(vars.ok()) << vars.error().toStdString();
  const env::Variables expected{{"PLAIN", "value"},         {"EXPORTED", "yes"},   {"SPACED", "padded"},
                                {"TRAILING", "abc"},        {"SINGLE", "lit $X \\n"},
                                {"DOUBLE", "a\nb \"q\""},   {"EMPTY", ""}};
  EXPECT_EQ(*vars, expected);
}

TEST(EnvFile, RejectsInvalidLinesWithTheirNumber) {
  for (const char* text : {"OK=1\nno equals sign\n", "OK=1\n1BAD=2\n", "OK=1\nQ=\"open\n"}) {
    const auto vars = env::parse(QString::fromUtf8(text));
    ASSERT_FALSE(vars.ok()) << text;
    EXPECT_TRUE(vars.error().contains(QStringLiteral("line 2"))) << vars.error().toStdString();
  }
}

class EnvStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = QDir(tmp_.path());
    root_.mkpath(QStringLiteral("a/b/c"));
    qunsetenv("KORVEL_T_FROM_FILE");
    qunsetenv("KORVEL_T_SHELL");
  }
  void write(const QString& rel, const QByteArray& text) {
    QFile f(root_.filePath(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QTemporaryDir tmp_;
  QDir root_;
};

TEST_F(EnvStartup, ParentFileWinsAndTheSearchIsSkipped) {
  write(QStringLiteral("a/b/.env"), "KORVEL_T_FROM_FILE=parent\n");
  write(QStringLiteral("a/b/c/.env"), "KORVEL_T_FROM_FILE=cwd\n");
  const QString line = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c")));
  EXPECT_EQ(line, QStringLiteral("[env] Loaded ../.env"));
  EXPECT_EQ(qEnvironmentVariable("KORVEL_T_FROM_FILE"), QStringLiteral("parent"));
}

TEST_F(EnvStartup, SearchesUpwardsAndNeverOverridesTheShell) {
  write(QStringLiteral("a/.env"), "KORVEL_T_FROM_FILE=found\nKORVEL_T_SHELL=file\n");
  qputenv("KORVEL_T_SHELL", "shell");
  const QString line = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c")));
  EXPECT_EQ(line, QStringLiteral("[env] Loaded %1").arg(root_.filePath(QStringLiteral("a/.env"))));
  EXPECT_EQ(qEnvironmentVariable("KORVEL_T_FROM_FILE"), QStringLiteral("found"));
  EXPECT_EQ(qEnvironmentVariable("KORVEL_T_SHELL"), QStringLiteral("shell"));
}

TEST_F(EnvStartup, UnparsableParentFileFallsBackToTheSearch) {
  write(QStringLiteral("a/b/.env"), "this is not an env file\n");
  write(QStringLiteral("a/b/c/.env"), "KORVEL_T_FROM_FILE=cwd\n");
  const QString line = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c")));
  EXPECT_EQ(line, QStringLiteral("[env] Loaded %1").arg(root_.filePath(QStringLiteral("a/b/c/.env"))));
}

TEST_F(EnvStartup, NothingFoundNamesTheError) {
  const QString line = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c")));
  // Only meaningful when no ancestor of the temporary folder has a .env of its own.
  if (QFile::exists(QStringLiteral("/.env")) || QFile::exists(QDir::tempPath() + QStringLiteral("/.env"))) GTEST_SKIP();
  EXPECT_TRUE(line.startsWith(QStringLiteral("[env] No .env file found (")));
  EXPECT_TRUE(line.endsWith(QStringLiteral(
      "— Google desktop OAuth sign-in will report not_configured until GOOGLE_DESKTOP_OAUTH_CLIENT_ID/_SECRET are set.")));
}
