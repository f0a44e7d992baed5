/*
 * Checks installBundle for its two kinds of target: a single AppImage file, and an application
 * folder named after its version that is updated from an archive. Each test builds the target in a
 * temporary folder, calls the installer and then looks at the disk as well as the error, because a
 * refused update must leave everything as it was. Many bundles are only a few header bytes, enough
 * to get past or fail the early checks.
 */
#include "update/bundle_installer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace korvel;

namespace {

// Builds the smallest content taken for an AppImage: eight ELF bytes, the "AI" mark at offset 8,
// zeros up to 16, then the payload. Lengths are given because the literals hold zero bytes or sit
// next to them, and "\x7f" is a separate literal because the E of ELF would otherwise be read as
// another hex digit.
QByteArray appImage(const QByteArray& payload) {
  QByteArray bytes("\x7f" "ELF\x02\x01\x01\x00", 8);
  bytes += QByteArray("AI\x02", 3) + QByteArray(5, '\0') + payload;
  return bytes;
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// alike.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(BundleInstaller, ReplacesAnAppImageInOneStepAndOnlyWithAnAppImage) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath("Korvel.AppImage");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(appImage("old"));
  }
  // A tarball is not an AppImage: refused, the running file untouched.
  auto refused = installBundle(QByteArray("\x1f\x8b\x08\x00", 4) + "rest", path, path, "1.2.0");
  EXPECT_EQ(refused.error(), "The update bundle is not an AppImage");
  EXPECT_EQ(read(path), appImage("old"));

  const auto installed = installBundle(appImage("new"), path, path, "1.2.0");
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ(*installed, path);
  EXPECT_EQ(read(path), appImage("new"));
  // The old file was written without an execute bit, so the installer has to set it.
  EXPECT_TRUE(QFileInfo(path).isExecutable());
  // Hidden files are listed too, so a temporary file left beside the program would show up.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Korvel.AppImage"});
}

TEST(BundleInstaller, RefusesWhatIsNotAnApplicationArchiveForAFolder) {
  QTemporaryDir dir;
  const QString app = QDir(dir.path()).filePath("korvel/1.1.2");
  ASSERT_TRUE(QDir().mkpath(app));
  struct Case {
    QByteArray bundle;
    QString executable;
    const char* error;
  };
  // The last bundle is a bare header that could not be unpacked either, yet the expected error is
  // about the program's place: that check has to come before unpacking.
  const Case cases[] = {
      {appImage("x"), app + "/korvel", "The update bundle is not an application archive"},
      {QByteArray("\x1f\x8b", 2) + "not really gzip", app + "/korvel", "The update archive could not be unpacked"},
      {QByteArray("\x1f\x8b\x08\x00", 4), dir.path() + "/elsewhere/korvel", "The program is not inside the application folder"},
  };
  for (const auto& c : cases) {
    auto r = installBundle(c.bundle, app, c.executable, "1.2.0");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().startsWith(c.error)) << r.error().toStdString();
  }
  // The parent folder must still hold just the old version, with no half-unpacked folder next to
  // it.
  EXPECT_EQ(QDir(dir.path() + "/korvel").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"1.1.2"});
  auto missing = installBundle(appImage("x"), QDir(dir.path()).filePath("gone"), "x", "1.2.0");
  EXPECT_TRUE(missing.error().startsWith("The application is not at")) << missing.error().toStdString();
}

// A program in a folder it shares with others (~/.local/bin, /usr/bin, a build tree) is never
// updated in place: swapping that folder would delete its neighbours.
TEST(BundleInstaller, RefusesAFolderThatIsNotTheVersionsOwn) {
  QTemporaryDir dir;
  // Unlike "1.1.2" above, none of these names is a plain version; even "korvel-1.1.2" is refused,
  // although it contains one.
  for (const char* shared : {"bin", "local", "korvel", "korvel-1.1.2"}) {
    const QString app = QDir(dir.path()).filePath(shared);
    ASSERT_TRUE(QDir().mkpath(app));
    QFile neighbour(app + "/other-tool");
    ASSERT_TRUE(neighbour.open(QIODevice::WriteOnly));
    neighbour.close();
    auto r = installBundle(QByteArray("\x1f\x8b\x08\x00", 4), app, app + "/korvel", "1.2.0");
    ASSERT_FALSE(r.ok()) << shared;
    EXPECT_TRUE(r.error().startsWith("Korvel updates itself only inside its own versioned folder")) << r.error().toStdString();
    EXPECT_TRUE(QFile::exists(app + "/other-tool")) << shared;
  }
  // entryList sorts by name, so the expected list is alphabetical and not in the order of
  // creation.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"bin", "korvel", "korvel-1.1.2", "local"}));
}
