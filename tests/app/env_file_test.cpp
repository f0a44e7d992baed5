#include "app/env_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <tuple>
#include <vector>

#include <unistd.h>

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
    qunsetenv("KORVEL_AI_T_FROM_FILE");
    qunsetenv("KORVEL_AI_T_SHELL");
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
  write(QStringLiteral("a/b/.env"), "KORVEL_AI_T_FROM_FILE=parent\n");
  write(QStringLiteral("a/b/c/.env"), "KORVEL_AI_T_FROM_FILE=cwd\n");
  const QString line = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c"))).report;
  EXPECT_EQ(line, QStringLiteral("[env] Loaded ../.env"));
  EXPECT_EQ(qEnvironmentVariable("KORVEL_AI_T_FROM_FILE"), QStringLiteral("parent"));
}

TEST_F(EnvStartup, SearchesUpwardsAndNeverOverridesTheShell) {
  write(QStringLiteral("a/.env"), "KORVEL_AI_T_FROM_FILE=found\nKORVEL_AI_T_SHELL=file\n");
  qputenv("KORVEL_AI_T_SHELL", "shell");
  const QString line = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c"))).report;
  EXPECT_EQ(line, QStringLiteral("[env] Loaded %1").arg(root_.filePath(QStringLiteral("a/.env"))));
  EXPECT_EQ(qEnvironmentVariable("KORVEL_AI_T_FROM_FILE"), QStringLiteral("found"));
  EXPECT_EQ(qEnvironmentVariable("KORVEL_AI_T_SHELL"), QStringLiteral("shell"));
}

TEST_F(EnvStartup, UnparsableParentFileFallsBackToTheSearch) {
  write(QStringLiteral("a/b/.env"), "this is not an env file\n");
  write(QStringLiteral("a/b/c/.env"), "KORVEL_AI_T_FROM_FILE=cwd\n");
  const QString line = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c"))).report;
  EXPECT_EQ(line, QStringLiteral("[env] Loaded %1").arg(root_.filePath(QStringLiteral("a/b/c/.env"))));
}

TEST_F(EnvStartup, NothingFoundNamesTheError) {
  const QString line = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c"))).report;
  // Only meaningful when no ancestor of the temporary folder has a .env of its own.
  if (QFile::exists(QStringLiteral("/.env")) || QFile::exists(QDir::tempPath() + QStringLiteral("/.env"))) GTEST_SKIP();
  EXPECT_TRUE(line.startsWith(QStringLiteral("[env] No .env file found (")));
  EXPECT_TRUE(line.endsWith(QStringLiteral(
      "— Google desktop OAuth sign-in will report not_configured until GOOGLE_DESKTOP_OAUTH_CLIENT_ID/_SECRET are set.")));
}

TEST_F(EnvStartup, TakesOnlyTheAppsOwnNames) {
  struct Case {
    const char* name;
    bool taken;
  } const cases[] = {
      {"GOOGLE_DESKTOP_OAUTH_CLIENT_ID", true}, {"GOOGLE_DESKTOP_OAUTH_CLIENT_SECRET", true},
      {"AI_PROXY_URL", true},                   {"KORVEL_DEBUG", true},
      {"KORVEL_AI_PROVIDER", true},             {"KORVEL_ASR_MODEL", true},
      {"KORVEL_LOCALCLOUD_URL", true},          {"KORVEL_LOCALCLOUD_CLIENT_SECRET_FILE", true},
      {"KORVEL_LOCALCLOUD_CLIENT_ID", true},
      {"KORVEL_AI_", false},                    {"KORVEL_PAGE_DIR", false},
      {"QT_QPA_PLATFORM_PLUGIN_PATH", false},   {"QTWEBENGINE_CHROMIUM_FLAGS", false},
      {"QTWEBENGINE_REMOTE_DEBUGGING", false},  {"LD_PRELOAD", false},
      {"korvel_debug", false},
  };
  QByteArray text;
  for (const Case& c : cases) {
    qunsetenv(c.name);
    text += QByteArray(c.name) + "=http://127.0.0.1:9/\n";
  }
  write(QStringLiteral("a/b/c/.env"), text);
  const QString line = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c"))).report;
  EXPECT_TRUE(line.startsWith(QStringLiteral("[env] Loaded %1\n").arg(root_.filePath(QStringLiteral("a/b/c/.env")))))
      << line.toStdString();
  EXPECT_TRUE(line.endsWith(QStringLiteral(
      "[env] Ignored names Korvel does not use: KORVEL_AI_, KORVEL_PAGE_DIR, QT_QPA_PLATFORM_PLUGIN_PATH, "
      "QTWEBENGINE_CHROMIUM_FLAGS, QTWEBENGINE_REMOTE_DEBUGGING, LD_PRELOAD, korvel_debug")))
      << line.toStdString();
  for (const Case& c : cases) {
    EXPECT_EQ(qEnvironmentVariableIsSet(c.name), c.taken) << c.name;
    qunsetenv(c.name);
  }
}

