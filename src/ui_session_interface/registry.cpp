#include "src/ui_session_interface/registry.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/ipc/client.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace vantor::ui_session_interface {

namespace {

using Key = std::pair<std::string, int>;

struct Registry {
  std::shared_mutex mutex;
  std::map<Key, SessionRef> sessions;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

std::shared_mutex& cur_mutex() {
  static auto* m = new std::shared_mutex();
  return *m;
}
SessionId& cur_id() {
  static SessionId id;
  return id;
}

auto logger() { return zqh_common::log::target("vantor::ui_session_interface"); }

// Under the registry's lock.
std::optional<SessionRef> find_locked(const Registry& r, const SessionId& id) {
  for (const auto& [key, ref] : r.sessions) {
    if (ref.sink->has_view(id)) return ref;
  }
  return std::nullopt;
}

SessionView new_view(std::vector<int32_t> displays = {}) {
  SessionView view;
  view.displays = std::move(displays);
  return view;
}

}  // namespace

zqh::ConnType conn_type_of(const AddSession& a) {
  if (a.file_transfer) return zqh::FILE_TRANSFER;
  if (a.view_camera) return zqh::VIEW_CAMERA;
  if (a.terminal) return zqh::TERMINAL;
  if (a.port_forward) return a.rdp ? zqh::RDP : zqh::PORT_FORWARD;
  return zqh::DEFAULT_CONN;
}

std::optional<SessionRef> get_session_by_session_id(const SessionId& id) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return find_locked(r, id);
}

zqh_common::Result<SessionRef> session_add(const AddSession& args) {
  const zqh::ConnType type = conn_type_of(args);
  if (auto present = get_session_by_session_id(args.session_id)) {
    const auto present_type = present->session->read([](const client::SessionLoginState& s) { return s.conn_type; });
    return zqh_common::Error::other(present_type == type ? "same session id is found"
                                                         : "same session id is found with different conn type?");
  }
  if (zqh_common::config::LocalConfig::get_remote_id() != args.peer_id) {
    zqh_common::config::LocalConfig::set_remote_id(args.peer_id);
  }
  auto sink = std::make_shared<UiSessionSink>();
  client::SessionConfig config;
  config.peer_id = args.peer_id;
  config.password = args.shared_password ? std::string() : args.password;
  if (args.shared_password) config.shared_password = args.password;
  config.conn_token = args.conn_token;
  config.login_method = args.login_method;
  config.conn_type = type;
  config.force_relay = args.force_relay;
  if (!args.switch_uuid.empty()) config.switch_uuid = args.switch_uuid;
  config.sink = sink;
  SessionRef built{client::Session::create(std::move(config)), sink};
  const std::string peer = built.session->read([](const client::SessionLoginState& s) { return s.peer_id; });

  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // Checked again under the write lock: two adds of one id may race.
  if (find_locked(r, args.session_id)) return zqh_common::Error::other("same session id is found");
  auto [it, inserted] = r.sessions.emplace(Key{peer, type}, built);
  it->second.sink->write_views([&](ViewMap& views) { views[args.session_id] = new_view(); });
  SessionRef added = it->second;
  lock.unlock();
  update_controlling_session_count();
  return added;
}

void session_add_existed(const std::string& peer_id, const SessionId& id, const std::vector<int32_t>& displays,
                         zqh::ConnType type) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.sessions.find(Key{peer_id, type});
  if (it == r.sessions.end()) return;
  const auto info = it->second.sink->peer_info();
  SessionView view = new_view(displays);
  view.renderer->set_multi_display(info && zqh_common::get_version_number(info->version()) >=
                                               zqh_common::get_version_number("1.2.4"));
  it->second.sink->write_views([&](ViewMap& views) { views[id] = std::move(view); });
  if (displays.size() == 1) it->second.sink->next_rgba(static_cast<uint64_t>(displays[0]));
}

std::vector<SessionRef> get_sessions() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  std::vector<SessionRef> out;
  for (auto& [k, ref] : r.sessions) out.push_back(ref);
  return out;
}

