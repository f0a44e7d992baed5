/*
 * Exercises KeyValueStore on real files in temporary directories. A test opens a named file, edits
 * the returned in-memory object with set, and calls save to put it on disk. Of the starting states
 * tried here, only an unreadable file makes open fail; a missing or malformed one gives an empty
 * object that can be used at once.
 */
#include "base/key_value_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace korvel;

namespace {
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // ASSERT_TRUE returns from the enclosing function without a value, so this helper has to stay
  // void.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}
}  // namespace

TEST(KeyValueStore, MissingFileIsAnEmptyStoreAndSavesRoundTrip) {
  QTemporaryDir dir;
  KeyValueStore store(dir.path());
  auto file = store.open(QStringLiteral("window-state.json"));
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE((*file)->get(QStringLiteral("opacity")).isUndefined());
  (*file)->set(QStringLiteral("opacity"), 0.5);
  ASSERT_TRUE((*file)->save().ok());

  // A fresh store on the same directory has to find 0.5 in the file that save wrote.
  KeyValueStore reopened(dir.path());
  auto again = reopened.open(QStringLiteral("window-state.json"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->get(QStringLiteral("opacity")).toDouble(), 0.5);
  // The same name opened twice is the same cached object.
  EXPECT_EQ(store.open(QStringLiteral("window-state.json")).value(), file.value());
}

TEST(KeyValueStore, MalformedFileIsKeptAsideReportedAndReplacedByDefaults) {
  // The first input is not JSON at all; the second is valid JSON whose root is an array, which is
  // refused too because a store needs an object.
  for (const QByteArray& bad : {QByteArray("{not json"), QByteArray("[1,2]")}) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("window-state.json"));
    writeFile(path, bad);
    QString reportedError, keptAs;
    KeyValueStore store(dir.path(), [&](const QString&, const QString& error, const QString& kept) {
      reportedError = error;
      keptAs = kept;
    });
    auto file = store.open(QStringLiteral("window-state.json"));
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE((*file)->snapshot().isEmpty());
    EXPECT_FALSE(reportedError.isEmpty());
    ASSERT_FALSE(keptAs.isEmpty());
    QFile kept(keptAs);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bad) << "the malformed file must be kept unchanged";
    // The bad file is moved rather than copied: nothing stays at the old path until a later save.
    EXPECT_FALSE(QFile::exists(path));
  }
}

TEST(KeyValueStore, UnreadableFileIsAnError) {
  QTemporaryDir dir;
  // A directory where the file should be cannot be read as a file.
  QDir(dir.path()).mkdir(QStringLiteral("shortcuts.json"));
  KeyValueStore store(dir.path());
  auto file = store.open(QStringLiteral("shortcuts.json"));
  EXPECT_FALSE(file.ok());
}

TEST(KeyValueStore, SavedFilesAreReadableByTheUserOnly) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath(QStringLiteral("shortcuts.json"));
  // The second pass starts from a file that group and others can read, so save must also narrow
  // permissions that already exist.
  for (const bool existedOpen : {false, true}) {
    QFile::remove(path);
    if (existedOpen) {
      writeFile(path, "{}");
      QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    KeyValueStore store(dir.path());
    auto file = store.open(QStringLiteral("shortcuts.json"));
    ASSERT_TRUE(file.ok());
    (*file)->set(QStringLiteral("show"), QStringLiteral("Ctrl+B"));
    ASSERT_TRUE((*file)->save().ok());
    // Owner, group and other bits (the "user" bits say what this process may do).
    EXPECT_EQ(QFile::permissions(path) & 0xF0FF, QFile::ReadOwner | QFile::WriteOwner)
        << (existedOpen ? "over a file others could read" : "new file");
  }
}
