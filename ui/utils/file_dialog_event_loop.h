// The queue of a file transfer session's overwrite questions. The core sends one
// "override_file_confirm" per existing file; the loop puts them to the user one at a time, in
// arrival order, and carries an answer given "for all conflicts" over to the following questions
// of the same conflict batch. A drain runs on the window's clock: every 100 ms the loop looks at
// its queue, and while it answers events it does not tick, so at most one question is open.
// QtCore only; GUI thread.
#pragma once

#include <QDebug>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

class JobController;

// One queued event: what it is and what it carries.
template <class T, class V>
class BaseEvent {
 public:
  using Callback = std::function<QCoro::Task<>(const V& data)>;
  BaseEvent(T type, V data) : type(std::move(type)), data(std::move(data)) {}
  virtual ~BaseEvent() = default;

  // The function that answers an event of `type`, or none.
  virtual Callback findCallback(const T& type) const = 0;
  QCoro::Task<> consume() {
    Callback callback = findCallback(type);
    if (!callback) co_return;
    co_await callback(data);
  }

  T type;
  V data;
};

// A first-in first-out queue drained on the window's clock. `Event` derives from a `BaseEvent`.
template <class Event>
class BaseEventLoop {
 public:
  static constexpr std::chrono::milliseconds kTick{100};

  explicit BaseEventLoop(UiClock& clock) : clock_(clock) {}
  virtual ~BaseEventLoop() = default;
  BaseEventLoop(const BaseEventLoop&) = delete;
  BaseEventLoop& operator=(const BaseEventLoop&) = delete;

  // Starts ticking. Called again (a reconnection) while ticking or draining, it changes nothing.
  QCoro::Task<> onReady() {
    closed_ = false;
    if (!draining_ && !timer_.active()) startTicking();
    co_return;
  }
  // Nothing is consumed before the next tick.
  void pushEvent(std::shared_ptr<Event> event) { queue_.push_back(std::move(event)); }
  // Stops ticking; a drain running now ends after its current event. Queued events stay unused.
  QCoro::Task<> close() {
    closed_ = true;
    timer_.stop();
    co_return;
  }
  size_t queued() const { return queue_.size(); }
  bool ticking() const { return timer_.active(); }

 protected:
  virtual QCoro::Task<> onPreConsume(Event&) { co_return; }
  virtual QCoro::Task<> onEventsClear() { co_return; }

 private:
  void startTicking() {
    timer_ = clock_.startTimer(kTick, true, [this] { handleTimer(); });
  }
  void handleTimer() {
    if (queue_.empty()) return;
    timer_.stop();
    QCoro::Task<> draining = drain();
  }
  QCoro::Task<> drain() {
    std::weak_ptr<bool> alive = alive_;
    draining_ = true;
    while (!queue_.empty() && !closed_) {
      std::shared_ptr<Event> event = std::move(queue_.front());
      queue_.pop_front();
      co_await onPreConsume(*event);
      if (alive.expired()) co_return;
      co_await event->consume();
      if (alive.expired()) co_return;
    }
    co_await onEventsClear();
    if (alive.expired()) co_return;
    draining_ = false;
    if (!closed_) startTicking();
  }

  UiClock& clock_;
  std::deque<std::shared_ptr<Event>> queue_;
  UiTimer timer_;
  bool draining_ = false;
  bool closed_ = false;
  // Gone with the loop: a drain suspended in a dialog then touches nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

enum class FileDialogType { overwrite };

// What a file dialog event answers through: the session's file model.
class FileDialogTarget {
 public:
  virtual ~FileDialogTarget() = default;
  virtual JobController& jobController() = 0;
  // `overrideConfirm` true: overwrite without asking; none: ask, or skip when `skip` is set.
  virtual QCoro::Task<> overrideFileConfirm(QVariantMap event, std::optional<bool> overrideConfirm, bool skip) = 0;
};

// One overwrite question. It holds its file model weakly: a queued event never keeps a closed
// session alive, and one whose model went is consumed without effect.
class FileDialogEvent final : public BaseEvent<FileDialogType, QVariantMap> {
 public:
  FileDialogEvent(std::weak_ptr<FileDialogTarget> fileModel, QVariantMap data)
      : BaseEvent(FileDialogType::overwrite, std::move(data)), fileModel_(std::move(fileModel)) {}
  Callback findCallback(const FileDialogType& type) const override;
  std::shared_ptr<FileDialogTarget> fileModel() const { return fileModel_.lock(); }

  std::optional<bool> overrideConfirm;
  bool skip = false;

 private:
  std::weak_ptr<FileDialogTarget> fileModel_;
};

class FileDialogEventLoop final : public BaseEventLoop<FileDialogEvent> {
 public:
  using BaseEventLoop::BaseEventLoop;

  // The answer for the rest of the batch being answered; the file model sets it when the user
  // ticks "Do this for all conflicts".
  std::optional<int> batchId() const { return batchId_; }
  std::optional<bool> overrideConfirm() const { return overrideConfirm_; }
  bool skip() const { return skip_; }
  void setOverrideConfirm(std::optional<bool> overrideConfirm) { overrideConfirm_ = overrideConfirm; }
  void setSkip(bool skip) { skip_ = skip; }

 protected:
  QCoro::Task<> onPreConsume(FileDialogEvent& event) override;
  QCoro::Task<> onEventsClear() override;

 private:
  std::optional<int> batchId_;
  std::optional<bool> overrideConfirm_;
  bool skip_ = false;
};

}  // namespace vantor::ui
