// A value whose listeners hear each change: the UI's state holders (flags of a window's state,
// counters shared between pages). Setting the value it already has tells nobody. Listeners are
// called in the order they subscribed, over a copy of the list: one that subscribes during a
// change hears from the next change, one whose subscription goes during a change is not called
// after that. GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vantor::ui {

// Ends its listener when dropped.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept {
    cancel();
    alive_ = std::move(other.alive_);
    return *this;
  }
  ~Subscription() { cancel(); }
  void cancel() {
    if (alive_) *alive_ = false;
    alive_.reset();
  }

 private:
  std::shared_ptr<bool> alive_;
};

template <class T>
class Observable {
 public:
  using Listener = std::function<void(const T&)>;

  Observable() = default;
  explicit Observable(T value) : value_(std::move(value)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& value() const { return value_; }
  const T& operator()() const { return value_; }
  // False (and nobody hears) when the value was already `value`.
  bool set(T value) {
    if (value_ == value) return false;
    value_ = std::move(value);
    notify();
    return true;
  }
  // For a value changed in place (an object behind a pointer): tells every listener.
  void touch() { notify(); }
  [[nodiscard]] Subscription listen(Listener listener) {
    auto alive = std::make_shared<bool>(true);
    listeners_.push_back({alive, std::move(listener)});
    return Subscription(std::move(alive));
  }

 private:
  struct Entry {
    std::shared_ptr<bool> alive;
    Listener listener;
  };
  void notify() {
    std::erase_if(listeners_, [](const Entry& entry) { return !*entry.alive; });
    std::vector<Entry> listeners = listeners_;
    const T current = value_;
    for (const Entry& entry : listeners) {
      if (*entry.alive) entry.listener(current);
    }
  }

  T value_{};
  std::vector<Entry> listeners_;
};

}  // namespace vantor::ui
