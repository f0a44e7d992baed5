#pragma once
// Real parts for update tests: minisign keys and signatures made by packaging/update-signing,
// and an HTTPS release server on 127.0.0.1 with a certificate made for the test run and
// trusted by this process only.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <atomic>
#include <map>

namespace korvel::test {

inline QString runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << " failed: "
                  << p.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline QString signingTool() { return QStringLiteral(KORVEL_SOURCE_DIR "/packaging/update-signing"); }

// A minisign key pair made with the packaging script.
struct SigningKey {
  explicit SigningKey(const QString& dir) : dir(dir) {
    publicKey = runTool(signingTool(), {QStringLiteral("keygen"), dir});
  }
  QString secretKey() const { return QDir(dir).filePath(QStringLiteral("update.key")); }
  // The Base64 signature text the manifest carries.
  QString sign(const QString& file, bool legacy = false) const {
    QStringList args{QStringLiteral("sign"), secretKey(), file};
    if (legacy) args << QStringLiteral("--legacy");
    return runTool(signingTool(), args);
  }
  QString dir;
  QString publicKey;  // Base64 text wrapping the public key file
};

class ReleaseServer {
 public:
  ReleaseServer() {
    const QString key = dir.filePath(QStringLiteral("server.key"));
    const QString cert = dir.filePath(QStringLiteral("server.crt"));
    runTool(QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    const auto certs = QSslCertificate::fromPath(cert);
    QFile keyFile(key);
    if (certs.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
      ADD_FAILURE() << "test certificate was not made";
      return;
    }
    // Trusted by this test process only: every later TLS client here accepts it.
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    trust.addCaCertificate(certs.first());
    QSslConfiguration::setDefaultConfiguration(trust);

    server.sslSetup(certs.first(), QSslKey(&keyFile, QSsl::Ec));
    server.route("/manifest.json", [this] {
      ++requests;
      return QHttpServerResponse("application/json", manifest, status);
    });
    server.route("/files/<arg>", [this](const QString& name) {
      ++requests;
      auto it = files.find(name);
      if (it == files.end()) return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
      return QHttpServerResponse("application/octet-stream", it->second);
    });
    port = server.listen(QHostAddress::LocalHost, 0);
    if (port <= 0) ADD_FAILURE() << "release server did not start";
  }

  // Serves bytes at /files/<name>.
  void serve(const QString& name, const QByteArray& bytes) { files[name] = bytes; }
  QString url(const QString& path) const { return QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(path); }

  QTemporaryDir dir;
  QHttpServer server;
  int port = 0;
  QByteArray manifest;
  std::map<QString, QByteArray> files;
  QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok;
  std::atomic<int> requests{0};
};

}  // namespace korvel::test
