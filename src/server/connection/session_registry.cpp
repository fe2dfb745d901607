#include "src/server/connection/session_registry.h"

#include "libs/zqh_common/src/config/config.h"
#include "src/server/connection/log.h"
#include "src/server/display_service/changed_resolutions.h"
#include "src/server/video_qos/video_qos.h"

#include <algorithm>
#include <unordered_map>

namespace vantor::server {

namespace {

struct KeyHash {
  size_t operator()(const PeerSessionKey& k) const {
    return std::hash<std::string>()(k.peer_id) ^ (std::hash<std::string>()(k.peer_name) << 1) ^
           std::hash<uint64_t>()(k.session_id);
  }
};

struct Tables {
  std::mutex live_mutex;
  std::vector<ConnId> live;
  std::mutex session_mutex;
  std::unordered_map<PeerSessionKey, RecentSession, KeyHash> sessions;
  std::mutex authed_mutex;
  std::vector<AuthedConnInfo> authed;
  std::mutex control_mutex;
  std::vector<std::pair<ConnId, uint64_t>> control;
  std::mutex wake_mutex;
  std::function<void(size_t, size_t)> wake_sink;
  std::mutex seen_mutex;
  std::optional<bool> keep_awake_seen;
};

Tables& tables() {
  static Tables t;
  return t;
}

}  // namespace

std::string_view scope_name(SessionScope scope) {
  switch (scope) {
    case SessionScope::Remote: return "remote";
    case SessionScope::FileTransfer: return "file_transfer";
    case SessionScope::PortForward: return "port_forward";
    case SessionScope::ViewCamera: return "view_camera";
    case SessionScope::Terminal: return "terminal";
    case SessionScope::Unknown: break;
  }
  return "unknown";
}

ConnId register_live_conn(ConnId id) {
  auto& t = tables();
  std::lock_guard lock(t.live_mutex);
  t.live.push_back(id);
  return id;
}

void unregister_live_conn(ConnId id) {
  auto& t = tables();
  std::lock_guard lock(t.live_mutex);
  std::erase(t.live, id);
}

std::vector<ConnId> live_conn_ids() {
  auto& t = tables();
  std::lock_guard lock(t.live_mutex);
  return t.live;
}

void with_session_record(const PeerSessionKey& key, const std::function<void(RecentSession*)>& f,
                         const std::function<std::optional<RecentSession>()>& make) {
  auto& t = tables();
  std::lock_guard lock(t.session_mutex);
  auto it = t.sessions.find(key);
  if (it == t.sessions.end() && make) {
    if (auto created = make()) it = t.sessions.emplace(key, std::move(*created)).first;
  }
  f(it == t.sessions.end() ? nullptr : &it->second);
}

void prune_session_records(std::chrono::steady_clock::time_point now, std::chrono::seconds max_age) {
  auto& t = tables();
  std::lock_guard lock(t.session_mutex);
  std::erase_if(t.sessions, [&](auto& kv) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - kv.second.last_receive->get()) >= max_age;
  });
}

void mark_session_tfa(const PeerSessionKey& key, std::chrono::steady_clock::time_point now) {
  with_session_record(
      key, [](RecentSession* r) { r->tfa = true; },
      [&] {
        auto instant = std::make_shared<SharedInstant>();
        instant->at = now;
        return std::optional<RecentSession>(RecentSession{"", instant, false});
      });
}

bool has_session_record(const PeerSessionKey& key) {
  auto& t = tables();
  std::lock_guard lock(t.session_mutex);
  return t.sessions.contains(key);
}

void drop_session_record(ConnId id, const PeerSessionKey& key) {
  auto& t = tables();
  std::lock_guard lock(t.session_mutex);
  auto it = t.sessions.find(key);
  if (it == t.sessions.end()) return;
  bool ending_is_remote = false, other_remote = false;
  {
    std::lock_guard authed(t.authed_mutex);
    for (const auto& a : t.authed) {
      if (a.scope != SessionScope::Remote) continue;
      if (a.id == id) ending_is_remote = true;
      else if (a.key == key) other_remote = true;
    }
  }
  if (ending_is_remote || !other_remote) {
    t.sessions.erase(it);
    conn_log()->info("remove session");
  } else {
    conn_log()->info("skip remove session");
  }
}

