#pragma once
// The callable functions: sessions, live-transcription leases, meeting notes and deletions.
// Served at /{project}/{region}/{name}; body {"data": …}, reply {"result": …}.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

#include "firestore/document_store.h"

namespace localcloud {

class LocalCloud;
class Accounts;
class HttpResponder;
struct Identity;

// A callable's failure: Google status name (INVALID_ARGUMENT, NOT_FOUND, …) and message.
struct CallableError {
  QByteArray status;
  QString message;
};

class FunctionsService {
 public:
  FunctionsService(LocalCloud& cloud, firestore::DocumentStore& store, Accounts& accounts)
      : cloud_(cloud), store_(store), accounts_(accounts) {}
  void mount();

  // Text used for meeting notes when no model is configured.
  static QString offlineNotes(const QString& title, const QString& transcript);

 private:
  using Reply = std::variant<QJsonValue, CallableError>;

  Reply startSession(const Identity& who, const QJsonObject& data);
  Reply getActiveSession(const Identity& who);
  Reply endSession(const Identity& who, const QJsonObject& data);
  Reply createLiveToken(const Identity& who, const QJsonObject& data);
  Reply releaseLiveToken(const Identity& who, const QJsonObject& data);
  QCoro::Task<Reply> generateMeetingNotes(Identity who, QJsonObject data);
  Reply deleteMeeting(const Identity& who, const QJsonObject& data);
  Reply deleteMyAccount(const Identity& who);

  // Merges fields (plain JSON) into users/{uid}, creating the account record when missing.
  std::optional<CallableError> mergeUserRecord(const Identity& who, const QJsonObject& fields);
  std::optional<firestore::Document> read(const QString& path, std::optional<CallableError>& error);

  LocalCloud& cloud_;
  firestore::DocumentStore& store_;
  Accounts& accounts_;
};

}  // namespace localcloud
