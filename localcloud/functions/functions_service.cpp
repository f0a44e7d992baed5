/*
 * Serves the callable functions over one POST prefix route: mount() takes the name from the path,
 * authenticates the caller, unwraps "data" and passes both to a handler, whose Reply is turned
 * into HTTP by sendReply(). Handlers work on documents below users/{uid}, so the uid from the
 * token decides whose data is touched. An active session is recorded twice, as isActive in the
 * session and as activeSessionId in the account record. startSession() and endSession() write the
 * session first and the account record second, and getActiveSession() reports a session only when
 * both agree. generateMeetingNotes() is a coroutine that may wait for a model, so its reply is
 * sent later than the others.
 */
#include "functions_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

#include "identity/accounts.h"
#include "firestore/values.h"
#include "server/local_cloud.h"

namespace localcloud {

using firestore::Document;
using firestore::fromFields;
using firestore::integerValue;
using firestore::timestampValue;
using firestore::toValue;

namespace {

// Counted in QString's UTF-16 units. The end of the transcript is kept, so one of 70000 units
// loses its first 10000.
constexpr qsizetype kMaxTranscriptCharsForModel = 60000;
constexpr char kNotesInstruction[] =
    "You write meeting notes in Markdown from a transcript: a one-line summary, then sections "
    "\"Key points\", \"Decisions\" and \"Action items\" as bullet lists. Use only what the transcript says.";

CallableError invalidArgument(const QString& message) { return {"INVALID_ARGUMENT", message}; }
CallableError internalError(const QString& message) { return {"INTERNAL", message}; }

// Several names share a code, so a client that must tell them apart reads the status name in the
// body. Names not listed here, INTERNAL among them, become 500.
int httpStatusFor(const QByteArray& status) {
  if (status == "INVALID_ARGUMENT" || status == "FAILED_PRECONDITION" || status == "OUT_OF_RANGE") return 400;
  if (status == "UNAUTHENTICATED") return 401;
  if (status == "PERMISSION_DENIED") return 403;
  if (status == "NOT_FOUND") return 404;
  if (status == "ALREADY_EXISTS" || status == "ABORTED") return 409;
  if (status == "RESOURCE_EXHAUSTED") return 429;
  if (status == "UNAVAILABLE") return 503;
  return 500;
}

// The variant's type decides the envelope: a CallableError becomes {"error": …} with the mapped
// code, a JSON value becomes {"result": …} with 200.
void sendReply(HttpResponder& responder, const std::variant<QJsonValue, CallableError>& reply) {
  if (const auto* error = std::get_if<CallableError>(&reply)) {
    responder.respondJson(httpStatusFor(error->status),
                          QJsonObject{{"error", QJsonObject{{"status", QString::fromLatin1(error->status)},
                                                            {"message", error->message}}}});
    return;
  }
  responder.respondJson(200, QJsonObject{{"result", std::get<QJsonValue>(reply)}});
}

// An id the caller names in a path: one non-empty segment.
std::optional<QString> idArgument(const QJsonObject& data, const char* key) {
  // A missing or non-string value reads as an empty string, so the same test rejects it. The slash
  // test keeps the id from reaching deeper documents: "a/segments/b" as a meetingId would
  // otherwise name a piece inside meeting "a".
  const QString id = data.value(QLatin1String(key)).toString();
  if (id.isEmpty() || id.size() > 200 || id.contains(QLatin1Char('/')) || id == QLatin1String(".") ||
      id == QLatin1String(".."))
    return std::nullopt;
  return id;
}

qint64 nowUs() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

QString sessionPath(const QString& uid, const QString& id) { return QStringLiteral("users/%1/sessions/%2").arg(uid, id); }

QJsonObject sessionReply(const Document& doc) { return fromFields(doc.fields); }

}  // namespace

// An empty return has two meanings. With error set, the store failed; with error untouched, the
// document does not exist. Callers therefore test error before the document, and since error is
// not cleared here, they return on a failure before they reuse the variable.
std::optional<Document> FunctionsService::read(const QString& path, std::optional<CallableError>& error) {
  auto doc = store_.get(path);
  if (!doc) {
    error = internalError(doc.error());
    return std::nullopt;
  }
  return *doc;
}

// Works by read, change and write back: the stored document is the starting point, so fields that
// are not named in the call are carried into the write.
std::optional<CallableError> FunctionsService::mergeUserRecord(const Identity& who, const QJsonObject& fields) {
  const QString path = QStringLiteral("users/") + who.uid;
  std::optional<CallableError> error;
  auto current = read(path, error);
  if (error) return error;
  const qint64 commitUs = store_.nextCommitMicros();
  // A new record gets the same commit time for its creation and its update.
  Document doc = current ? *current : Document{path, {}, commitUs, commitUs};
  if (!current) {
    // Same creation fields the page writes on first sign-in.
    doc.fields = firestore::toFields(QJsonObject{{"uid", who.uid},
                                                 {"email", who.email},
                                                 {"displayName", who.name.isEmpty() ? QStringLiteral("User") : who.name},
                                                 {"photoURL", who.picture},
                                                 {"activeSessionId", QJsonValue::Null}});
    doc.fields.insert("createdAt", timestampValue(commitUs));
    doc.fields.insert("updatedAt", timestampValue(commitUs));
  }
  // Runs after the creation fields are set, so the caller's values win: on a first startSession()
  // the null activeSessionId is replaced by the new id.
  for (auto it = fields.begin(); it != fields.end(); ++it) doc.fields.insert(it.key(), toValue(it.value()));
  doc.updateUs = commitUs;
  if (auto applied = store_.apply({doc}, {}); !applied) return internalError(applied.error());
  return std::nullopt;
}

// Follows activeSessionId from the account record to the session document. No record, no id, no
// such document and an ended session all give {"session": null}, which is a result and not an
// error.
FunctionsService::Reply FunctionsService::getActiveSession(const Identity& who) {
  std::optional<CallableError> error;
  const auto user = read(QStringLiteral("users/") + who.uid, error);
  if (error) return *error;
  // Fields are in REST encoding, so a null id is {"nullValue": …} without a "stringValue" key and
  // reads as an empty string, just like a missing field.
  const QString activeId = user ? user->fields.value("activeSessionId").toObject().value("stringValue").toString() : QString();
  if (activeId.isEmpty()) return QJsonValue(QJsonObject{{"session", QJsonValue::Null}});
  const auto session = read(sessionPath(who.uid, activeId), error);
  if (error) return *error;
  // The id can outlast the session, for instance when endSession() stored the ended session but
  // failed to update the account record. Such a leftover id counts as no session.
  if (!session || !session->fields.value("isActive").toObject().value("booleanValue").toBool())
    return QJsonValue(QJsonObject{{"session", QJsonValue::Null}});
  return QJsonValue(QJsonObject{{"session", sessionReply(*session)}});
}

FunctionsService::Reply FunctionsService::startSession(const Identity& who, const QJsonObject& data) {
  const Reply active = getActiveSession(who);
  if (std::holds_alternative<CallableError>(active)) return active;
  // "session" is an object only when getActiveSession() found an active one; otherwise it is null.
  // A leftover id of an ended session therefore does not block a new start.
  if (std::get<QJsonValue>(active).toObject().value("session").isObject())
    return CallableError{"FAILED_PRECONDITION", QStringLiteral("You already have an active session. Please end it first.")};

  const QJsonObject job = data.value("jobContext").toObject();
  const QString id = QStringLiteral("s-") + QString::fromLatin1(TokenVerifier::randomToken(15));
  // One commit time serves for the three timestamp fields and the document's own times, so they
  // agree to the microsecond.
  const qint64 commitUs = store_.nextCommitMicros();
  QJsonObject fields{{"id", toValue(id)},
                     {"userId", toValue(who.uid)},
                     {"startedAt", timestampValue(commitUs)},
                     {"createdAt", timestampValue(commitUs)},
                     {"updatedAt", timestampValue(commitUs)},
                     {"endedAt", toValue(QJsonValue::Null)},
                     {"pausedAt", toValue(QJsonValue::Null)},
                     {"isActive", toValue(true)},
                     {"status", toValue(QStringLiteral("active"))}};
  // Only these two keys are taken from the caller's jobContext, each cut to 200 characters. A
  // missing, non-string or empty value leaves the field out instead of storing an empty string.
  for (const char* key : {"interviewRole", "interviewCompany"}) {
    const QString value = job.value(QLatin1String(key)).toString().left(200);
    if (!value.isEmpty()) fields.insert(QLatin1String(key), toValue(value));
  }
  const Document session{sessionPath(who.uid, id), fields, commitUs, commitUs};
  // The session is stored before the account record names it, so the record does not point at a
  // session that failed to be written.
  if (auto applied = store_.apply({session}, {}); !applied) return internalError(applied.error());
  if (auto error = mergeUserRecord(who, QJsonObject{{"activeSessionId", id}})) return *error;
  return QJsonValue(QJsonObject{{"session", sessionReply(session)}});
}

// Can be repeated for the same session: a second call skips the write, leaves the first end time
// and duration as they are, and returns them again. It still clears the account record if that
// names the session, which completes a call that failed half way.
FunctionsService::Reply FunctionsService::endSession(const Identity& who, const QJsonObject& data) {
  const auto id = idArgument(data, "sessionId");
  if (!id) return invalidArgument(QStringLiteral("sessionId is required"));
  std::optional<CallableError> error;
  auto session = read(sessionPath(who.uid, *id), error);
  if (error) return *error;
  if (!session) return CallableError{"NOT_FOUND", QStringLiteral("Session not found.")};
  if (session->fields.value("isActive").toObject().value("booleanValue").toBool()) {
    const qint64 commitUs = store_.nextCommitMicros();
    const auto started = firestore::parseTimestamp(session->fields.value("startedAt").toObject().value("timestampValue").toString());
    // Whole seconds, rounded down: 90700000 microseconds give 90. A start later than the commit
    // time is clamped to 0, and a startedAt that is missing or cannot be parsed gives 0 too.
    const qint64 durationSeconds = started ? std::max<qint64>(0, (commitUs - firestore::toMicros(*started)) / 1000000) : 0;
    session->fields.insert("endedAt", timestampValue(commitUs));
    session->fields.insert("updatedAt", timestampValue(commitUs));
    session->fields.insert("isActive", toValue(false));
    session->fields.insert("status", toValue(QStringLiteral("ended")));
    session->fields.insert("durationSeconds", integerValue(durationSeconds));
    // "user" stands in for a missing or non-string reason; an empty string from the caller is kept
    // as it is.
    session->fields.insert("endReason", toValue(data.value("reason").toString(QStringLiteral("user")).left(50)));
    session->updateUs = commitUs;
    if (auto applied = store_.apply({*session}, {}); !applied) return internalError(applied.error());
  }
  // The account record stops naming it, whether or not it was still active.
  const auto user = read(QStringLiteral("users/") + who.uid, error);
  if (error) return *error;
  // Compared with this id first, so ending an older session does not detach a newer one that the
  // record names by now.
  if (user && user->fields.value("activeSessionId").toObject().value("stringValue").toString() == *id) {
    if (auto e = mergeUserRecord(who, QJsonObject{{"activeSessionId", QJsonValue::Null}})) return *e;
  }
  // Built from the document in memory, which holds either the values just written or those of an
  // earlier end, so both cases answer alike.
  const QJsonObject plain = fromFields(session->fields);
  return QJsonValue(QJsonObject{{"endedAt", plain.value("endedAt")},
                                {"durationSeconds", plain.value("durationSeconds")},
                                {"status", plain.value("status")}});
}

FunctionsService::Reply FunctionsService::createLiveToken(const Identity& who, const QJsonObject& data) {
  QString language = data.value("language").toString(QStringLiteral("auto"));
  // The default above covers only a missing or non-string value; an empty string passes through it
  // and needs this test.
  if (language.isEmpty()) language = QStringLiteral("auto");
  if (language.size() > 35) return invalidArgument(QStringLiteral("language is not a language code"));
  // The lease is created under the caller's uid, which releaseLiveToken() passes again when it
  // gives the lease back. An empty result is reported to the caller as too many open connections.
  const auto lease = cloud_.leases().create(who.uid, cloud_.settings().liveModel, language);
  if (!lease)
    return CallableError{"RESOURCE_EXHAUSTED", QStringLiteral("Too many live transcription connections are open.")};
  return QJsonValue(QJsonObject{
      {"token", QString::fromLatin1(lease->token)},
      {"model", lease->model},
      {"leaseId", lease->leaseId},
      {"expiresAt", QDateTime::fromMSecsSinceEpoch(lease->expiresAtMs, Qt::UTC).toString(Qt::ISODateWithMs)}});
}

FunctionsService::Reply FunctionsService::releaseLiveToken(const Identity& who, const QJsonObject& data) {
  const QString leaseId = data.value("leaseId").toString();
  if (leaseId.isEmpty()) return invalidArgument(QStringLiteral("leaseId is required"));
  // The outcome is passed on as a value, so a lease that was not released gives a normal reply
  // with false, not an error.
  return QJsonValue(QJsonObject{{"released", cloud_.leases().release(who.uid, leaseId)}});
}

// Builds the notes from the transcript alone. generateMeetingNotes() also comes here when a model
// is configured but the transcript is blank, which yields the heading and "The transcript is
// empty."
QString FunctionsService::offlineNotes(const QString& title, const QString& transcript) {
  QStringList lines;
  for (const QString& line : transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // Runs of whitespace shrink to one space, and lines of nothing else are dropped. A line over
    // 200 characters keeps 199 and an ellipsis, so it ends up exactly 200 long.
    const QString trimmed = line.simplified();
    if (!trimmed.isEmpty()) lines.append(trimmed.size() > 200 ? trimmed.left(199) + QChar(0x2026) : trimmed);
  }
  QString notes = QStringLiteral("## %1\n\n_Offline notes: no AI model is configured, so these notes quote the "
                                 "transcript instead of summarising it._\n\n")
                      .arg(title.isEmpty() ? QStringLiteral("Meeting notes") : title);
  if (lines.isEmpty()) return notes + QStringLiteral("The transcript is empty.\n");
  notes += QStringLiteral("### Transcript highlights\n");
  // Quotes at most the first 12 lines, while the totals below cover the whole transcript: 30 lines
  // give 12 bullets and "30 transcript lines".
  for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), 12); ++i) notes += QStringLiteral("- ") + lines[i] + QLatin1Char('\n');
  // Counted on the full transcript, not on the shortened lines, so cutting a long line does not
  // lower the number.
  const qsizetype words = transcript.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size();
  notes += QStringLiteral("\n%1 transcript lines, %2 words.\n").arg(lines.size()).arg(words);
  return notes;
}