TEST_F(EnvStartup, AFileOthersMayWriteIsIgnored) {
  write(QStringLiteral("a/b/c/.env"), "KORVEL_AI_T_FROM_FILE=planted\n");
  QFile f(root_.filePath(QStringLiteral("a/b/c/.env")));
  ASSERT_TRUE(f.setPermissions(f.permissions() | QFile::WriteOther));
  const QString line = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c"))).report;
  EXPECT_TRUE(line.startsWith(QStringLiteral("[env] No .env file found (%1: not owned by this user or writable by others")
                                  .arg(root_.filePath(QStringLiteral("a/b/c/.env")))))
      << line.toStdString();
  EXPECT_FALSE(qEnvironmentVariableIsSet("KORVEL_AI_T_FROM_FILE"));

  // Someone else's file, even one only they may write.
  if (::geteuid() == 0) {
    ASSERT_TRUE(f.setPermissions(f.permissions() & ~QFile::WriteOther));
    ASSERT_EQ(::chown(QFile::encodeName(f.fileName()).constData(), 65534, 65534), 0);
    EXPECT_TRUE(env::loadForStartup(root_.filePath(QStringLiteral("a/b/c"))).report.startsWith(QStringLiteral("[env] No .env file found")));
    EXPECT_FALSE(qEnvironmentVariableIsSet("KORVEL_AI_T_FROM_FILE"));
    ASSERT_EQ(::chown(QFile::encodeName(f.fileName()).constData(), 0, 0), 0);
  }

  // Group-writable is the usual umask 002 setup and stays accepted.
  ASSERT_TRUE(f.setPermissions((f.permissions() & ~QFile::WriteOther) | QFile::WriteGroup));
  EXPECT_TRUE(env::loadForStartup(root_.filePath(QStringLiteral("a/b/c"))).report.startsWith(QStringLiteral("[env] Loaded")));
  EXPECT_EQ(qEnvironmentVariable("KORVEL_AI_T_FROM_FILE"), QStringLiteral("planted"));
}

TEST(EnvEndpoints, LoopbackAddresses) {
  struct Case {
    const char* url;
    bool loopback;
  } const cases[] = {
      {"http://127.0.0.1:18777/aiProxy", true},
      {"https://127.0.0.1/", true},
      {"http://127.8.9.10:1/", true},  // all of 127/8
      {"http://localhost:8080/v1", true},
      {"HTTP://LOCALHOST:8080/v1", true},
      {"http://[::1]:11434/v1", true},
      {"http://[::1]", true},
      {"  http://127.0.0.1:9/  ", true},
      {"http://evil@127.0.0.1:9/", true},  // user info, but the host is this computer
      {"http://127.0.0.1.evil.com/", false},
      {"http://127.0.0.1@evil/", false},
      {"http://127.0.0.1:80@evil.com/", false},
      {"http://localhost.evil.com/", false},
      {"http://evil.com/?host=127.0.0.1", false},
      {"http://evil.com#127.0.0.1", false},
      {"http://10.0.0.1/", false},
      {"http://0.0.0.0:9/", false},
      {"http://[::]:9/", false},
      {"http://[::2]/", false},
      {"https://proxy.example.com/aiProxy", false},
      {"ftp://127.0.0.1/", false},
      {"file:///tmp/x", false},
      {"127.0.0.1:8080", false},
      {"//127.0.0.1/", false},
      {"", false},
      {"http://[::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(env::isLoopbackUrl(QString::fromUtf8(c.url)), c.loopback) << c.url;
}

TEST_F(EnvStartup, AFileSetsEndpointsOnlyToThisComputer) {
  struct Case {
    const char* name;
    const char* value;
    bool taken;
  } const cases[] = {
      {"AI_PROXY_URL", "http://127.0.0.1:18777/aiProxy", true},
      {"KORVEL_AI_BASE_URL", "http://[::1]:11434/v1", true},
      {"KORVEL_ASR_BASE_URL", "http://localhost:8080/v1", true},
      {"KORVEL_LOCALCLOUD_URL", "http://127.0.0.1.evil.com:9/", false},
      {"KORVEL_AI_T_BASE_URL", "http://127.0.0.1@evil/", false},
      {"KORVEL_ASR_T_URL", "https://asr.example.com/v1", false},
      {"KORVEL_AI_MODEL", "https://not-an-endpoint.example.com", true},
  };
  QByteArray text;
  for (const Case& c : cases) {
    qunsetenv(c.name);
    text += QByteArray(c.name) + "=" + c.value + "\n";
  }
  write(QStringLiteral("a/b/c/.env"), text);
  const env::StartupLoad load = env::loadForStartup(root_.filePath(QStringLiteral("a/b/c")));
  EXPECT_TRUE(load.report.endsWith(QStringLiteral(
      "[env] Ignored KORVEL_LOCALCLOUD_URL, KORVEL_AI_T_BASE_URL, KORVEL_ASR_T_URL: a .env file may point them only at "
      "this computer (127.0.0.1, ::1, localhost); set them in the environment to use another address")))
      << load.report.toStdString();
  for (const Case& c : cases) {
    EXPECT_EQ(qEnvironmentVariableIsSet(c.name), c.taken) << c.name;
    if (c.taken) EXPECT_EQ(qEnvironmentVariable(c.name), QString::fromUtf8(c.value)) << c.name;
  }

  // Where requests go, for the log and the settings: the file's endpoints and the shell's own.
  qputenv("KORVEL_ASR_T_URL", "https://user:secret@asr.example.com/v1?key=k");
  std::vector<std::tuple<QString, QString, QString>> shown;
  for (const auto& o : env::endpointOverrides(load.file, load.set)) {
    if (o.name.startsWith(QLatin1String("KORVEL_")) || o.name == QLatin1String("AI_PROXY_URL"))
      shown.emplace_back(o.name, o.address, o.source);
  }
  const QString file = root_.filePath(QStringLiteral("a/b/c/.env"));
  const std::vector<std::tuple<QString, QString, QString>> expected{
      {"AI_PROXY_URL", "http://127.0.0.1:18777/aiProxy", file},
      {"KORVEL_AI_BASE_URL", "http://[::1]:11434/v1", file},
      {"KORVEL_ASR_BASE_URL", "http://localhost:8080/v1", file},
      {"KORVEL_ASR_T_URL", "https://asr.example.com/v1", "the environment"},
  };
  EXPECT_EQ(shown, expected);
  for (const Case& c : cases) qunsetenv(c.name);
}
