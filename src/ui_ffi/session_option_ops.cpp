// Bodies of the session option and view-setting operations: toggles, per-peer options, the
// UI's own settings per peer and local, the view settings and image quality. Every writer
// changes one field of a fresh load of the peer's file under the session's write lock; what
// the peer must honour goes to it afterwards, with the lock released.
#include "libs/base/src/wire/input_rules.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/client/clipboard_sync.h"
#include "src/common/api_server.h"
#include "src/common/utils.h"
#include "src/keyboard/api.h"
#include "src/ui_ffi/input_ops.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/ui_session_interface/session_object.h"

namespace vantor::ui_ffi {

namespace usi = ui_session_interface;
using client::SessionLoginState;
using usi::SessionId;
using zqh_common::config::PeerProfile;

namespace {

// A copy of one field of the session's profile; nothing for an unknown session.
template <class F>
auto read_profile(const SessionId& id, F&& field) -> std::optional<std::decay_t<decltype(field(PeerProfile{}))>> {
  auto ref = find_session(id);
  if (!ref) return std::nullopt;
  return ref->session->read([&](const SessionLoginState& s) { return field(s.profile); });
}

template <class F>
void write_profile(const SessionId& id, F&& change) {
  if (auto ref = find_session(id)) {
    ref->session->write([&](SessionLoginState& s) { s.update_profile(change); });
  }
}

void send_all(const usi::SessionRef& ref, std::vector<zqh::Message> messages) {
  for (auto& m : messages) ref.session->send_message(std::move(m));
}

int64_t peer_version(const usi::SessionRef& ref) {
  auto info = ref.sink->peer_info();
  return info ? zqh_common::get_version_number(info->version()) : 0;
}

std::optional<std::string> read_option(const SessionId& id, const std::string& key) {
  auto ref = find_session(id);
  if (!ref) return std::nullopt;
  return usi::get_option(*ref->session, key);
}

}  // namespace

std::vector<zqh::Message> image_quality_messages(SessionLoginState& state, const std::string& quality) {
  std::vector<zqh::Message> out;
  if (auto m = state.set_image_quality(quality)) out.push_back(std::move(*m));
  if (quality != "custom" && state.custom_fps && *state.custom_fps != 30) out.push_back(state.set_custom_fps(30, false));
  return out;
}

void sync_peer_option_to_ui(const usi::SessionRef& ref, const SessionId& origin, const std::string& name) {
  nlohmann::json fields;
  if (name == "view-only") {
    fields = {{"k", name}, {"v", ref.session->read([](const SessionLoginState& s) { return s.profile.view_only; })}};
  } else if (name == "keyboard_mode" || name == "input_source") {
    fields = {{"k", name}, {"v", ""}};
  } else {
    return;
  }
  ref.sink->push_event_json("sync_peer_option", fields, std::nullopt, {origin});
}

namespace ops {

Reply<std::optional<bool>> session_get_toggle_option(SessionId session_id, std::string arg) {
  auto ref = find_session(session_id);
  if (!ref) return std::optional<bool>();
  return std::optional<bool>(ref->session->read([&](const SessionLoginState& s) { return s.get_toggle_option(arg); }));
}

Reply<bool> session_get_toggle_option_sync(SessionId session_id, std::string arg) {
  auto r = session_get_toggle_option(session_id, std::move(arg));
  return r->value_or(false);
}

Reply<void> session_toggle_option(SessionId session_id, std::string value) {
  if (auto ref = find_session(session_id)) {
    zqh_common::log::target("vantor::ui_ffi")->warn("toggle option {}", value);
    auto msg = ref->session->write([&](SessionLoginState& s) { return s.toggle_option(value); });
    if (msg) ref->session->send_message(std::move(*msg));
    if (value == "view-only") {
      // Keys held for a shortcut now may never be released through this view.
      const bool on = ref->session->read([](const SessionLoginState& s) { return s.get_toggle_option("view-only"); });
      keyboard::wire_session_option_toggled(keyboard_id(session_id), value, on);
    }
    sync_peer_option_to_ui(*ref, session_id, value);
    auto& clip = client::ClientClipboard::process();
    if (value == "view-only" || value == "disable-clipboard") clip.update_text_clipboard_required();
    if (value == "view-only" || value == "enable-file-copy-paste") clip.update_file_clipboard_required();
  }
  return {};
}

Reply<std::optional<std::string>> session_get_option(SessionId session_id, std::string arg) {
  return read_option(session_id, arg);
}

Reply<std::string> session_get_peer_option(SessionId session_id, std::string name) {
  return read_option(session_id, name).value_or("");
}

Reply<void> session_peer_option(SessionId session_id, std::string name, std::string value) {
  if (auto ref = find_session(session_id)) usi::set_option(*ref->session, name, value);
  return {};
}

Reply<std::optional<std::string>> session_get_ui_option(SessionId session_id, std::string k) {
  auto ref = find_session(session_id);
  if (!ref) return std::optional<std::string>();
  return std::optional<std::string>(ref->session->read([&](const SessionLoginState& s) { return s.get_ui_option(k); }));
}

Reply<void> session_set_ui_option(SessionId session_id, std::string k, std::string v) {
  if (auto ref = find_session(session_id)) ref->session->write([&](SessionLoginState& s) { s.set_ui_option(k, v); });
  return {};
}

Reply<std::string> get_local_ui_option(std::string k) { return zqh_common::config::LocalConfig::get_ui_option(k); }

Reply<void> set_local_ui_option(std::string k, std::string v) {
  zqh_common::config::LocalConfig::set_ui_option(k, v);
  return {};
}

Reply<std::string> get_local_kb_layout_type() { return zqh_common::config::LocalConfig::get_kb_layout_type(); }

Reply<void> set_local_kb_layout_type(std::string kb_layout_type) {
  zqh_common::config::LocalConfig::set_kb_layout_type(kb_layout_type);
  return {};
}

#define VANTOR_VIEW_SETTING(getter, setter, type, field)                                  \
  Reply<std::optional<type>> getter(SessionId session_id) {                                \
    return read_profile(session_id, [](const PeerProfile& p) { return p.field; });        \
  }                                                                                        \
  Reply<void> setter(SessionId session_id, type value) {                                   \
    write_profile(session_id, [&](PeerProfile& p) { p.field = std::move(value); });       \
    return {};                                                                             \
  }
VANTOR_VIEW_SETTING(session_get_view_style, session_set_view_style, std::string, view_style)
VANTOR_VIEW_SETTING(session_get_scroll_style, session_set_scroll_style, std::string, scroll_style)
VANTOR_VIEW_SETTING(session_get_edge_scroll_edge_thickness, session_set_edge_scroll_edge_thickness, int32_t,
                    edge_scroll_edge_thickness)
VANTOR_VIEW_SETTING(session_get_reverse_mouse_wheel_sync, session_set_reverse_mouse_wheel, std::string,
                    reverse_mouse_wheel)
VANTOR_VIEW_SETTING(session_get_displays_as_individual_windows, session_set_displays_as_individual_windows,
                    std::string, displays_as_individual_windows)
VANTOR_VIEW_SETTING(session_get_use_all_my_displays_for_the_remote_session,
                    session_set_use_all_my_displays_for_the_remote_session, std::string,
                    use_all_my_displays_for_the_remote_session)
VANTOR_VIEW_SETTING(session_get_trackpad_speed, session_set_trackpad_speed, int32_t, trackpad_speed)
#undef VANTOR_VIEW_SETTING

Reply<std::optional<std::string>> session_get_image_quality(SessionId session_id) {
  return read_profile(session_id, [](const PeerProfile& p) { return p.image_quality; });
}

Reply<void> session_set_image_quality(SessionId session_id, std::string value) {
  if (auto ref = find_session(session_id)) {
    send_all(*ref, ref->session->write([&](SessionLoginState& s) { return image_quality_messages(s, value); }));
  }
  return {};
}

Reply<std::optional<std::vector<int32_t>>> session_get_custom_image_quality(SessionId session_id) {
  return read_profile(session_id, [](const PeerProfile& p) { return p.custom_image_quality; });
}

Reply<void> session_set_custom_image_quality(SessionId session_id, int32_t value) {
  auto ref = find_session(session_id);
  if (!ref) return {};
  auto msg = ref->session->write([&](SessionLoginState& s) { return s.set_custom_image_quality(value); });
  if (!msg) return zqh_common::Error::invalid_input("custom image quality " + std::to_string(value) + " is out of range");
  ref->session->send_message(std::move(*msg));
  return {};
}

Reply<void> session_set_custom_fps(SessionId session_id, int32_t fps) {
  if (auto ref = find_session(session_id)) {
    ref->session->send_message(ref->session->write([&](SessionLoginState& s) { return s.set_custom_fps(fps, true); }));
  }
  return {};
}

Reply<std::optional<std::string>> session_get_keyboard_mode(SessionId session_id) {
  auto ref = find_session(session_id);
  if (!ref) return std::optional<std::string>();
  const int64_t version = peer_version(*ref);
  return std::optional<std::string>(ref->session->read([&](const SessionLoginState& s) -> std::string {
    const auto mode = base::input::keyboard_mode_from_text(s.profile.keyboard_mode);
    if (mode && common::is_keyboard_mode_supported(*mode, version, s.profile.info.platform)) {
      return s.profile.keyboard_mode;
    }
    return "legacy";
  }));
}

Reply<void> session_set_keyboard_mode(SessionId session_id, std::string value) {
  if (auto ref = find_session(session_id)) {
    ref->session->write([&](SessionLoginState& s) {
      s.update_profile([&](PeerProfile& p) { p.keyboard_mode = value; });
    });
    sync_peer_option_to_ui(*ref, session_id, "keyboard_mode");
  }
  return {};
}

Reply<bool> session_is_keyboard_mode_supported(SessionId session_id, std::string mode) {
  const auto parsed = base::input::keyboard_mode_from_text(mode);
  if (!parsed) return false;
  auto ref = find_session(session_id);
  if (!ref) return false;
  const int64_t version = peer_version(*ref);
  return ref->session->read([&](const SessionLoginState& s) {
    return common::is_keyboard_mode_supported(*parsed, version, s.profile.info.platform);
  });
}

Reply<std::optional<std::string>> session_get_common_sync(SessionId session_id, std::string key, std::string param) {
  return session_get_common(std::move(session_id), std::move(key), std::move(param));
}

Reply<std::string> session_get_audit_server_sync(SessionId session_id, std::string typ) {
  using zqh_common::config::Config;
  using zqh_common::config::LocalConfig;
  if (!find_session(session_id) || LocalConfig::get_option("access_token").empty()) return std::string();
  return common::get_audit_server(Config::get_option("api-server"), Config::get_option("custom-rendezvous-server"),
                                  typ);
}

}  // namespace ops
}  // namespace vantor::ui_ffi
