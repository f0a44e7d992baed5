/*
 * Keeps JSON objects in memory and writes them to disk on request. KeyValueStore hands out one
 * shared StoreFile per name; callers change its values and then call save(), without which changes
 * stay in memory. Each StoreFile locks its own values, while the store's mutex guards the cache.
 */
#include "base/key_value_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace korvel {

// A missing key gives an Undefined value, distinct from a stored null.
QJsonValue StoreFile::get(const QString& key) const {
  QMutexLocker lock(&mutex_);
  return values_.value(key);
}

void StoreFile::set(const QString& key, const QJsonValue& value) {
  QMutexLocker lock(&mutex_);
  values_.insert(key, value);
}

void StoreFile::remove(const QString& key) {
  QMutexLocker lock(&mutex_);
  values_.remove(key);
}

QJsonObject StoreFile::snapshot() const {
  QMutexLocker lock(&mutex_);
  return values_;
}

Result<void> StoreFile::save() {
  // The snapshot releases the lock before any disk work, so get and set do not wait for the disk.
  // Changes made after it need another save.
  const QByteArray bytes = QJsonDocument(snapshot()).toJson(QJsonDocument::Indented);
  QDir().mkpath(QFileInfo(path_).absolutePath());
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return fail(QStringLiteral("Failed to write %1: %2").arg(path_, file.errorString()));
  // QSaveFile would keep the old file's mode, which may be open to others.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  // The data goes to a temporary file that commit() renames into place; leaving before that keeps
  // the old file.
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    return fail(QStringLiteral("Failed to write %1: %2").arg(path_, file.errorString()));
  }
  return {};
}

KeyValueStore::KeyValueStore(QString directory, RecoveryReporter reporter)
    : directory_(std::move(directory)), reporter_(std::move(reporter)) {}

Result<std::shared_ptr<StoreFile>> KeyValueStore::open(const QString& name) {
  // Held to the end, so two threads opening the same name cannot build separate copies whose saves
  // overwrite each other.
  QMutexLocker lock(&mutex_);
  if (auto it = files_.find(name); it != files_.end()) return it->second;

  const QString path = QDir(directory_).filePath(name);
  QJsonObject values;
  QFile file(path);
  if (file.exists()) {
    if (!file.open(QIODevice::ReadOnly)) {
      return fail(QStringLiteral("Failed to read %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
      const QString error = parseError.error != QJsonParseError::NoError
                                ? QStringLiteral("%1 is not valid JSON: %2 at offset %3")
                                      .arg(name, parseError.errorString())
                                      .arg(parseError.offset)
                                : QStringLiteral("%1 does not hold a JSON object").arg(name);
      const QString keptAs = path + QStringLiteral(".corrupt-%1").arg(QDateTime::currentMSecsSinceEpoch());
      const bool moved = QFile::rename(path, keptAs);
      // The reporter runs under the store's mutex, so it must not call open(). An empty last
      // argument tells it the file could not be moved.
      if (reporter_) reporter_(name, error, moved ? keptAs : QString());
    } else {
      values = doc.object();
    }
  }
  auto store = std::make_shared<StoreFile>(path, std::move(values));
  files_.emplace(name, store);
  return store;
}

}  // namespace korvel