// Takes its arguments by value because it can suspend at co_await: by then the route handler that
// called it has returned, and references to its locals would dangle.
QCoro::Task<FunctionsService::Reply> FunctionsService::generateMeetingNotes(Identity who, QJsonObject data) {
  const auto id = idArgument(data, "meetingId");
  if (!id) co_return invalidArgument(QStringLiteral("meetingId is required"));
  const QString meetingPath = QStringLiteral("users/%1/meetings/%2").arg(who.uid, *id);
  std::optional<CallableError> error;
  const auto meeting = read(meetingPath, error);
  if (error) co_return *error;
  if (!meeting) co_return CallableError{"NOT_FOUND", QStringLiteral("Meeting not found.")};

  // Pieces of each segment joined in order: by at, segment id, offset.
  auto pieces = store_.listCollection(meetingPath + QStringLiteral("/segments"));
  if (!pieces) co_return internalError(pieces.error());
  std::vector<QJsonObject> plain;
  for (const Document& piece : *pieces) plain.push_back(fromFields(piece.fields));
  // Missing numbers sort as 0 and missing ids as empty strings. Since "at" is compared before the
  // id, pieces of one segment end up side by side only when they carry the same "at"; the joining
  // loop below relies on that.
  std::sort(plain.begin(), plain.end(), [](const QJsonObject& a, const QJsonObject& b) {
    const double at = a.value("at").toDouble(), bt = b.value("at").toDouble();
    if (at != bt) return at < bt;
    const QString ai = a.value("id").toString(), bi = b.value("id").toString();
    if (ai != bi) return ai < bi;
    return a.value("offset").toInteger() < b.value("offset").toInteger();
  });
  QStringList segments;
  QString lastId;
  for (const QJsonObject& piece : plain) {
    const QString segmentId = piece.value("id").toString();
    // Neighbours with the same id are joined without a separator, so "Hel" and "lo" become
    // "Hello"; a new id starts a new line. The isEmpty() test is needed because lastId starts out
    // empty: a first piece without an id would match it, and last() must not be called on an empty
    // list.
    if (!segments.isEmpty() && segmentId == lastId) segments.last() += piece.value("text").toString();
    else segments.append(piece.value("text").toString());
    lastId = segmentId;
  }
  const QString transcript = segments.join(QLatin1Char('\n'));
  const QString title = meeting->fields.value("title").toObject().value("stringValue").toString();

  QString notes;
  // The model is used only if one is configured and the transcript has more than whitespace.
  if (const auto complete = cloud_.textCompletion(); complete && !transcript.trimmed().isEmpty()) {
    // Both values go into a single arg() call, which fills the places in one pass. With two
    // chained calls, a "%2" inside the title would be replaced by the transcript.
    const QString prompt = QStringLiteral("Meeting title: %1\n\nTranscript:\n%2").arg(title, transcript.right(kMaxTranscriptCharsForModel));
    // Other requests can run during this wait, so the meeting read above may be out of date
    // afterwards. If the model fails, the call ends here and the stored notes stay as they were;
    // there is no fallback to offlineNotes().
    const auto answer = co_await complete(QString::fromLatin1(kNotesInstruction), prompt);
    if (!answer) co_return CallableError{"UNAVAILABLE", QStringLiteral("The notes model failed: %1").arg(answer.error())};
    notes = *answer;
  } else {
    notes = offlineNotes(title, transcript);
  }

  // Re-read after the model's wait so the revision counts every change made meanwhile.
  auto latest = read(meetingPath, error);
  if (error) co_return *error;
  // The meeting may have been deleted during the wait; writing the notes anyway would store it
  // again.
  if (!latest) co_return CallableError{"NOT_FOUND", QStringLiteral("Meeting not found.")};
  const QJsonValue revisionValue = fromFields(latest->fields).value("notesRevision");
  // A missing or non-numeric revision counts as 0, so the first notes get 1 and a stored 4 becomes
  // 5.
  const qint64 revision = (revisionValue.isDouble() ? revisionValue.toInteger() : 0) + 1;
  latest->fields.insert("notes", toValue(notes));
  latest->fields.insert("notesRevision", integerValue(revision));
  // In a meeting this field is an integer of milliseconds, unlike the timestamp value that
  // sessions and account records hold under the same name.
  latest->fields.insert("updatedAt", integerValue(QDateTime::currentMSecsSinceEpoch()));
  latest->updateUs = store_.nextCommitMicros();
  if (auto applied = store_.apply({*latest}, {}); !applied) co_return internalError(applied.error());
  co_return QJsonValue(QJsonObject{{"notes", notes}, {"notesRevision", revision}});
}

