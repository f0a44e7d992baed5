// The command line answered before the app starts, and the autostart entry it writes.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "korvel/build_settings.h"
#include "system/autostart.h"

namespace korvel {
namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConfig = qgetenv("XDG_CONFIG_HOME");
    savedHome = qgetenv("HOME");
    savedLauncher = qgetenv("KORVEL_LAUNCHER");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    qputenv("HOME", QFile::encodeName(dir.filePath("home")));
    qputenv("KORVEL_LAUNCHER", "/usr/bin/korvel");
  }
  void TearDown() override {
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("HOME", savedHome);
    qputenv("KORVEL_LAUNCHER", savedLauncher);
  }
  QString entry() const { return dir.filePath("config/autostart/com.korvel.app.desktop"); }

  QTemporaryDir dir;
  QByteArray savedConfig, savedHome, savedLauncher;
};

TEST_F(CommandLine, AnswersItsOptionsAndRefusesOthers) {
  const QString version = QStringLiteral("Korvel %1\n").arg(QString::fromUtf8(build::kVersion));
  struct Case {
    QStringList args;
    bool startApp;
    int code;
    QString output;  // exact, or a prefix when it ends with "…"
    QString error;
  };
  const Case cases[] = {
      {{}, true, 0, "", ""},
      {{"--version"}, false, 0, version, ""},
      {{"--help"}, false, 0, "Usage: korvel [OPTION]\n…", ""},
      {{"-h", "--bogus"}, false, 0, "Usage: korvel [OPTION]\n…", ""},
      {{"--bogus"}, false, 2, "", "korvel: unknown option '--bogus'\nTry 'korvel --help' for more information.\n"},
      {{"-x"}, false, 2, "", "korvel: unknown option '-x'\nTry 'korvel --help' for more information.\n"},
      {{"notes.txt"}, false, 2, "", "korvel: unexpected argument 'notes.txt'\nTry 'korvel --help' for more information.\n"},
      {{"--autostart"}, false, 2, "", "korvel: --autostart takes on or off\nTry 'korvel --help' for more information.\n"},
      {{"--autostart", "yes"}, false, 2, "", "korvel: --autostart takes on or off, not 'yes'\nTry 'korvel --help' for more information.\n"},
      {{"--", "--disable-gpu"}, true, 0, "", ""},
      {{"--action", "assist"}, true, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CommandLineOutcome o = handleCommandLine(c.args);
    EXPECT_EQ(o.startApp, c.startApp);
    EXPECT_EQ(o.exitCode, c.code);
    if (c.output.endsWith(u'…')) {
      EXPECT_TRUE(o.output.startsWith(c.output.chopped(1))) << o.output.toStdString();
    } else {
      EXPECT_EQ(o.output, c.output);
    }
    EXPECT_EQ(o.error, c.error);
  }
  EXPECT_FALSE(QFile::exists(entry())) << "a refused --autostart writes nothing";
}

TEST_F(CommandLine, AutostartOnTwiceLeavesOneEntryAndOffRemovesIt) {
  const QByteArray expected =
      "[Desktop Entry]\nType=Application\nName=Korvel\nComment=Start Korvel when you log in\n"
      "Exec=/usr/bin/korvel\nIcon=com.korvel.app\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  for (int i = 0; i < 2; ++i) {
    const CommandLineOutcome on = handleCommandLine({"--autostart", "on"});
    EXPECT_EQ(on.exitCode, 0) << on.error.toStdString();
    EXPECT_EQ(readAll(entry()), expected);
    EXPECT_EQ(QDir(dir.filePath("config/autostart")).entryList(QDir::Files | QDir::Hidden), QStringList{"com.korvel.app.desktop"});
    EXPECT_TRUE(autostartEnabled(entry()));
  }
  EXPECT_EQ(handleCommandLine({"--autostart=off"}).exitCode, 0);
  EXPECT_FALSE(QFile::exists(entry()));
  EXPECT_FALSE(autostartEnabled(entry()));
  EXPECT_EQ(handleCommandLine({"--autostart", "off"}).exitCode, 0) << "already off";

  // Without XDG_CONFIG_HOME (or with a relative one) the entry goes under ~/.config.
  for (const QByteArray& config : {QByteArray(), QByteArray("relative/config")}) {
    qputenv("XDG_CONFIG_HOME", config);
    EXPECT_EQ(autostartEntryPath(), dir.filePath("home/.config/autostart/com.korvel.app.desktop"));
  }
  // A folder that cannot be made: a clear error, exit code 1.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("file")));
  QFile blocker(dir.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  const CommandLineOutcome failed = handleCommandLine({"--autostart", "on"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.error, QStringLiteral("korvel: Could not create the folder %1/autostart\n").arg(dir.filePath("file")));
}

TEST(AutostartEntry, QuotesTheProgramAndReadsSwitchedOffEntries) {
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/bin/korvel", "Exec=/usr/bin/korvel\n"},
      {"/home/ana/My Apps/korvel", "Exec=\"/home/ana/My Apps/korvel\"\n"},
      {"/opt/k$v/100%/korvel", "Exec=\"/opt/k\\\\$v/100%%/korvel\"\n"},
      {"/opt/a\"b/korvel", "Exec=\"/opt/a\\\\\"b/korvel\"\n"},
  };
  for (const auto& c : cases) {
    auto text = autostartEntry(QString::fromUtf8(c.program));
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(text->contains(c.exec)) << text->toStdString();
  }
  EXPECT_FALSE(autostartEntry("/opt/a\nb/korvel").ok());

  QTemporaryDir dir;
  const QString path = dir.filePath("e.desktop");
  for (const auto& [text, enabled] : std::vector<std::pair<QByteArray, bool>>{
           {"[Desktop Entry]\nExec=korvel\n", true},
           {"[Desktop Entry]\nExec=korvel\nHidden=true\n", false},
           {"[Desktop Entry]\nExec=korvel\nX-GNOME-Autostart-enabled=false\n", false}}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    EXPECT_EQ(autostartEnabled(path), enabled) << text.toStdString();
  }
}

}  // namespace
}  // namespace korvel
