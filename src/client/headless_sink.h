#pragma once

// A session sink without a user interface, for tests, benchmarks and command-line tools: it
// keeps every event and message box, the latest picture of each display and its frame count,
// and can answer the insecure-connection prompt on the user's behalf.

#include "src/client/session.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vantor::client {

class HeadlessSink : public SessionEventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json fields;
    std::string view;  // the one view it was addressed to, empty for all
  };
  struct MsgBox {
    std::string type, title, text, link;
    bool retry = false;
  };
  struct Picture {
    grabix::RgbImage image;
    uint64_t count = 0;  // pictures of this display so far
    std::chrono::steady_clock::time_point at;
  };

  void push_event(const std::string& name, const nlohmann::json& fields) override;
  void msgbox(const std::string& type, const std::string& title, const std::string& text, const std::string& link,
              bool retry) override;
  void on_rgba(int32_t display, grabix::RgbImage& image) override;
  void set_cursor_data(const DecodedCursor& cursor) override;
  void push_event_to(const std::string& view, const std::string& name, const nlohmann::json& fields) override;

  // The session whose insecure-connection prompt this sink accepts (none: it stays open).
  void accept_insecure(std::weak_ptr<Session> session) {
    std::lock_guard lock(mutex_);
    accept_insecure_ = std::move(session);
  }
  // Called on the decoder thread with each picture (benchmarks watch pixels here).
  void set_picture_hook(std::function<void(int32_t, const grabix::RgbImage&)> hook) {
    std::lock_guard lock(mutex_);
    picture_hook_ = std::move(hook);
  }

  std::vector<Event> events() const;
  std::vector<MsgBox> boxes() const;
  std::optional<Picture> picture(int32_t display) const;
  // Every cursor shape posted so far, in order.
  std::vector<DecodedCursor> cursors() const;

  // Waits until `pred` holds (checked after every report) or `timeout` passes.
  bool wait_for(std::chrono::milliseconds timeout, const std::function<bool(const HeadlessSink&)>& pred) const;
  // Waits for a message box of `type`; nothing on timeout.
  std::optional<MsgBox> wait_box(const std::string& type, std::chrono::milliseconds timeout) const;
  std::optional<Event> wait_event(const std::string& name, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<MsgBox> boxes_;
  std::map<int32_t, Picture> pictures_;
  std::vector<DecodedCursor> cursors_;
  std::weak_ptr<Session> accept_insecure_;
  std::function<void(int32_t, const grabix::RgbImage&)> picture_hook_;
};

}  // namespace vantor::client
