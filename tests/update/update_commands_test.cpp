/*
 * Runs the update commands end to end against a throwaway application folder, a local HTTPS server
 * and bundles signed by the real packaging script. A test usually publishes a release, dispatches
 * a command through the table, then looks at the reply, the folders on disk, the server's request
 * count and the INSTALLING flag. That flag and CAPTURE_ACTIVE are process-wide, so the fixture
 * resets both around each test. A successful install leaves INSTALLING set, while a refused or
 * failed one must clear it and leave the running version alone.
 */
#include "app/commands.h"
#include "update/update_commands.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "audio/capture_active.h"
#include "support/dispatch.h"
#include "support/fake_shell.h"
#include "update/restart.h"
#include "update/update_fixtures.h"

using namespace korvel;
using korvel::test::invoke;

namespace {

// A tiny "application folder": its program prints the version it belongs to.
void makeApp(const QString& dir, const QString& version, bool withProgram = true) {
  QDir().mkpath(dir);
  QFile v(QDir(dir).filePath("VERSION"));
  // A failed ASSERT returns from this helper only; the calling test carries on with an incomplete
  // folder.
  ASSERT_TRUE(v.open(QIODevice::WriteOnly));
  v.write(version.toUtf8());
  if (!withProgram) return;
  QFile p(QDir(dir).filePath("korvel"));
  ASSERT_TRUE(p.open(QIODevice::WriteOnly));
  // Running the script tells which version's files really sit in a folder, whatever the folder is
  // called.
  p.write("#!/bin/sh\necho " + version.toUtf8() + "\n");
  // appVersion() starts this file directly, so the execute bit is needed here and has to survive
  // packing and unpacking too.
  p.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An unreadable file gives the same empty array as an empty one, so a missing file shows up later
// as a content mismatch.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class SignedUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both flags outlive a test: a successful install keeps INSTALLING set, and the next install
    // would then be refused as already running.
    INSTALLING = false;
    CAPTURE_ACTIVE = false;
    table = buildCommandTable();
    key = std::make_unique<test::SigningKey>(work.filePath("keys"));
    makeApp(appDir(), "1.1.2");
    UpdaterSettings s;
    // The padding makes every test that keeps these settings depend on the key being trimmed.
    s.publicKey = "  " + key->publicKey + "\n";
    s.manifestUrl = server.url("manifest.json");
    s.currentVersion = "1.1.2";
    s.target = updateTarget();
    s.installPath = appDir();
    s.executable = QDir(appDir()).filePath("korvel");
    setUpdater(s);
  }
  void TearDown() override {
    INSTALLING = false;
    CAPTURE_ACTIVE = false;
  }
  // Keeps a copy as the baseline, so a test can change one field and pass the result back in. The
  // updater is replaced as a whole, since it is built from the settings.
  void setUpdater(const UpdaterSettings& s) {
    settings = s;
    app.services.updater = std::make_unique<Updater>(s);
  }
  QString appDir() const { return work.filePath("opt/korvel/1.1.2"); }
  // Returns an empty string when the program is missing or cannot start. The folder may also be
  // the "current" link.
  QString appVersion(const QString& folder = "1.1.2") const {
    QProcess p;
    p.start(work.filePath("opt/korvel/" + folder + "/korvel"), {});
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  // Builds, signs and serves a bundle with the packaging script; the manifest points at it.
  void publish(const QString& version, bool withProgram = true, const test::SigningKey* signer = nullptr,
               const QString& signedTarget = updateTarget()) {
    // The source folder is emptied first because a test can publish the same version twice.
    // Otherwise the program from an earlier call would still be there when withProgram is false.
    const QString source = work.filePath("build-" + version);
    QDir(source).removeRecursively();
    makeApp(source, version, withProgram);
    if (bundleFromPackagedCopy) touch(QDir(source).filePath(kPackageMarker));
    const QString out = work.filePath("dist");
    // The script prints the path of the manifest it wrote, which is read back below. Without a
    // signer the fixture's own key is used, the one the updater is configured with.
    const QString manifestPath = test::runTool(
        test::signingTool(), {"bundle", "--app-dir", source, "--version", version, "--key", (signer ? signer : key.get())->secretKey(),
                              "--url-base", server.url("files"), "--out", out, "--target", signedTarget});
    const QString name = QStringLiteral("korvel-%1-%2.tar.gz").arg(version, signedTarget);
    server.serve(name, readAll(QDir(out).filePath(name)));
    // The replacement after this renames only the platform key. A bundle signed for "linux-sparc"
    // is then found under this machine's entry, while its signature still names the other target.
    // For the default target it changes nothing.
    server.manifest = readAll(manifestPath);
    // A bundle signed for another platform, offered under this one's entry.
    server.manifest.replace("\"" + signedTarget.toUtf8() + "\": {", "\"" + updateTarget().toUtf8() + "\": {");
  }
  std::vector<QString> entriesBeside() const {
    std::vector<QString> names;
    // Hidden and system entries are listed as well, so a leftover dot folder or a dangling link
    // cannot go unnoticed. QDir sorts by name by default, which the expected lists rely on.
    for (const auto& e : QDir(work.filePath("opt/korvel")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) names.push_back(e);
    return names;
  }
  CommandResult status() { return invoke(table, app.ctx, "signed_update_status"); }
  QString source() { return invoke(table, app.ctx, "get_update_source")->toObject().value("updatedBy").toString(); }
  CommandResult install(const QString& expected) {
    return invoke(table, app.ctx, "install_signed_update", {{"expectedVersion", expected}}, {}, 30000);
  }

  static void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  // Has to be set before publish(), which reads it when it fills the source folder.
  bool bundleFromPackagedCopy = false;
  QTemporaryDir tmp;
  // Must stay below tmp: members are initialised in declaration order, and this one reads tmp's
  // path.
  QDir work{tmp.path()};
  test::ReleaseServer server;
  std::unique_ptr<test::SigningKey> key;
  UpdaterSettings settings;
  CommandTable table;
  test::TestApp app;
};

// An equal or older release is a normal answer with a null version, not an error. Only a failed
// fetch or an unreadable manifest gives an error, prefixed with "Update check failed: ".
TEST_F(SignedUpdates, StatusReportsANewerReleaseOnlyAndCheckFailures) {
  server.manifest = R"({"version":"1.1.2","url":"https://127.0.0.1/x","signature":"s"})";
  EXPECT_EQ(status()->toObject(), (QJsonObject{{"configured", true}, {"version", QJsonValue::Null}}));
  server.manifest = R"({"version":"1.0.9","url":"https://127.0.0.1/x","signature":"s"})";
  EXPECT_EQ(status()->toObject(), (QJsonObject{{"configured", true}, {"version", QJsonValue::Null}}));
  publish("1.2.0");
  EXPECT_EQ(status()->toObject(), (QJsonObject{{"configured", true}, {"version", "1.2.0"}}));

  server.status = QHttpServerResponse::StatusCode::NotFound;
  EXPECT_EQ(status().error(), "Update check failed: Manifest request failed with status: 404");
  server.status = QHttpServerResponse::StatusCode::Ok;
  server.manifest = "<html>";
  EXPECT_EQ(status().error(), "Update check failed: The update manifest is not a JSON object");
}

TEST_F(SignedUpdates, ConfigurationComesFromTheTrimmedKeyAndAnHttpsAddress) {
  struct Case {
    QString key;
    QString address;
    std::optional<QString> error;  // nullopt: {"configured": false}
  };
  // A blank key or address means updates are not configured, whereas values that are present but
  // malformed are errors. An address of spaces and a newline counts as blank.
  const Case cases[] = {
      {key->publicKey, "", std::nullopt},
      {key->publicKey, "  \n", std::nullopt},
      {"", server.url("manifest.json"), std::nullopt},
      {key->publicKey, "http://127.0.0.1:9/manifest.json", "Updates require an HTTPS endpoint."},
      {key->publicKey, "releases/updater.json", "Invalid update endpoint"},
      {key->publicKey, "https://exa mple.com/x", "Invalid update endpoint"},
      {"bm90IGEga2V5", server.url("manifest.json"), "Invalid update public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    UpdaterSettings s = settings;
    s.publicKey = c.key;
    s.manifestUrl = c.address;
    setUpdater(s);
    auto r = status();
    // A malformed configuration still reports "app" as its source; only a blank key or address
    // reports "none".
    EXPECT_EQ(source(), c.error ? "app" : "none");
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(install("1.2.0").error(), *c.error);
    } else {
      EXPECT_EQ(r->toObject(), (QJsonObject{{"configured", false}}));
      EXPECT_EQ(install("1.2.0").error(), "Signed updates are not configured in this build.");
    }
    EXPECT_FALSE(INSTALLING.load());
  }
  // One check after the loop covers all the cases: neither status nor install contacted the server
  // for any of them.
  EXPECT_EQ(server.requests.load(), 0);
}

// The package manager owns a packaged copy: the page says so instead of offering updates, and
// nothing is fetched or written even when a newer signed release exists.
TEST_F(SignedUpdates, APackagedCopyIsNotConfiguredForSignedUpdates) {
  publish("1.2.0");
  ASSERT_EQ(status()->toObject(), (QJsonObject{{"configured", true}, {"version", "1.2.0"}}));
  EXPECT_EQ(source(), "app");
  // The status call above already fetched the manifest, so later counts are compared with this
  // value rather than with zero.
  const int requestsBefore = server.requests.load();
  EXPECT_FALSE(isPackageManaged(appDir()));
  touch(QDir(appDir()).filePath(kPackageMarker));
  ASSERT_TRUE(isPackageManaged(appDir()));
  UpdaterSettings s = settings;
  // Creating the marker file does not change the updater already built; the result reaches it
  // through the settings, hence the rebuild.
  s.packageManaged = isPackageManaged(appDir());
  setUpdater(s);

  EXPECT_EQ(status()->toObject(), (QJsonObject{{"configured", false}}));
  EXPECT_EQ(source(), "package");
  EXPECT_EQ(install("1.2.0").error(), "Signed updates are not configured in this build.");
  EXPECT_FALSE(INSTALLING.load());
  EXPECT_EQ(server.requests.load(), requestsBefore);
  EXPECT_EQ(entriesBeside(), (std::vector<QString>{"1.1.2"}));
}

TEST_F(SignedUpdates, ABundleMadeFromAPackagedCopyStillTakesLaterUpdates) {
  // Puts the package marker into the source folder that gets bundled. If it reached the installed
  // folder, isPackageManaged() would be true there and later signed updates would be turned off,
  // as in the test above.
  bundleFromPackagedCopy = true;
  publish("1.2.0");
  ASSERT_TRUE(install("1.2.0").ok());
  EXPECT_EQ(appVersion("1.2.0"), "1.2.0");
  EXPECT_FALSE(isPackageManaged(work.filePath("opt/korvel/1.2.0")));
}

TEST_F(SignedUpdates, InstallsIntoANewVersionFolderBesideTheRunningOneAndRestartsThere) {
  publish("1.2.0");
  auto r = install("1.2.0");
  ASSERT_TRUE(r.ok()) << r.error().toStdString();
  EXPECT_EQ(appVersion("1.2.0"), "1.2.0");
  EXPECT_EQ(appVersion("current"), "1.2.0");
  EXPECT_EQ(appVersion("1.1.2"), "1.1.2") << "the running version is left alone";
  EXPECT_EQ(readAll(work.filePath("opt/korvel/1.2.0/VERSION")), "1.2.0");
  EXPECT_EQ(entriesBeside(), (std::vector<QString>{"1.1.2", "1.2.0", "current"})) << "no staging folder is left";
  // symLinkTarget() gives an absolute path, so the check holds whether the link itself is stored
  // as relative or absolute.
  EXPECT_EQ(QFileInfo(work.filePath("opt/korvel/current")).symLinkTarget(), work.filePath("opt/korvel/1.2.0"));
  // The restart goes to the program in the version folder, not through the "current" link.
  EXPECT_EQ(scheduledRestart(), work.filePath("opt/korvel/1.2.0/korvel"));
  EXPECT_EQ(app.shell.exitCode, 0);
  EXPECT_TRUE(INSTALLING.load()) << "stays set until the process restarts";
}

TEST_F(SignedUpdates, FailedInstallsLeaveTheRunningVersionIntact) {
  // The second key needs a folder of its own because the secret key has a fixed file name,
  // `update.key`, inside the folder given.
  QTemporaryDir otherKeyDir;
  test::SigningKey otherKey(otherKeyDir.path());
  struct Case {
    const char* what;
    std::function<void()> publishIt;
    QString error;
  };
  // Publishing is held in lambdas so that each case sets up the server just before its own
  // install; run up front, they would overwrite one another's manifest.
  const Case cases[] = {
      {"signed with another key", [&] { publish("1.2.0", true, &otherKey); },
       "Update installation failed: The update was signed with another key"},
      {"bundle changed after signing",
       [&] {
         publish("1.2.0");
         const QString name = QStringLiteral("korvel-1.2.0-%1.tar.gz").arg(updateTarget());
         QByteArray bytes = readAll(work.filePath("dist/" + name));
         // Flips one bit in the middle of the archive. The length stays the same, so the damage
         // shows only when the content is verified.
         bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x40);
         server.serve(name, bytes);
       },
       "Update installation failed: Signature verification failed"},
      {"older signed bundle offered as newer",
       [&] {
         publish("1.0.0");
         // Only the version claimed by the manifest changes. URL and signature still belong to the
         // 1.0.0 bundle, so the key matches and the signed version has to expose the mismatch.
         server.manifest.replace("\"version\": \"1.0.0\"", "\"version\": \"1.2.0\"");
       },
       "Update installation failed: The update is signed as version 1.0.0, not 1.2.0"},
      {"bundle signed for another platform", [&] { publish("1.2.0", true, nullptr, "linux-sparc"); },
       QStringLiteral("Update installation failed: The update is signed for linux-sparc, not %1").arg(updateTarget())},
      {"signed archive without the program", [&] { publish("1.2.0", false); },
       "Update installation failed: The update archive does not contain korvel"},
      {"bundle missing on the server",
       [&] {
         publish("1.2.0");
         server.manifest.replace("/files/", "/gone/");
       },
       "Update installation failed: Download request failed with status: 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the previous case's bundle, so a case cannot be answered with bytes left from an
    // earlier one.
    server.files.clear();
    c.publishIt();
    auto r = install("1.2.0");
    ASSERT_FALSE(r.ok());
    // Compares only the start, which leaves room for a message that continues with more detail.
    EXPECT_TRUE(r.error().startsWith(c.error)) << r.error().toStdString();
    EXPECT_EQ(appVersion(), "1.1.2");
    // Also rules out a leftover staging folder and a "current" link created too early.
    EXPECT_EQ(entriesBeside(), std::vector<QString>{"1.1.2"});
    EXPECT_FALSE(INSTALLING.load());
    EXPECT_FALSE(app.shell.exitCode.has_value());
  }
}

TEST_F(SignedUpdates, ADownloadOverTheLimitIsCutOff) {
  publish("1.2.0");
  UpdaterSettings small = settings;
  // The manifest alone is longer than 64 bytes and is still read, so this limit applies to the
  // bundle download.
  small.maxDownloadBytes = 64;
  setUpdater(small);
  auto r = install("1.2.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Update installation failed: The download is larger than the 64-byte limit");
  EXPECT_EQ(appVersion(), "1.1.2");
  EXPECT_FALSE(INSTALLING.load());
}

TEST_F(SignedUpdates, RefusesAReleaseOtherThanTheOneTheUserSaw) {
  publish("1.2.1");
  const int before = server.requests.load();
  // Install fetches the manifest again instead of relying on an earlier check. The offered 1.2.1
  // differs from the expected 1.2.0, so it stops before the bundle: one request, not two.
  EXPECT_EQ(install("1.2.0").error(), "The available release changed. Check for updates again.");
  EXPECT_EQ(server.requests.load(), before + 1) << "only the manifest was fetched";
  EXPECT_FALSE(INSTALLING.load());

  server.manifest = R"({"version":"1.1.2","url":"https://127.0.0.1/x","signature":"s"})";
  // With nothing newer than the running 1.1.2 on offer, the reply is this message and not the one
  // about a changed release, although 1.1.2 differs from the expected 1.2.0 too.
  EXPECT_EQ(install("1.2.0").error(), "No update is available.");
  EXPECT_EQ(appVersion(), "1.1.2");
}

TEST_F(SignedUpdates, GuardsRejectBeforeAnyNetworkAccessAndClearTheFlag) {
  publish("1.2.0");
  const int before = server.requests.load();
  CAPTURE_ACTIVE = true;
  EXPECT_EQ(install("1.2.0").error(), "Stop listening and finish your answer before updating.");
  EXPECT_FALSE(INSTALLING.load());
  CAPTURE_ACTIVE = false;

  // One entry in the map of running answers blocks an install just as active capture does.
  app.state.running_answers.with([](auto& m) { m["answer-1"] = std::make_shared<AbortHandle>(); });
  EXPECT_EQ(install("1.2.0").error(), "Stop listening and finish your answer before updating.");
  EXPECT_FALSE(INSTALLING.load());
  EXPECT_EQ(server.requests.load(), before);

  // Once the answer is done, a later call proceeds.
  app.state.running_answers.with([](auto& m) { m.clear(); });
  // Succeeds only if both refusals cleared INSTALLING; a flag left set would end this call with
  // "An update is already running."
  EXPECT_TRUE(install("1.2.0").ok());
  EXPECT_EQ(appVersion("1.2.0"), "1.2.0");
}

TEST_F(SignedUpdates, TwoInstallsAtOnceRunOnlyOne) {
  publish("1.2.0");
  std::vector<CommandResult> settled;
  for (int i = 0; i < 2; ++i) {
    table.dispatch(app.ctx, "install_signed_update", {{"expectedVersion", "1.2.0"}}, {},
                   [&](CommandResult r) { settled.push_back(std::move(r)); });
  }
  // Results are stored in the order they finish, not the order they were dispatched. The refusal
  // needs no download, so it comes first and the real install second.
  ASSERT_TRUE(test::waitUntil([&] { return settled.size() == 2; }, 30000));
  ASSERT_FALSE(settled[0].ok());
  EXPECT_EQ(settled[0].error(), "An update is already running.");
  EXPECT_TRUE(settled[1].ok()) << settled[1].error().toStdString();
  EXPECT_EQ(appVersion("1.2.0"), "1.2.0");
}
