#pragma once
// A few large things (image buffers, encoder scratch) kept between screenshots: fresh pages
// cost more in page faults than the work done in them. Any thread may take and give.
#include <cstddef>
#include <mutex>
#include <vector>

namespace korvel {

template <typename T, std::size_t Keep = 2>
class ReusePool {
 public:
  // A kept one, or T{} when none is left.
  T take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return T{};
    T t = std::move(kept_.back());
    kept_.pop_back();
    return t;
  }
  void give(T t) {
    std::lock_guard lock(mutex_);
    if (kept_.size() < Keep) kept_.push_back(std::move(t));
  }
  void clear() {
    std::vector<T> dropped;  // freed after the lock is released
    std::lock_guard lock(mutex_);
    dropped.swap(kept_);
  }

 private:
  std::mutex mutex_;
  std::vector<T> kept_;
};

}  // namespace korvel
