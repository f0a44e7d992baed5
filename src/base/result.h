#pragma once
// A value or one error: a human-readable text (the one shape that reaches the page) and a kind,
// so code decides on what happened rather than on the wording.
#include <QString>
#include <optional>
#include <utility>
#include <variant>

namespace korvel {

// Only the cases some caller acts on; everything else is Other.
enum class ErrorKind {
  Other,
  RateLimit,      // the AI service's usage limit or quota
  AccessRefused,  // not signed in, a refused key or token, a system permission turned off
  Offline,        // the service could not be reached
  TimedOut,       // a peer that took too long to answer
  Stopped,        // stopped by the user (a cancelled answer)
};

// The page's name for a kind; empty for Other (the page then has only the text).
inline QString errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::RateLimit: return QStringLiteral("rate-limit");
    case ErrorKind::AccessRefused: return QStringLiteral("access-refused");
    case ErrorKind::Offline: return QStringLiteral("offline");
    case ErrorKind::TimedOut: return QStringLiteral("timed-out");
    case ErrorKind::Stopped: return QStringLiteral("stopped");
    case ErrorKind::Other: break;
  }
  return {};
}

struct Error {
  QString message;
  ErrorKind kind = ErrorKind::Other;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : data_(std::move(error)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(data_); }
  const T& value() const { return std::get<T>(data_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  const QString& error() const { return std::get<Error>(data_).message; }
  ErrorKind errorKind() const { return std::get<Error>(data_).kind; }
  // The whole error, to pass on with its kind: `return r.failure();`.
  const Error& failure() const { return std::get<Error>(data_); }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const QString& error() const { return error_->message; }
  ErrorKind errorKind() const { return error_->kind; }
  const Error& failure() const { return *error_; }

 private:
  std::optional<Error> error_;
};

inline Error fail(QString message, ErrorKind kind = ErrorKind::Other) { return Error{std::move(message), kind}; }

}  // namespace korvel
