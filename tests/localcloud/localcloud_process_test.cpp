// The korvel-localcloud binary as a parent process runs it: standard output carries only the
// ready line (logs go to standard error), and test origins are allowed by flag only.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "server_fixture.h"

namespace localcloud::test {
namespace {

class LocalCloudProcess : public ::testing::Test {
 protected:
  // Starts the binary and returns the port of its ready line (0 when it did not start).
  quint16 start(const QStringList& extraArgs = {}) {
    process_.start(QStringLiteral(KORVEL_LOCALCLOUD_BIN), QStringList{"--port", "0", "--data-dir", dir_.path()} + extraArgs);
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

}  // namespace
}  // namespace localcloud::test
