// The korvel-localcloud binary as a parent process runs it: standard output carries only the
// ready line (logs go to standard error), test origins are allowed by flag only, and what it
// stores is private whatever umask it was started with.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "server_fixture.h"

namespace localcloud::test {
namespace {

class LocalCloudProcess : public ::testing::Test {
 protected:
  // Starts the binary and returns the port of its ready line (0 when it did not start).
  quint16 start(const QStringList& extraArgs = {}) {
    stdout_.clear();
    process_.start(QStringLiteral(KORVEL_LOCALCLOUD_BIN), QStringList{"--port", "0", "--data-dir", dataDir_} + extraArgs);
    if (!process_.waitForStarted(5000)) return 0;
    while (!stdout_.contains('\n') && process_.waitForReadyRead(10000)) stdout_ += process_.readAllStandardOutput();
    const QByteArray line = stdout_.left(stdout_.indexOf('\n'));
    return static_cast<quint16>(QJsonDocument::fromJson(line).object().value("ready").toObject().value("port").toInt());
  }
  // Stops it the way a parent does and returns everything it wrote to standard output.
  QByteArray stop() {
    process_.terminate();
    EXPECT_TRUE(process_.waitForFinished(10000));
    return stdout_ + process_.readAllStandardOutput();
  }
  void TearDown() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  QTemporaryDir dir_;
  QString dataDir_ = dir_.path();
  QProcess process_;
  QByteArray stdout_;
};

TEST_F(LocalCloudProcess, StandardOutputCarriesOnlyTheReadyLine) {
  const quint16 port = start();
  ASSERT_NE(port, 0) << process_.readAllStandardError().constData();
  EXPECT_EQ(exchange(port, "GET /no-such-path HTTP/1.1\r\n\r\n").status, 404);
  const QList<QByteArray> lines = stop().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').constData();
  EXPECT_TRUE(lines.first().startsWith("{\"ready\":"));
  EXPECT_TRUE(process_.readAllStandardError().contains("listening on"));
}

TEST_F(LocalCloudProcess, AllowsATestOriginOnlyWhenToldTo) {
  const quint16 port = start({"--allow-test-origin", "http://127.0.0.1:5173"});
  ASSERT_NE(port, 0) << process_.readAllStandardError().constData();
  struct Case {
    QByteArray origin;
    int status;
    QByteArray allowOrigin;
  } cases[] = {
      {"app://localhost", 404, "app://localhost"},
      {"http://127.0.0.1:5173", 404, "http://127.0.0.1:5173"},
      {"http://127.0.0.1:5174", 403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.constData());
    const RawReply reply = exchange(port, "GET /no-such-path HTTP/1.1\r\nOrigin: " + c.origin + "\r\n\r\n");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers.value("access-control-allow-origin"), c.allowOrigin);
  }
}

// Permission bits of the folder and of every file in it, by name ("." for the folder).
QMap<QString, QFile::Permissions> modesIn(const QString& dir) {
  QMap<QString, QFile::Permissions> modes{{".", QFile(dir).permissions()}};
  for (QDirIterator it(dir, QDir::Files | QDir::Hidden); it.hasNext();) {
    it.next();
    modes.insert(it.fileName(), it.fileInfo().permissions());
  }
  return modes;
}

TEST_F(LocalCloudProcess, KeepsItsFolderAndDatabasePrivateUnderAnOpenUmask) {
  constexpr QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::WriteOther | QFile::ExeOther;
  constexpr QFile::Permissions kOpenFile = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
  const mode_t before = ::umask(022);
  struct Restore {
    mode_t mode;
    ~Restore() { ::umask(mode); }
  } restore{before};
  dataDir_ = dir_.filePath("data");
  struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"a new folder", [] {}},
      // What a run under umask 022 left behind, database journal files included (killed, so they stay).
      {"an earlier run's open folder and files", [&] {
         for (const auto& [name, mode] : modesIn(dataDir_).asKeyValueRange())
           QFile::setPermissions(QDir(dataDir_).filePath(name), name == "." ? mode | QFile::ReadGroup | QFile::ExeGroup |
                                                                                      QFile::ReadOther | QFile::ExeOther
                                                                            : kOpenFile);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    ASSERT_NE(start(), 0) << process_.readAllStandardError().constData();
    const auto modes = modesIn(dataDir_);
    EXPECT_TRUE(modes.contains("localcloud.sqlite-wal")) << modes.keys().join(' ').toStdString();
    EXPECT_TRUE(modes.contains("localcloud.sqlite-shm"));
    for (const auto& [name, mode] : modes.asKeyValueRange())
      EXPECT_EQ(mode & kOthers, 0) << name.toStdString() << " is open to others: " << std::oct << int(mode);
    process_.kill();
    process_.waitForFinished(5000);
  }
}

}  // namespace
}  // namespace localcloud::test