AuthedConnGuard::AuthedConnGuard(ConnId id, SessionScope scope, PeerSessionKey key) : id_(id), scope_(scope) {
  {
    auto& t = tables();
    std::lock_guard lock(t.authed_mutex);
    t.authed.push_back({id, scope, std::move(key)});
  }
  send_wake_request();
  if (watches_video()) with_video_qos([&](VideoQoS& qos) { qos.on_connection_open(id_); });
}

AuthedConnGuard::~AuthedConnGuard() {
  if (watches_video()) with_video_qos([&](VideoQoS& qos) { qos.on_connection_close(id_); });
  bool remote_left = false;
  {
    auto& t = tables();
    std::lock_guard lock(t.authed_mutex);
    std::erase_if(t.authed, [&](auto& a) { return a.id == id_; });
    remote_left = std::any_of(t.authed.begin(), t.authed.end(), [](auto& a) { return a.scope == SessionScope::Remote; });
  }
  // The last screen session is gone: displays a peer resized get their own size back.
  if (!remote_left) restore_changed_resolutions();
  send_wake_request();
}

std::vector<AuthedConnInfo> authed_conns() {
  auto& t = tables();
  std::lock_guard lock(t.authed_mutex);
  return t.authed;
}

void when_no_authed_remote(const std::function<void()>& f) {
  auto& t = tables();
  std::lock_guard lock(t.authed_mutex);
  if (std::none_of(t.authed.begin(), t.authed.end(), [](auto& a) { return a.scope == SessionScope::Remote; })) f();
}

bool has_newer_remote_conn(ConnId id, const PeerSessionKey& key) {
  auto& t = tables();
  std::lock_guard lock(t.authed_mutex);
  return std::any_of(t.authed.begin(), t.authed.end(),
                     [&](auto& a) { return a.scope == SessionScope::Remote && a.id > id && a.key == key; });
}

void send_wake_request() {
  auto& t = tables();
  // Counted under the sink's lock: a count taken before another connection's change and sent
  // after that change's own request would have the last word, keeping the machine awake with
  // nobody connected or letting it sleep during a session.
  std::lock_guard wake_lock(t.wake_mutex);
  size_t all = 0, remote = 0;
  {
    std::lock_guard lock(t.authed_mutex);
    all = t.authed.size();
    remote = std::count_if(t.authed.begin(), t.authed.end(), [](auto& a) { return a.scope == SessionScope::Remote; });
  }
  if (t.wake_sink) t.wake_sink(all, remote);
}

void set_keep_awake_seen(bool on) {
  auto& t = tables();
  std::lock_guard lock(t.seen_mutex);
  t.keep_awake_seen = on;
}

std::optional<bool> keep_awake_seen() {
  auto& t = tables();
  std::lock_guard lock(t.seen_mutex);
  return t.keep_awake_seen;
}

void recheck_keep_awake_option() {
  const bool on = zqh_common::config::Config::get_bool_option("keep-awake-during-incoming-sessions");
  if (keep_awake_seen() != on) send_wake_request();
}

void set_wake_request_sink(std::function<void(size_t, size_t)> sink) {
  auto& t = tables();
  std::lock_guard lock(t.wake_mutex);
  t.wake_sink = std::move(sink);
}

void register_control_permissions(ConnId id, uint64_t permissions) {
  auto& t = tables();
  std::lock_guard lock(t.control_mutex);
  t.control.emplace_back(id, permissions);
}

void unregister_control_permissions(ConnId id) {
  auto& t = tables();
  std::lock_guard lock(t.control_mutex);
  std::erase_if(t.control, [&](auto& c) { return c.first == id; });
}

std::optional<bool> combined_control_permission(unsigned index, bool deny_wins) {
  auto& t = tables();
  std::lock_guard lock(t.control_mutex);
  bool any_on = false, any_off = false;
  for (const auto& [id, bits] : t.control) {
    auto state = (bits >> (2 * index)) & 3;
    any_on |= state == 2;
    any_off |= state == 1;
  }
  if (deny_wins ? any_off : (!any_on && any_off)) return false;
  if (any_on) return true;
  return std::nullopt;
}

void clear_session_tables_for_tests() {
  auto& t = tables();
  { std::lock_guard l(t.live_mutex); t.live.clear(); }
  { std::lock_guard l(t.session_mutex); t.sessions.clear(); }
  { std::lock_guard l(t.authed_mutex); t.authed.clear(); }
  { std::lock_guard l(t.control_mutex); t.control.clear(); }
  { std::lock_guard l(t.seen_mutex); t.keep_awake_seen.reset(); }
}

}  // namespace vantor::server
