#include "src/client/headless_sink.h"

namespace vantor::client {

void HeadlessSink::push_event(const std::string& name, const nlohmann::json& fields) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({name, fields, {}});
  }
  changed_.notify_all();
}

void HeadlessSink::push_event_to(const std::string& view, const std::string& name, const nlohmann::json& fields) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({name, fields, view});
  }
  changed_.notify_all();
}

void HeadlessSink::set_cursor_data(const DecodedCursor& cursor) {
  {
    std::lock_guard lock(mutex_);
    cursors_.push_back(cursor);
  }
  changed_.notify_all();
}

std::vector<DecodedCursor> HeadlessSink::cursors() const {
  std::lock_guard lock(mutex_);
  return cursors_;
}

void HeadlessSink::msgbox(const std::string& type, const std::string& title, const std::string& text,
                          const std::string& link, bool retry) {
  std::shared_ptr<Session> accept;
  {
    std::lock_guard lock(mutex_);
    boxes_.push_back({type, title, text, link, retry});
    if (type == "insecure-connection-nocancel-hasclose") accept = accept_insecure_.lock();
  }
  changed_.notify_all();
  if (accept) accept->send(request::InsecureAccepted{});
}

void HeadlessSink::on_rgba(int32_t display, grabix::RgbImage& image) {
  std::function<void(int32_t, const grabix::RgbImage&)> hook;
  {
    std::lock_guard lock(mutex_);
    auto& p = pictures_[display];
    p.image = image;
    ++p.count;
    p.at = std::chrono::steady_clock::now();
    hook = picture_hook_;
  }
  if (hook) hook(display, image);
  changed_.notify_all();
}

std::vector<HeadlessSink::Event> HeadlessSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<HeadlessSink::MsgBox> HeadlessSink::boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::optional<HeadlessSink::Picture> HeadlessSink::picture(int32_t display) const {
  std::lock_guard lock(mutex_);
  auto it = pictures_.find(display);
  if (it == pictures_.end()) return std::nullopt;
  return it->second;
}

bool HeadlessSink::wait_for(std::chrono::milliseconds timeout,
                            const std::function<bool(const HeadlessSink&)>& pred) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    if (pred(*this)) return true;
    lock.lock();
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      lock.unlock();
      return pred(*this);
    }
  }
}

std::optional<HeadlessSink::MsgBox> HeadlessSink::wait_box(const std::string& type,
                                                           std::chrono::milliseconds timeout) const {
  std::optional<MsgBox> found;
  wait_for(timeout, [&](const HeadlessSink& sink) {
    for (auto& b : sink.boxes()) {
      if (b.type == type) {
        found = b;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<HeadlessSink::Event> HeadlessSink::wait_event(const std::string& name,
                                                            std::chrono::milliseconds timeout) const {
  std::optional<Event> found;
  wait_for(timeout, [&](const HeadlessSink& sink) {
    for (auto& e : sink.events()) {
      if (e.name == name) {
        found = e;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace vantor::client
