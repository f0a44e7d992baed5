#pragma once
// The shell's JSON key-value store: one JSON object per file in the app data folder,
// written atomically. Opened files are cached, so every caller sees the same values.
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "base/result.h"

namespace korvel {

class StoreFile {
 public:
  StoreFile(QString path, QJsonObject values) : path_(std::move(path)), values_(std::move(values)) {}

  QJsonValue get(const QString& key) const;
  void set(const QString& key, const QJsonValue& value);
  void remove(const QString& key);
  QJsonObject snapshot() const;
  // Writes the whole object to disk atomically; error text on failure.
  Result<void> save();
  const QString& path() const { return path_; }

 private:
  QString path_;
  mutable QMutex mutex_;
  QJsonObject values_;
};

class KeyValueStore {
 public:
  // Reports a file that did not parse (already moved aside) so start-up can log it.
  using RecoveryReporter = std::function<void(const QString& file, const QString& error, const QString& keptAs)>;

  explicit KeyValueStore(QString directory, RecoveryReporter reporter = {});

  // Opens (or returns the cached) store file `name`. A missing file is an empty store.
  // A file that cannot be parsed is kept aside as "<name>.corrupt-<ms>", reported, and
  // replaced by an empty store, so nothing is lost and start-up goes on with defaults.
  // Fails only when the file exists but cannot be read.
  Result<std::shared_ptr<StoreFile>> open(const QString& name);

  const QString& directory() const { return directory_; }

 private:
  QString directory_;
  RecoveryReporter reporter_;
  QMutex mutex_;
  std::map<QString, std::shared_ptr<StoreFile>> files_;
};

}  // namespace korvel
