#pragma once
// The one shared backend record. Each field has its own lock or is atomic; a lock guards
// only the copy, replacement or removal of its value, never a wait, and no operation
// holds two of these locks at once.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "base/abort_handle.h"

namespace korvel {


template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    QMutexLocker lock(&mutex_);
    return value_;
  }
  void set(T value) {
    QMutexLocker lock(&mutex_);
    value_ = std::move(value);
  }
  // Runs fn(T&) under the lock; fn must not wait.
  template <typename Fn>
  auto with(Fn&& fn) {
    QMutexLocker lock(&mutex_);
    return fn(value_);
  }

 private:
  mutable QMutex mutex_;
  T value_{};
};

struct AppState {
  static constexpr std::size_t kMaxRunningAnswers = 3;

  Guarded<std::map<QString, std::shared_ptr<AbortHandle>>> running_answers;
  Guarded<std::optional<std::chrono::steady_clock::time_point>> last_permission_prompt;
  Guarded<std::optional<QString>> auth_token;
  Guarded<std::optional<QString>> user_context;
  std::atomic<std::uint64_t> resize_generation{0};
  Guarded<QStringList> screenshot_queue;
  std::atomic<bool> click_through{false};
  std::atomic<bool> analyze_in_flight{false};
};

}  // namespace korvel
