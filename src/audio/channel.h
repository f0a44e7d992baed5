#pragma once
// Message passing for the capture engine: a bounded queue whose senders block when full,
// and one-shot reply slots whose receiver learns when the sender gave up without answering.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace korvel::audio {

template <typename T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

  // Blocks while full; false when the channel is closed (the message is dropped).
  bool send(T message) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(message));
    notEmpty_.notify_one();
    return true;
  }

  // Blocks until a message arrives; nullopt once closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T message = std::move(queue_.front());
    queue_.pop_front();
    notFull_.notify_one();
    return message;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> queue_;
  bool closed_ = false;
};

enum class ReplyOutcome { Value, Disconnected, TimedOut };

template <typename T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool senderGone = false;
    bool receiverGone = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    ~Sender() { release(); }
    // False when the receiver has already given up.
    bool send(T value) {
      if (!state_) return false;
      std::lock_guard lock(state_->mutex);
      if (state_->receiverGone || state_->value) return false;
      state_->value = std::move(value);
      state_->ready.notify_all();
      return true;
    }

   private:
    void release() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->senderGone = true;
      state_->ready.notify_all();
    }
    std::shared_ptr<State> state_;
  };

  using Outcome = ReplyOutcome;

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiverGone = true;
    }
    // Waits with no deadline; nullopt when the sender went away without answering.
    std::optional<T> receive() {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return state_->value || state_->senderGone; });
      return take();
    }
    std::pair<Outcome, std::optional<T>> receiveFor(std::chrono::milliseconds timeout) {
      std::unique_lock lock(state_->mutex);
      if (!state_->ready.wait_for(lock, timeout, [&] { return state_->value || state_->senderGone; })) {
        state_->receiverGone = true;  // a late answer is dropped
        return {Outcome::TimedOut, std::nullopt};
      }
      auto v = take();
      return {v ? Outcome::Value : Outcome::Disconnected, std::move(v)};
    }

   private:
    std::optional<T> take() {
      std::optional<T> v = std::move(state_->value);
      state_->value.reset();
      return v;
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace korvel::audio