FunctionsService::Reply FunctionsService::deleteMeeting(const Identity& who, const QJsonObject& data) {
  const auto id = idArgument(data, "meetingId");
  if (!id) return invalidArgument(QStringLiteral("meetingId is required"));
  // Removes everything under the path, so the id check above matters: an empty id or one with a
  // slash would aim this at a different tree. The meeting is not looked up first, so there is no
  // NOT_FOUND reply from here.
  auto removed = store_.removeTree(QStringLiteral("users/%1/meetings/%2").arg(who.uid, *id));
  if (!removed) return internalError(removed.error());
  return QJsonValue(QJsonObject{{"success", true}});
}

FunctionsService::Reply FunctionsService::deleteMyAccount(const Identity& who) {
  // Goes through the same deleteAccount() as the accounts:delete endpoint, so both ways of
  // deleting an account do the same work.
  if (auto removed = cloud_.deleteAccount(who.uid); !removed) return internalError(removed.error());
  return QJsonValue(QJsonObject{{"success", true}});
}

void FunctionsService::mount() {
  const QString prefix = QStringLiteral("/%1/%2/").arg(cloud_.settings().projectId, cloud_.settings().region);
  cloud_.server().addPrefixRoute("POST", prefix, [this, prefix](const HttpRequest& request,
                                                                std::shared_ptr<HttpResponder> responder) {
    // What follows the prefix must match a name exactly; a trailing slash or a further segment
    // gives NOT_FOUND.
    const QString name = request.path.mid(prefix.size());
    // Each name listed here needs its own branch in the chain below. The last branch tests no name
    // and runs deleteMyAccount() for whatever reaches it.
    static const QStringList known{"startSession",  "getActiveSession", "endSession",   "createLiveTranscriptionToken",
                                   "releaseLiveTranscriptionToken", "generateMeetingNotes", "deleteMeeting",
                                   "deleteMyAccount"};
    if (!known.contains(name)) return sendReply(*responder, CallableError{"NOT_FOUND", QStringLiteral("No function named %1").arg(name)});
    // Sign-in is checked before the body is parsed, so a caller without a valid token gets 401
    // whatever the body holds.
    if (request.bearerToken().isEmpty())
      return sendReply(*responder, CallableError{"UNAUTHENTICATED", QStringLiteral("Sign in first.")});
    auto who = cloud_.authenticate(request);
    if (!who) return sendReply(*responder, CallableError{"UNAUTHENTICATED", who.error()});
    QJsonParseError parseError;
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !body.isObject())
      return sendReply(*responder, invalidArgument(QStringLiteral("The request body must be {\"data\": …}")));
    const QJsonValue dataValue = body.object().value("data");
    // A missing or null "data" is accepted and becomes an empty object, since some functions take
    // no arguments. Arrays, strings, numbers and booleans are refused.
    if (!dataValue.isObject() && !dataValue.isNull() && !dataValue.isUndefined())
      return sendReply(*responder, invalidArgument(QStringLiteral("data must be an object")));
    const QJsonObject data = dataValue.toObject();

    if (name == QLatin1String("generateMeetingNotes")) {
      // The lambda shares ownership of the responder, which keeps it alive until the notes are
      // ready. With cloud_ as the context object, the callback is dropped if cloud_ is destroyed
      // first.
      QCoro::connect(generateMeetingNotes(*who, data), &cloud_,
                     [responder](const Reply& reply) { sendReply(*responder, reply); });
      return;
    }
    Reply reply = name == QLatin1String("startSession")                    ? startSession(*who, data)
                  : name == QLatin1String("getActiveSession")              ? getActiveSession(*who)
                  : name == QLatin1String("endSession")                    ? endSession(*who, data)
                  : name == QLatin1String("createLiveTranscriptionToken")  ? createLiveToken(*who, data)
                  : name == QLatin1String("releaseLiveTranscriptionToken") ? releaseLiveToken(*who, data)
                  : name == QLatin1String("deleteMeeting")                 ? deleteMeeting(*who, data)
                                                                           : deleteMyAccount(*who);
    sendReply(*responder, reply);
  });
}

}  // namespace localcloud
