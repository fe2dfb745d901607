#include "src/client/login_state.h"

#include "libs/base/src/wire/input_rules.h"
#include "libs/base/src/wire/render.h"
#include "libs/grabix/src/common/codec.h"
#include "libs/grabix/src/common/wire.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/tcp/session_cipher.h"
#include "src/client/log.h"
#include "src/common/api_server.h"
#include "src/common/builtin_config.h"
#include "src/common/strict_json.h"
#include "src/common/utils.h"
#include "src/version.h"

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <random>
#include <string_view>

namespace vantor::client {

namespace cfg = zqh_common::config;

namespace {

std::string os_username() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
  return {};
}

// The account record the user signed in with, or null.
nlohmann::json signed_in_user() {
  auto info = nlohmann::json::parse(cfg::LocalConfig::get_option("user_info"), nullptr, false);
  return info.is_object() ? info : nlohmann::json();
}

// A non-empty text member of `record`, or empty.
std::string text_member(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The name the peer shows for this user: the built-in one, the account's, then the OS user's.
std::string display_name() {
  if (auto name = common::builtin_option_value("display-name"); !name.empty()) return name;
  const auto user = signed_in_user();
  if (auto name = text_member(user, "display_name"); !name.empty()) return name;
  if (auto name = text_member(user, "name"); !name.empty()) return name;
  return os_username();
}

// The picture the peer shows for this user, unless the user chose not to share it.
std::string avatar() {
  if (cfg::LocalConfig::get_option("qv-share-avatar") == "N") return {};
  std::string avatar = common::builtin_option_value("avatar");
  if (avatar.empty()) avatar = text_member(signed_in_user(), "avatar");
  return common::resolve_avatar_url(avatar, cfg::Config::get_option("api-server"),
                                    cfg::Config::get_option("custom-rendezvous-server"));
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

// The frame rate a login with custom quality asks for: the saved "custom-fps" (30 when it is no
// number), at most 30 unless more is allowed; nothing when none is saved.
std::optional<int32_t> login_custom_fps(const SessionLoginState& state, bool more_allowed) {
  const std::string saved = state.get_option("custom-fps");
  if (saved.empty()) return std::nullopt;
  int32_t fps = 30;
  const auto [end, ec] = std::from_chars(saved.data(), saved.data() + saved.size(), fps);
  if (ec != std::errc() || end != saved.data() + saved.size()) fps = 30;
  if (!more_allowed && fps >= 31) fps = 30;
  return fps;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

nlohmann::json password_source_json(const PasswordSource& source) {
  switch (source.kind) {
    case PasswordSource::Kind::PersonalAb:
      return {{"PersonalAb", bytes_of(source.value)}};
    case PasswordSource::Kind::SharedAb:
      return {{"SharedAb", source.value}};
    case PasswordSource::Kind::Undefined:
      break;
  }
  return "Undefined";
}

// "Undefined", {"PersonalAb": [bytes]} or {"SharedAb": "text"}.
std::optional<PasswordSource> password_source_of(const nlohmann::json& j) {
  if (j == "Undefined") return PasswordSource{};
  if (!j.is_object() || j.size() != 1) return std::nullopt;
  common::RecordReader variant(j, 1, common::RecordReader::Forms::ObjectOnly);
  if (j.contains("PersonalAb")) {
    const auto salted = variant.bytes("PersonalAb");
    if (variant.ok()) return PasswordSource::personal_ab(std::string(salted.begin(), salted.end()));
  } else if (j.contains("SharedAb")) {
    std::string clear = variant.text("SharedAb");
    if (variant.ok()) return PasswordSource::shared_ab(std::move(clear));
  }
  return std::nullopt;
}

struct ConnToken {
  std::string password;
  PasswordSource source;
  uint64_t session_id = 0;
};

std::optional<ConnToken> parse_conn_token(const std::string& text) {
  const auto j = common::parse_strict_json(text);
  if (!j) return std::nullopt;
  common::RecordReader token(*j, 3, common::RecordReader::Forms::ObjectOnly);
  const auto password = token.bytes("password");
  const nlohmann::json* source = token.value("password_source");
  const uint64_t session_id = token.unsigned_number("session_id");
  auto parsed_source = token.ok() ? password_source_of(*source) : std::nullopt;
  if (!parsed_source) return std::nullopt;
  return ConnToken{std::string(password.begin(), password.end()), std::move(*parsed_source), session_id};
}

// What the profile `p` keeps of the session password after a login.
void keep_password(const SessionLoginState& s, cfg::PeerProfile& p, bool shared_ab, bool personal_ab) {
  const std::string& password = s.password;
  const cfg::Bytes session_password(password.begin(), password.end());
  if (s.remember) {
    if (!password.empty() && session_password != p.password && !shared_ab) {
      p.password = session_password;
      client_log()->debug("remember password of {}", s.peer_id);
    }
  } else if (!password.empty() && personal_ab) {
    p.password = session_password;
    client_log()->debug("save ab password of {} to recent", s.peer_id);
  } else if (!p.password.empty()) {
    p.password.clear();
    client_log()->debug("remove password of {}", s.peer_id);
  }
}

uint64_t random_session_id() {
  std::random_device device;
  const uint64_t id = device() | (uint64_t{device()} << 32);
  return id == 0 ? 1 : id;
}

}  // namespace

bool PasswordSource::matches_shared_password(const std::string& password, const zqh::Hash& hash) const {
  if (kind != Kind::SharedAb || password.size() != 32) return false;
  const auto salted = zqh_common::password_security::sha256_concat(value, hash.salt());
  return std::equal(salted.begin(), salted.end(), password.begin(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

void SessionLoginState::init_for_peer(const std::string& typed_id, zqh::ConnType type,
                                      std::optional<std::string> uuid, bool force, std::optional<std::string> shared,
                                      const std::optional<std::string>& conn_token, const std::string& login_method) {
  const PeerTarget target = parse_peer_target(typed_id);
  peer_id = target.id;
  conn_type = type;
  request_approval = login_method == "request-approval";
  if (!request_approval && !login_method.empty()) {
    client_log()->warn("Failed to initialize login method: {}", login_method);
  }
  profile = cfg::PeerProfile::load(peer_id);
  remember = !profile.password.empty();
  session_id = 0;
  if (auto token = conn_token ? parse_conn_token(*conn_token) : std::nullopt) {
    password = std::move(token->password);
    password_source = std::move(token->source);
    session_id = token->session_id;
  }
  if (session_id == 0) session_id = random_session_id();
  restart_requested.reset();
  supported_encoding.Clear();
  init_connect_state(target, force, std::move(uuid));
  shared_password = std::move(shared);
  const char* admin = std::getenv("IS_TERMINAL_ADMIN");
  terminal_admin = type == zqh::TERMINAL && admin && std::string_view(admin) == "Y";
}

std::optional<std::string> SessionLoginState::get_conn_token() const {
  if (password.empty()) return std::nullopt;
  nlohmann::ordered_json token;
  token["password"] = bytes_of(password);
  token["password_source"] = password_source_json(password_source);
  token["session_id"] = session_id;
  return token.dump();
}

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

namespace {

using SetBool = void (zqh::OptionMessage::*)(zqh::OptionMessage_BoolOption);

// The toggles: the name the user interface uses, an older spelling some callers still use,
// the profile field and the peer option that follows it (none: only this side cares).
struct Toggle {
  const char* name;
  const char* alias;
  bool cfg::PeerProfile::*field;
  SetBool peer_option;
};
constexpr Toggle kToggles[] = {
    {"show-remote-cursor", "show_remote_cursor", &cfg::PeerProfile::show_remote_cursor,
     &zqh::OptionMessage::set_show_remote_cursor},
    {"lock-after-session-end", "lock_after_session_end", &cfg::PeerProfile::lock_after_session_end,
     &zqh::OptionMessage::set_lock_after_session_end},
    {"terminal-persistent", "terminal_persistent", &cfg::PeerProfile::terminal_persistent,
     &zqh::OptionMessage::set_terminal_persistent},
    {"privacy-mode", "privacy_mode", &cfg::PeerProfile::privacy_mode, &zqh::OptionMessage::set_privacy_mode},
    {"allow_swap_key", "allow-swap-key", &cfg::PeerProfile::allow_swap_key, nullptr},
    {"disable-audio", "disable_audio", &cfg::PeerProfile::disable_audio, &zqh::OptionMessage::set_disable_audio},
    {"disable-clipboard", "disable_clipboard", &cfg::PeerProfile::disable_clipboard,
     &zqh::OptionMessage::set_disable_clipboard},
    {"enable-file-copy-paste", "enable_file_copy_paste", &cfg::PeerProfile::enable_file_copy_paste,
     &zqh::OptionMessage::set_enable_file_transfer},
    {"show-quality-monitor", "show_quality_monitor", &cfg::PeerProfile::show_quality_monitor, nullptr},
    {"follow-remote-cursor", "follow_remote_cursor", &cfg::PeerProfile::follow_remote_cursor,
     &zqh::OptionMessage::set_follow_remote_cursor},
    {"follow-remote-window", "follow_remote_window", &cfg::PeerProfile::follow_remote_window,
     &zqh::OptionMessage::set_follow_remote_window},
    {"view-only", "view_only", &cfg::PeerProfile::view_only, nullptr},
    {"show-my-cursor", "show_my_cursor", &cfg::PeerProfile::show_my_cursor, &zqh::OptionMessage::set_show_my_cursor},
};

const Toggle* find_toggle(const std::string& name) {
  for (const auto& t : kToggles) {
    if (name == t.name || name == t.alias) return &t;
  }
  return nullptr;
}

zqh::OptionMessage_BoolOption yes_no(bool on) { return on ? zqh::OptionMessage::Yes : zqh::OptionMessage::No; }

zqh::Message option_message(const zqh::OptionMessage& option) {
  zqh::Message msg;
  *msg.mutable_misc()->mutable_option() = option;
  return msg;
}

}  // namespace

bool SessionLoginState::get_toggle_option(const std::string& key) const {
  if (const Toggle* t = find_toggle(key)) return profile.*(t->field);
  return !get_option(key).empty();
}

void SessionLoginState::update_profile(const std::function<void(cfg::PeerProfile&)>& change) {
  cfg::PeerProfile p = cfg::PeerProfile::load(peer_id);
  change(p);
  cfg::PeerProfile::store(p, peer_id);
  profile = std::move(p);
}

void SessionLoginState::save_option(const std::string& key, const std::string& value) {
  if (get_option(key) == value) return;
  update_profile([&](cfg::PeerProfile& p) { p.options[key] = value; });
}

std::string SessionLoginState::get_ui_option(const std::string& key) const {
  auto it = profile.ui_options.find(key);
  return it == profile.ui_options.end() ? std::string() : it->second;
}

void SessionLoginState::set_ui_option(const std::string& key, const std::string& value) {
  update_profile([&](cfg::PeerProfile& p) {
    if (value.empty()) {
      p.ui_options.erase(key);
    } else {
      p.ui_options[key] = value;
    }
  });
}

std::optional<zqh::Message> SessionLoginState::toggle_option(const std::string& name) {
  zqh::OptionMessage option;
  if (name.find("block-input") != std::string::npos) {
    if (name == "block-input") option.set_block_input(zqh::OptionMessage::Yes);
    else if (name == "unblock-input") option.set_block_input(zqh::OptionMessage::No);
    else return std::nullopt;
    return option_message(option);
  }
  const Toggle* t = find_toggle(name);
  if (!t) {
    update_profile([&](cfg::PeerProfile& p) {
      auto it = p.options.find(name);
      if (it != p.options.end() && !it->second.empty()) {
        p.options.erase(it);
      } else {
        p.options[name] = "Y";
      }
    });
    return std::nullopt;
  }
  update_profile([&](cfg::PeerProfile& p) {
    if (t->field == &cfg::PeerProfile::privacy_mode) {
      option.set_privacy_mode(p.privacy_mode ? zqh::OptionMessage::No : zqh::OptionMessage::Yes);
      return;
    }
    const bool on = !(p.*(t->field));
    p.*(t->field) = on;
    if (t->field == &cfg::PeerProfile::view_only) {
      option.set_disable_keyboard(yes_no(on));
      if (on) {
        option.set_disable_clipboard(zqh::OptionMessage::Yes);
        option.set_enable_file_transfer(zqh::OptionMessage::No);
        option.set_lock_after_session_end(zqh::OptionMessage::No);
        option.set_show_remote_cursor(zqh::OptionMessage::Yes);
      } else {
        option.set_disable_clipboard(yes_no(p.disable_clipboard));
        option.set_show_remote_cursor(yes_no(p.show_remote_cursor));
        option.set_enable_file_transfer(yes_no(p.enable_file_copy_paste));
        option.set_lock_after_session_end(yes_no(p.lock_after_session_end));
        if (p.show_my_cursor) {
          p.show_my_cursor = false;
          option.set_show_my_cursor(zqh::OptionMessage::No);
        }
      }
    } else if (t->peer_option) {
      (option.*(t->peer_option))(yes_no(on));
    }
  });
  return option_message(option);
}

std::optional<zqh::Message> SessionLoginState::set_image_quality(const std::string& quality) {
  update_profile([&](cfg::PeerProfile& p) { p.image_quality = quality; });
  zqh::OptionMessage option;
  if (quality == "best") option.set_image_quality(zqh::Best);
  else if (quality == "balanced") option.set_image_quality(zqh::Balanced);
  else if (quality == "low") option.set_image_quality(zqh::Low);
  else return std::nullopt;
  return option_message(option);
}

std::optional<zqh::Message> SessionLoginState::set_custom_image_quality(int32_t quality) {
  const int64_t scaled = int64_t{quality} * 256;
  if (scaled > INT32_MAX || scaled < INT32_MIN) return std::nullopt;
  zqh::OptionMessage option;
  option.set_custom_image_quality(static_cast<int32_t>(scaled));
  update_profile([&](cfg::PeerProfile& p) {
    p.image_quality = "custom";
    p.custom_image_quality = {quality};
  });
  return option_message(option);
}

zqh::Message SessionLoginState::set_custom_fps(int32_t fps, bool save) {
  zqh::OptionMessage option;
  option.set_custom_fps(fps);
  if (save) update_profile([&](cfg::PeerProfile& p) { p.options["custom-fps"] = std::to_string(fps); });
  custom_fps = fps;
  return option_message(option);
}

zqh::Message SessionLoginState::build_login_request(const std::string& os_username_text,
                                                    const std::string& os_password,
                                                    const std::string& login_password) const {
  zqh::Message msg;
  auto* lr = msg.mutable_login_request();
  // A peer found through another rendezvous server knows itself by its own id, and reaches us
  // back through ours.
  lr->set_username(other_server ? other_server->real_id : peer_id);
  if (!request_approval) lr->set_password(login_password);
  std::string my_id = cfg::Config::get_id();
  if (other_server) {
    const std::string ours = cfg::Config::pick_rendezvous_server();
    if (!ours.starts_with(':')) my_id += "@" + ours;
  }
  lr->set_my_id(my_id);
  lr->set_my_name(display_name());
  lr->set_avatar(avatar());
  lr->set_session_id(session_id);
  lr->set_version(kProtocolVersion);
  lr->set_my_platform("Linux");
  lr->set_video_ack_required(false);
  // A peer that trusted this machine before credentials existed knows it by this identifier.
  if (get_option("trust-this-device") == "Y") {
    const auto hwid = common::hashed_machine_uid();
    lr->set_hwid(std::string(hwid.begin(), hwid.end()));
  }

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
      lr->mutable_terminal()->set_service_id(get_option(terminal_service_option()));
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
    if (auto fps = login_custom_fps(*this, more_allowed)) option->set_custom_fps(*fps);
  }
  const bool view_only = profile.view_only;
  if (view_only) {
    option->set_disable_keyboard(zqh::OptionMessage::Yes);
    option->set_show_remote_cursor(zqh::OptionMessage::Yes);
    if (profile.show_my_cursor) option->set_show_my_cursor(zqh::OptionMessage::Yes);
  } else if (profile.show_remote_cursor) {
    option->set_show_remote_cursor(zqh::OptionMessage::Yes);
  }
  if (profile.follow_remote_cursor) option->set_follow_remote_cursor(zqh::OptionMessage::Yes);
  if (profile.follow_remote_window) option->set_follow_remote_window(zqh::OptionMessage::Yes);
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

std::optional<std::string> SessionLoginState::handle_peer_info(const zqh::PeerInfo& info) {
  peer_info = info;
  current_display = info.current_display();
  const int64_t version = info.version().empty() ? 0 : zqh_common::get_version_number(info.version());
  const bool shared_ab = password_source.matches_shared_password(password, hash);
  const bool personal_ab = password_source.is_personal_ab(password);
  update_profile([&](cfg::PeerProfile& p) {
    p.info.username = info.username();
    p.info.hostname = info.hostname();
    p.info.platform = info.platform();
    if (!request_approval) keep_password(*this, p, shared_ab, personal_ab);
    if (other_server && other_server->server != "public") p.options["other-server-key"] = other_server->key;
    if (force_relay) p.options["force-always-relay"] = "Y";
    // A mode this peer does not take (or no text of a mode) falls back to the legacy one.
    const auto mode = base::input::keyboard_mode_from_text(p.keyboard_mode);
    if (p.keyboard_mode.empty()) {
      p.keyboard_mode = common::is_keyboard_mode_supported(zqh::Map, version, info.platform()) ? "map" : "legacy";
    } else if (!mode || !common::is_keyboard_mode_supported(*mode, version, info.platform())) {
      p.keyboard_mode = "legacy";
    }
  });
  supported_encoding = info.encoding();
  client_log()->info("peer info supported_encoding:{}", base::debug_string(info.encoding()));
  if (request_approval || profile.password.empty() || shared_ab || personal_ab) return std::nullopt;
  return std::string(profile.password.begin(), profile.password.end());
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
