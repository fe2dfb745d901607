#include "libs/clipboard/src/channels.h"

#include "libs/zqh_common/src/lib/log.h"

#include <algorithm>
#include <shared_mutex>
#include <vector>

namespace clipboard {

std::optional<ClipboardFile> ClipReceiver::try_recv() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  auto msg = std::move(items_.front());
  items_.pop_front();
  return msg;
}

bool ClipReceiver::closed() {
  std::lock_guard lock(mu_);
  return !open_ && items_.empty();
}

void ClipReceiver::set_on_send(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  on_send_ = std::move(hook);
}

bool ClipReceiver::push(ClipboardFile msg) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    if (!open_) return false;
    items_.push_back(std::move(msg));
    hook = on_send_;
  }
  if (hook) hook();
  return true;
}

void ClipReceiver::close() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    hook = on_send_;
  }
  if (hook) hook();
}

struct ClipChannels {
  struct Entry {
    std::string peer_id;  // empty on the controlled side
    int32_t conn_id = 0;
    ClipDeliver deliver;
    std::shared_ptr<ClipReceiver> receiver;  // the controlling side's, kept for asking again
    std::weak_ptr<ClipReceiver> weak;        // what `deliver` reaches on the controlling side
  };
  std::shared_mutex mu;
  std::vector<Entry> entries;  // in creation order
  int32_t client_counter = 0;

  static ClipChannels& get() {
    static ClipChannels c;
    return c;
  }
  static ClipDeliver deliver_to(std::weak_ptr<ClipReceiver> weak) {
    return [weak](ClipboardFile msg) {
      auto rx = weak.lock();
      return rx && rx->push(std::move(msg));
    };
  }
};

std::optional<int32_t> find_client_conn_id(const std::string& peer_id) {
  auto& c = ClipChannels::get();
  std::shared_lock lock(c.mu);
  for (const auto& e : c.entries) {
    if (!e.peer_id.empty() && e.peer_id == peer_id) return e.conn_id;
  }
  return std::nullopt;
}

ClientClipChannel get_client_clip_channel(const std::string& peer_id) {
  auto& c = ClipChannels::get();
  std::unique_lock lock(c.mu);
  for (auto& e : c.entries) {
    if (!e.peer_id.empty() && e.peer_id == peer_id) {
      auto rx = e.weak.lock();
      if (!rx) {  // the session that had it let go of its end: a fresh one under the same id
        rx = std::make_shared<ClipReceiver>();
        e.weak = rx;
        e.deliver = ClipChannels::deliver_to(rx);
      }
      return {e.conn_id, rx};
    }
  }
  auto rx = std::make_shared<ClipReceiver>();
  ClipChannels::Entry e{peer_id, ++c.client_counter, ClipChannels::deliver_to(rx), nullptr, rx};
  c.entries.push_back(std::move(e));
  return {c.client_counter, rx};
}

void register_server_clip_channel(int32_t conn_id, ClipDeliver deliver) {
  auto& c = ClipChannels::get();
  std::unique_lock lock(c.mu);
  for (auto& e : c.entries) {
    if (e.conn_id == conn_id && e.peer_id.empty()) {
      e.deliver = std::move(deliver);
      return;
    }
  }
  c.entries.push_back({"", conn_id, std::move(deliver), nullptr, {}});
}

void remove_clip_channel(int32_t conn_id) {
  auto& c = ClipChannels::get();
  std::shared_ptr<ClipReceiver> rx;
  {
    std::unique_lock lock(c.mu);
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
      if (it->conn_id == conn_id) {
        rx = it->weak.lock();
        c.entries.erase(it);
        break;
      }
    }
  }
  if (rx) rx->close();
}

std::optional<CliprdrError> send_clip_data_to_channel(int32_t conn_id, ClipboardFile msg) {
  if (conn_id == 0) {
    send_clip_data_to_all(msg);
    return std::nullopt;
  }
  auto& c = ClipChannels::get();
  ClipDeliver deliver;
  {
    std::shared_lock lock(c.mu);
    for (const auto& e : c.entries) {
      if (e.conn_id == conn_id) {
        deliver = e.deliver;
        break;
      }
    }
  }
  if (!deliver) return CliprdrError::invalid_request("conn_id not found");
  if (!deliver(std::move(msg))) return CliprdrError::common_error("channel closed");
  return std::nullopt;
}

void send_clip_data_to_all(const ClipboardFile& msg) {
  auto& c = ClipChannels::get();
  std::vector<std::pair<int32_t, ClipDeliver>> targets;
  {
    std::shared_lock lock(c.mu);
    for (const auto& e : c.entries) targets.emplace_back(e.conn_id, e.deliver);
  }
  std::vector<int32_t> gone;
  for (auto& [id, deliver] : targets) {
    if (!deliver(msg)) {
      zqh_common::log::target("clipboard")->debug("file clipboard channel of connection {} is closed", id);
      gone.push_back(id);
    }
  }
  if (gone.empty()) return;
  std::unique_lock lock(c.mu);
  std::erase_if(c.entries, [&](const ClipChannels::Entry& e) {
    return e.peer_id.empty() && std::find(gone.begin(), gone.end(), e.conn_id) != gone.end();
  });
}

std::optional<std::string> lookup_clipboard_format_name(int32_t format_id) {
  if (format_id == kFileDescriptorFormatId) return std::string(kFileDescriptorFormatName);
  if (format_id == kFileContentsFormatId) return std::string(kFileContentsFormatName);
  return std::nullopt;
}

}  // namespace clipboard
