// Bodies of the session operations that start work of their own or talk to the session loop:
// reconnecting, audit notes, print jobs, the remote login password, terminals, voice calls and
// port forwards.
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/api_server.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/ui_session_interface/session_tasks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace vantor::ui_ffi {

namespace usi = ui_session_interface;
using usi::SessionId;

namespace ops {

Reply<void> session_reconnect(SessionId session_id, bool force_relay) {
  auto ref = find_session(session_id);
  if (ref) ref->session->reconnect(force_relay);
  for (auto& r : usi::get_sessions()) {
    r.sink->read_views([&](const usi::ViewMap& views) {
      if (auto it = views.find(session_id); it != views.end()) it->second.renderer->reset_rendered();
    });
  }
  return {};
}

Reply<void> session_send_note(SessionId session_id, std::string note) {
  auto ref = find_session(session_id);
  if (!ref) return {};
  using zqh_common::config::Config;
  using zqh_common::config::LocalConfig;
  const std::string token = LocalConfig::get_option("access_token");
  const std::string url =
      token.empty() ? std::string()
                    : common::get_audit_server(Config::get_option("api-server"),
                                               Config::get_option("custom-rendezvous-server"), "conn");
  auto [peer, number] = ref->session->read([](const client::SessionLoginState& s) {
    return std::make_pair(s.peer_id, s.session_id);
  });
  {
    std::lock_guard lock(ref->session->audit_mutex);
    ref->session->last_audit_note = note;
  }
  std::thread([url, token, peer = peer, number = number, note] {
    boost::asio::io_context io(1);
    boost::asio::co_spawn(io, usi::send_note_task(url, "Authorization: Bearer " + token, peer, number, note),
                          boost::asio::detached);
    io.run();
  }).detach();
  return {};
}

Reply<void> session_printer_response(SessionId session_id, int32_t id, std::string path, std::string printer_name) {
  auto ref = find_session(session_id);
  if (!ref) return {};
  {
    std::unique_lock lock(ref->session->printer_mutex);
    ref->session->printer_names[id] = printer_name;
  }
  // The job is received in memory; the path only names it. A temporary folder that does not
  // exist ($TMPDIR pointing nowhere) must not end the process on a worker thread.
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  const std::string local = (temp / ("vantor_printer_" + std::to_string(id))).string();
  client::request::SendFiles job;
  job.id = id;
  job.type = zqh::FileTransferSendRequest::Printer;
  job.path = std::move(path);
  job.to = local;
  job.file_num = 0;
  job.include_hidden = false;
  job.is_remote = true;
  ref->session->send(std::move(job));
  return {};
}

Reply<void> session_input_os_password(SessionId session_id, std::string value) {
  if (auto ref = find_session(session_id)) ref->session->input_os_password(std::move(value));
  return {};
}

namespace {
void send_terminal(const SessionId& id, const std::function<void(zqh::TerminalAction&)>& fill) {
  if (auto ref = find_session(id)) {
    zqh::Message msg;
    fill(*msg.mutable_terminal_action());
    ref->session->send_message(std::move(msg));
  }
}
}  // namespace

Reply<void> session_open_terminal(SessionId session_id, int32_t terminal_id, uint32_t rows, uint32_t cols) {
  if (!find_session(session_id)) {
    zqh_common::log::target("vantor::ui_ffi")->error("[ui_ffi] Session not found for session_id: {}", session_id.to_text());
    return {};
  }
  send_terminal(session_id, [&](zqh::TerminalAction& a) {
    a.mutable_open()->set_terminal_id(terminal_id);
    a.mutable_open()->set_rows(rows);
    a.mutable_open()->set_cols(cols);
  });
  return {};
}

Reply<void> session_send_terminal_input(SessionId session_id, int32_t terminal_id, std::string data) {
  send_terminal(session_id, [&](zqh::TerminalAction& a) {
    a.mutable_data()->set_terminal_id(terminal_id);
    a.mutable_data()->set_data(data);
    a.mutable_data()->set_compressed(false);
  });
  return {};
}

Reply<void> session_resize_terminal(SessionId session_id, int32_t terminal_id, uint32_t rows, uint32_t cols) {
  send_terminal(session_id, [&](zqh::TerminalAction& a) {
    a.mutable_resize()->set_terminal_id(terminal_id);
    a.mutable_resize()->set_rows(rows);
    a.mutable_resize()->set_cols(cols);
  });
  return {};
}

Reply<void> session_close_terminal(SessionId session_id, int32_t terminal_id) {
  send_terminal(session_id, [&](zqh::TerminalAction& a) { a.mutable_close()->set_terminal_id(terminal_id); });
  return {};
}

Reply<void> session_request_voice_call(SessionId session_id) {
  if (auto ref = find_session(session_id)) ref->session->send(client::request::RequestVoiceCall{});
  return {};
}

Reply<void> session_close_voice_call(SessionId session_id) {
  if (auto ref = find_session(session_id)) ref->session->send(client::request::CloseVoiceCall{});
  return {};
}

// The peer's stored forwards are what its next port-forward session starts with; a local port
// already stored keeps its first entry, and its listener is not replaced. A port outside
// 1..65535 could never be listened on or reached: such a forward is neither stored nor opened.
Reply<void> session_add_port_forward(SessionId session_id, int32_t local_port, std::string remote_host,
                                     int32_t remote_port) {
  auto ref = find_session(session_id);
  if (!ref) return {};
  constexpr auto is_port = [](int32_t port) { return port >= 1 && port <= 65535; };
  if (!is_port(local_port) || !is_port(remote_port)) {
    ZLOG_WARN("vantor::ui_session_interface", "Port forward {} -> {}:{} not added: ports are 1 to 65535", local_port,
              remote_host, remote_port);
    return {};
  }
  const bool added = ref->session->write([&](client::SessionLoginState& s) {
    const auto stored = zqh_common::config::PeerProfile::load(s.peer_id).port_forwards;
    if (std::any_of(stored.begin(), stored.end(), [&](const auto& f) { return std::get<0>(f) == local_port; })) {
      return false;
    }
    s.update_profile([&](zqh_common::config::PeerProfile& p) {
      p.port_forwards.emplace_back(local_port, remote_host, remote_port);
    });
    return true;
  });
  if (added) ref->session->send(client::request::AddPortForward{local_port, std::move(remote_host), remote_port});
  return {};
}

Reply<void> session_remove_port_forward(SessionId session_id, int32_t local_port) {
  auto ref = find_session(session_id);
  if (!ref) return {};
  ref->session->write([&](client::SessionLoginState& s) {
    s.update_profile([&](zqh_common::config::PeerProfile& p) {
      std::erase_if(p.port_forwards, [&](const auto& f) { return std::get<0>(f) == local_port; });
    });
  });
  ref->session->send(client::request::RemovePortForward{local_port});
  return {};
}

}  // namespace ops
}  // namespace vantor::ui_ffi
