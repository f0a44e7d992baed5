#pragma once
// A value or one human-readable error text: the single error shape that reaches the page.
#include <QString>
#include <optional>
#include <utility>
#include <variant>

namespace korvel {

struct Error {
  QString message;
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

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)) {}  // NOLINT
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const QString& error() const { return *error_; }

 private:
  std::optional<QString> error_;
};

inline Error fail(QString message) { return Error{std::move(message)}; }

}  // namespace korvel
