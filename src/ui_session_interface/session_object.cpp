#include "src/ui_session_interface/session_object.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/client/ui_events.h"
#include "src/ipc/connection.h"
#include "src/ui_session_interface/session_id.h"

#include <nlohmann/json.hpp>

namespace vantor::ui_session_interface {

namespace {

using client::SessionLoginState;

constexpr const char* kRemoteDir = "remote_dir";
constexpr uint64_t kSwitchSidesTimeoutMs = 1000;
// A display switch this long after the request no longer counts as its answer.
constexpr std::chrono::seconds kResolutionAnswerWindow{14};

int64_t peer_version(const SessionLoginState& s) {
  return s.peer_info ? zqh_common::get_version_number(s.peer_info->version()) : 0;
}

void set_custom_resolution(SessionLoginState& s, int32_t display, std::optional<zqh_common::config::Resolution> size) {
  const std::string key = std::to_string(display);
  if (!size && !s.profile.custom_resolutions.count(key)) return;
  s.update_profile([&](zqh_common::config::PeerProfile& p) {
    if (size) {
      p.custom_resolutions[key] = *size;
    } else {
      p.custom_resolutions.erase(key);
    }
  });
}

}  // namespace

void change_prefer_codec(client::Session& session) {
  auto msg = session.read([](const SessionLoginState& s) { return s.supported_decodings_message(); });
  session.send_message(std::move(msg));
}

std::string get_platform(const client::Session& session, bool is_remote) {
  if (!is_remote) return "Linux";
  return session.read([](const SessionLoginState& s) { return s.peer_info ? s.peer_info->platform() : std::string(); });
}

std::string get_path_sep(const client::Session& session, bool is_remote) {
  return get_platform(session, is_remote) == "Windows" ? "\\" : "/";
}

std::string remote_dir_of(const std::string& stored, const std::string& user) {
  const auto map = nlohmann::json::parse(stored, nullptr, false);
  if (!map.is_object()) return {};
  auto it = map.find(user);
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string with_remote_dir(const std::string& stored, const std::string& user, const std::string& dir) {
  auto map = nlohmann::json::parse(stored, nullptr, false);
  if (!map.is_object()) map = nlohmann::json::object();
  map[user] = dir;
  return map.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string get_option(const client::Session& session, const std::string& key) {
  return session.read([&](const SessionLoginState& s) {
    if (key == kRemoteDir) return remote_dir_of(s.get_option(kRemoteDir), s.profile.info.username);
    return s.get_option(key);
  });
}

void set_option(client::Session& session, const std::string& key, const std::string& value) {
  session.write([&](SessionLoginState& s) {
    if (key == kRemoteDir) {
      s.save_option(kRemoteDir, with_remote_dir(s.get_option(kRemoteDir), s.profile.info.username, value));
    } else {
      s.save_option(key, value);
    }
  });
}

void change_resolution(client::Session& session, int32_t display, int32_t width, int32_t height) {
  {
    std::lock_guard lock(session.last_change_display_mutex);
    session.last_change_display = {zqh_common::clock().now(), display, width, height};
  }
  zqh::Message msg;
  const int64_t version = session.read([](const SessionLoginState& s) { return peer_version(s); });
  if (version < zqh_common::get_version_number("1.2.4")) {
    msg.mutable_misc()->mutable_change_resolution()->set_width(width);
    msg.mutable_misc()->mutable_change_resolution()->set_height(height);
  } else {
    auto* c = msg.mutable_misc()->mutable_change_display_resolution();
    c->set_display(display);
    c->mutable_resolution()->set_width(width);
    c->mutable_resolution()->set_height(height);
  }
  session.send_message(std::move(msg));
}

void handle_switch_display(client::Session& session, const zqh::SwitchDisplay& sd) {
  session.sink().push_event("switch_display", client::switch_display_fields(sd));
  const zqh::Resolution& original = sd.original_resolution();
  if (sd.width() == original.width() && sd.height() == original.height()) {
    session.write([&](SessionLoginState& s) { set_custom_resolution(s, sd.display(), std::nullopt); });
    return;
  }
  std::lock_guard lock(session.last_change_display_mutex);
  const auto& asked = session.last_change_display;
  if (asked.display != sd.display()) return;
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(zqh_common::clock().now() - asked.time);
  const bool answers = since <= kResolutionAnswerWindow && asked.width == sd.width() && asked.height == sd.height();
  session.write([&](SessionLoginState& s) {
    if (answers) {
      set_custom_resolution(s, sd.display(), zqh_common::config::Resolution{sd.width(), sd.height()});
    } else {
      set_custom_resolution(s, sd.display(), std::nullopt);
    }
  });
}

zqh_common::Task<void> switch_sides(std::shared_ptr<client::Session> session) {
  const std::string main_channel;
  auto conn = co_await ipc::connect(kSwitchSidesTimeoutMs, main_channel);
  if (!conn) {
    zqh_common::log::target("vantor::ui_session_interface")
        ->info("server not started (will try to start): {}", conn.error().message);
    co_return;
  }
  ipc::Data request;
  request.value = ipc::Data::SwitchSidesRequest{session->read([](const SessionLoginState& s) { return s.peer_id; })};
  auto sent = co_await (*conn)->send(request);
  if (!sent) co_return;
  auto answer = co_await (*conn)->next_timeout(kSwitchSidesTimeoutMs);
  if (!answer || !*answer) co_return;
  const auto* token = std::get_if<ipc::Data::SwitchSidesRequest>(&(*answer)->value);
  if (!token) co_return;
  const auto uuid = SessionId::parse(token->value);
  if (!uuid) co_return;
  zqh::Message msg;
  msg.mutable_misc()->mutable_switch_sides_request()->set_uuid(uuid->bytes.data(), uuid->bytes.size());
  session->send_message(std::move(msg));
}

}  // namespace vantor::ui_session_interface