zqh_common::Result<void> session_start_with_stream(const SessionId& id, const std::string& peer_id,
                                                   ui_ffi::PortSink stream) {
  std::optional<SessionRef> owner;
  bool had_stream = false;
  bool others_attached = false;
  for (auto& ref : get_sessions()) {
    const bool found = ref.sink->write_views([&](ViewMap& views) {
      auto it = views.find(id);
      if (it == views.end()) return false;
      if (it->second.stream) {
        had_stream = true;
        it->second.stream->add(to_port_value(event_to_ui::Event{"close"}));
      }
      it->second.stream = stream;
      // Two windows of one peer may both join the session before either attaches its stream:
      // the first attachment of the session starts the connection, whatever the number of views.
      others_attached = std::any_of(views.begin(), views.end(),
                                    [&](const auto& view) { return view.first != id && view.second.stream; });
      return true;
    });
    if (found) {
      owner = ref;
      break;
    }
  }
  if (!owner) {
    return zqh_common::Error::other("No session with peer id " + peer_id + ", session id: " + id.to_text());
  }
  if (!had_stream && !others_attached) {
    logger()->info("Session {} start, use texture render: {}", peer_id, owner->sink->use_texture_render());
    // The close of the last view may have removed the session since its stream was attached: its
    // connection would then run with nothing left to end it. A close that comes later waits.
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    const bool registered = std::any_of(r.sessions.begin(), r.sessions.end(),
                                        [&](const auto& entry) { return entry.second.session == owner->session; });
    if (registered) owner->session->start();
  }
  return {};
}

size_t peer_get_sessions_count(const std::string& peer_id, int32_t conn_type) {
  if (conn_type < 0 || conn_type > 5) conn_type = zqh::DEFAULT_CONN;
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.sessions.find(Key{peer_id, conn_type});
  return it == r.sessions.end() ? 0 : it->second.sink->view_count();
}

bool session_close(const SessionId& id) {
  std::optional<SessionRef> removed;
  bool found = false;
  {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    for (auto it = r.sessions.begin(); it != r.sessions.end() && !found; ++it) {
      auto& ref = it->second;
      bool last = false;
      found = ref.sink->write_views([&](ViewMap& views) {
        auto v = views.find(id);
        if (v == views.end()) return false;
        auto stream = v->second.stream;
        views.erase(v);
        if (views.empty()) {
          last = true;
          if (stream) stream->add(to_port_value(event_to_ui::Event{"close"}));
        } else {
          update_capture_displays(std::nullopt, id, *ref.session, views);
          ref.sink->end_loans(id);
        }
        return true;
      });
      // The view and its registry entry go under one write lock: no lookup sees a session
      // without views.
      if (last) {
        removed = ref;
        r.sessions.erase(it);
        break;
      }
    }
  }
  update_controlling_session_count();
  if (removed) removed->session->close();
  return found;
}

void update_controlling_session_count() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  (void)ipc::set_controlling_session_count(r.sessions.size());
}

SessionId get_cur_session_id() {
  std::shared_lock lock(cur_mutex());
  return cur_id();
}

bool set_cur_session_id(const SessionId& id, const std::function<void(const SessionId& previous)>& changed) {
  if (!get_session_by_session_id(id)) return false;
  std::unique_lock lock(cur_mutex());
  if (cur_id() != id && changed) changed(cur_id());
  cur_id() = id;
  return true;
}

std::optional<SessionRef> get_cur_session() {
  std::shared_lock lock(cur_mutex());
  return get_session_by_session_id(cur_id());
}

std::string get_cur_session_peer_id() {
  const SessionId id = get_cur_session_id();
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  for (const auto& [key, ref] : r.sessions) {
    if (key.second == zqh::DEFAULT_CONN && ref.sink->has_view(id)) return key.first;
  }
  return {};
}

void update_capture_displays(std::optional<int32_t> chosen, const SessionId& id, client::Session& session,
                             const ViewMap& views) {
  std::set<int32_t> set;
  if (chosen) set.insert(*chosen);
  for (const auto& [vid, view] : views) {
    if (vid == id) continue;
    for (uint64_t d : view.renderer->texture_displays()) set.insert(static_cast<int32_t>(d));
  }
  if (set.empty()) return;
  zqh::Message msg;
  auto* capture = msg.mutable_misc()->mutable_capture_displays();
  for (int32_t d : set) capture->add_set(d);
  session.send_message(std::move(msg));
}

}  // namespace vantor::ui_session_interface
