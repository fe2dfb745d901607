#include "src/client/login_state.h"

#include "libs/grabix/src/common/codec.h"
#include "libs/grabix/src/common/wire.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/tcp/session_cipher.h"
#include "src/version.h"

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vantor::client {

namespace cfg = zqh_common::config;

namespace {

std::string os_username() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
  return {};
}

// "display-name" is not a built-in here; the user's profile name, then the OS user.
std::string display_name() {
  const auto info = nlohmann::json::parse(cfg::LocalConfig::get_option("user_info"), nullptr, false);
  if (info.is_object()) {
    if (auto it = info.find("display_name"); it != info.end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
    if (auto it = info.find("name"); it != info.end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  return os_username();
}

// What this side decodes for the session: every codec it has a decoder for except those its
// decoder threads gave up on, and the preferred one.
zqh::SupportedDecoding supported_decoding(const SessionLoginState& state) {
  const bool texture = cfg::LocalConfig::get_option("use-texture-render") == "Y";
  auto decoding = grabix::Decoder::supported_decodings(state.peer_id, texture, std::nullopt, state.unsupported_codecs);
  // A preference set on this session wins over the stored profile's.
  const std::string preference = state.get_option("codec-preference");
  if (preference == "vp8") decoding.set_prefer(zqh::SupportedDecoding::VP8);
  if (preference == "vp9") decoding.set_prefer(zqh::SupportedDecoding::VP9);
  if (preference == "av1") decoding.set_prefer(zqh::SupportedDecoding::AV1);
  return decoding;
}

}  // namespace

void SessionLoginState::init_connect_state(const PeerTarget& target, bool force, std::optional<std::string> uuid) {
  force_relay = cfg::option_value_to_bool("force-always-relay", get_option("force-always-relay")) || force ||
                target.force_relay;
  if (force_relay) {
    proxy_or_force_relay = relay_only = true;
  } else {
    proxy_or_force_relay = cfg::Config::has_proxy();
    relay_only = proxy_or_force_relay || cfg::Config::allow_websocket();
  }
  other_server = target.other_server;
  if (other_server && other_server->key.empty()) other_server->key = get_option("other-server-key");
  if (uuid && uuid->empty()) uuid.reset();
  switch_uuid = std::move(uuid);
}

std::string SessionLoginState::switch_code() const {
  if (!switch_uuid) return {};
  namespace ps = zqh_common::password_security;
  return ps::base64_encode(ps::sha256_concat(*switch_uuid, {}));
}

std::string SessionLoginState::get_option(const std::string& key) const {
  auto it = profile.options.find(key);
  return it == profile.options.end() ? std::string() : it->second;
}

void SessionLoginState::set_option(const std::string& key, const std::string& value) {
  if (value.empty()) {
    profile.options.erase(key);
  } else {
    profile.options[key] = value;
  }
}

bool SessionLoginState::get_toggle_option(const std::string& key) const {
  if (key == "view_only" || key == "view-only") return profile.view_only;
  if (key == "show_remote_cursor") return profile.show_remote_cursor;
  if (key == "disable_audio") return profile.disable_audio;
  if (key == "disable_clipboard") return profile.disable_clipboard;
  if (key == "allow_swap_key") return profile.allow_swap_key;
  if (key == "lock_after_session_end") return profile.lock_after_session_end;
  if (key == "privacy_mode") return profile.privacy_mode;
  if (key == "enable-file-copy-paste") return profile.enable_file_copy_paste;
  if (key == "show_my_cursor") return profile.show_my_cursor;
  if (key == "follow-remote-cursor") return profile.follow_remote_cursor;
  if (key == "follow-remote-window") return profile.follow_remote_window;
  if (key == "terminal-persistent") return profile.terminal_persistent;
  return get_option(key) == "Y";
}

zqh::Message SessionLoginState::build_login_request(const std::string& os_username_text,
                                                    const std::string& os_password,
                                                    const std::string& login_password) const {
  zqh::Message msg;
  auto* lr = msg.mutable_login_request();
  lr->set_username(peer_id);
  if (get_option("approve-mode") != "request-approval") lr->set_password(login_password);
  lr->set_my_id(cfg::Config::get_id());
  lr->set_my_name(display_name());
  lr->set_session_id(session_id);
  lr->set_version(kProtocolVersion);
  lr->set_my_platform("Linux");
  lr->set_video_ack_required(false);

  switch (conn_type) {
    case zqh::FILE_TRANSFER:
      lr->mutable_file_transfer()->set_show_hidden(!get_option("remote_show_hidden").empty());
      return msg;
    case zqh::PORT_FORWARD:
    case zqh::RDP: {
      auto* pf = lr->mutable_port_forward();
      pf->set_host(port_forward_host);
      pf->set_port(port_forward_port);
      pf->set_multiplex(port_forward_multiplex);
      return msg;
    }
    case zqh::TERMINAL:
      lr->mutable_terminal()->set_service_id(get_option("terminal-service-id"));
      lr->mutable_os_login()->set_username(os_username_text);
      lr->mutable_os_login()->set_password(os_password);
      if (profile.terminal_persistent) lr->mutable_option()->set_terminal_persistent(zqh::OptionMessage::Yes);
      return msg;
    case zqh::VIEW_CAMERA:
      lr->mutable_view_camera();
      break;
    default:
      break;
  }

  // Remote desktop and camera view: what the user chose for this peer.
  auto* option = lr->mutable_option();
  const bool more_allowed = direct == DirectState::Direct || !cfg::Config::get_option("custom-rendezvous-server").empty();
  if (profile.image_quality == "best") {
    option->set_image_quality(zqh::Best);
  } else if (profile.image_quality == "low") {
    option->set_image_quality(zqh::Low);
  } else if (profile.image_quality == "custom") {
    int32_t q = profile.custom_image_quality.empty() ? 50 : profile.custom_image_quality.front();
    if (!more_allowed && q > 100) q = 50;
    option->set_custom_image_quality(q * 256);
  }
  const bool view_only = profile.view_only;
  if (view_only) {
    option->set_disable_keyboard(zqh::OptionMessage::Yes);
    option->set_show_remote_cursor(zqh::OptionMessage::Yes);
  } else if (profile.show_remote_cursor) {
    option->set_show_remote_cursor(zqh::OptionMessage::Yes);
  }
  if (!view_only && profile.lock_after_session_end) option->set_lock_after_session_end(zqh::OptionMessage::Yes);
  if (profile.disable_audio) option->set_disable_audio(zqh::OptionMessage::Yes);
  if (view_only || profile.disable_clipboard) option->set_disable_clipboard(zqh::OptionMessage::Yes);
  if (!view_only && profile.enable_file_copy_paste) option->set_enable_file_transfer(zqh::OptionMessage::Yes);

  *option->mutable_supported_decoding() = supported_decoding(*this);
  return msg;
}

zqh::Message SessionLoginState::supported_decodings_message() const {
  zqh::Message msg;
  *msg.mutable_misc()->mutable_option()->mutable_supported_decoding() = supported_decoding(*this);
  return msg;
}

void SessionLoginState::handle_peer_info(const zqh::PeerInfo& info) {
  peer_info = info;
  current_display = info.current_display();
}

bool SessionLoginState::is_restarting_remote_device() const {
  return restart_requested && std::chrono::steady_clock::now() - *restart_requested < std::chrono::seconds(300);
}

std::string SessionLoginState::text_digest() const {
  if (!digest_text || digest_text->empty()) return {};
  const auto digest = zqh_common::sha256_concat(
      std::span(reinterpret_cast<const uint8_t*>(digest_text->data()), digest_text->size()), {});
  return std::string(digest.begin(), digest.end());
}

}  // namespace vantor::client
