#pragma once

// The process-wide registry of the controlling side's sessions, keyed by (peer id, connection
// type): two views of the same peer and type share one session and its connection. Every
// session operation of the UI API starts here, from the view's session id. Callers are the API
// workers and the UI thread. Lock order: the registry before a session's view map; sending to a
// session never happens under the registry's lock, and the connection is started after every
// lock is released.

#include "libs/zqh_common/src/error.h"
#include "src/client/session.h"
#include "src/ui_ffi/port.h"
#include "src/ui_session_interface/session_id.h"
#include "src/ui_session_interface/ui_session_sink.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::ui_session_interface {

// One registered session with the sink its views live in.
struct SessionRef {
  std::shared_ptr<client::Session> session;
  std::shared_ptr<UiSessionSink> sink;
};

struct AddSession {
  SessionId session_id;
  std::string peer_id;
  bool file_transfer = false, view_camera = false, port_forward = false, rdp = false, terminal = false;
  std::string switch_uuid;
  bool force_relay = false;
  std::string password;
  bool shared_password = false;
  std::optional<std::string> conn_token;
  std::string login_method;
};

// The connection type the add flags name.
zqh::ConnType conn_type_of(const AddSession& args);

std::optional<SessionRef> get_session_by_session_id(const SessionId& id);
// Creates the session or adds a view to the present one of that peer and type; the server
// process is told the new session count.
zqh_common::Result<SessionRef> session_add(const AddSession& args);
// Adds a view showing `displays` to the present session; nothing when there is none.
void session_add_existed(const std::string& peer_id, const SessionId& id, const std::vector<int32_t>& displays,
                         zqh::ConnType type);
// Attaches the view's stream; the first stream attached to the session (no other view holds
// one) starts the connection. A stream that replaces another posts "close" on the old one.
zqh_common::Result<void> session_start_with_stream(const SessionId& id, const std::string& peer_id,
                                                   ui_ffi::PortSink stream);
std::vector<SessionRef> get_sessions();
// Views of the session of that peer and type (a type outside 0..5 counts as the desktop).
size_t peer_get_sessions_count(const std::string& peer_id, int32_t conn_type);
// Removes the view; the last one removes the session (under the same write lock), posts "close"
// on its stream and ends the connection. False when no session had the view. The server
// process is told the new session count either way.
bool session_close(const SessionId& id);
// Tells the server process how many sessions this process controls (every connection type);
// a failure is dropped. The registry stays read-locked meanwhile, so reports follow the
// changes in order.
void update_controlling_session_count();

SessionId get_cur_session_id();
// Makes `id` current when a session holds it; false otherwise. `changed` runs with the view that
// was current, under the current id's lock, when `id` is another one.
bool set_cur_session_id(const SessionId& id, const std::function<void(const SessionId& previous)>& changed = {});
std::optional<SessionRef> get_cur_session();
// The peer id of the desktop session that holds the current view; empty when none does.
std::string get_cur_session_peer_id();

// Tells the peer which displays to capture: `chosen` plus every display the session's other
// views show with a texture. The caller holds `views` locked.
void update_capture_displays(std::optional<int32_t> chosen, const SessionId& id, client::Session& session,
                             const ViewMap& views);

}  // namespace vantor::ui_session_interface
