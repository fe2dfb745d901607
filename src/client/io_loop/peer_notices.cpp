#include "src/client/io_loop/peer_notices.h"

#include "libs/base/src/wire/render.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "src/client/log.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>
#include <string_view>

namespace vantor::client {

namespace {

using BN = zqh::BackNotification;

// A JSON boolean true; anything else (a missing key, "true" as text) is false.
bool json_true(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

void box(Session& session, const std::string& type, const std::string& title, const std::string& text) {
  session.on_connection_error(type, title, text, "");
}

// The peer's virtual displays belong to our own indirect-display driver on an installed
// Windows peer; nothing else takes a virtual-display request.
bool has_virtual_displays(const PeerFacts& facts) {
  return facts.platform == "Windows" && facts.installed &&
         (facts.idd_impl == "lumeo_idd" || facts.idd_impl == "amyuni_idd");
}

// Stores the peer's privacy-mode flag (and, when on, the implementation it runs) in its profile
// and lets the user interface read it again.
void save_privacy_mode(Session& session, bool on, std::optional<std::string> impl_key = std::nullopt) {
  session.write([&](SessionLoginState& s) {
    s.update_profile([&](zqh_common::config::PeerProfile& p) {
      p.privacy_mode = on;
      if (impl_key) p.options["privacy-mode-impl-key"] = *impl_key;
    });
  });
  session.sink().push_event("update_privacy_mode", nlohmann::json::object());
}

std::string or_text(const std::string& details, const char* fallback) { return details.empty() ? fallback : details; }

void handle_block_input(Session& session, const BN& notice) {
  auto input_state = [&](const char* state) {
    session.sink().push_event("update_block_input_state", {{"input_state", state}});
  };
  switch (notice.block_input_state()) {
    case BN::BlkOnSucceeded:
      input_state("on");
      break;
    case BN::BlkOnFailed:
      box(session, "custom-error", "Block user input", or_text(notice.details(), "Failed"));
      input_state("off");
      break;
    case BN::BlkOffSucceeded:
      input_state("off");
      break;
    case BN::BlkOffFailed:
      box(session, "custom-error", "Unblock user input", or_text(notice.details(), "Failed"));
      break;
    default:
      break;
  }
}

bool handle_privacy_mode(Session& session, const BN& notice) {
  const char* kTitle = "Privacy mode";
  switch (notice.privacy_mode_state()) {
    case BN::PrvOnByOther:
      box(session, "error", "Connecting...", "Someone turns on privacy mode, exit");
      return false;
    case BN::PrvNotSupported:
      box(session, "custom-error", kTitle, "Unsupported");
      save_privacy_mode(session, false);
      break;
    case BN::PrvOnSucceeded:
      box(session, "custom-nocancel", kTitle, "Enter privacy mode");
      save_privacy_mode(session, true, notice.impl_key().empty() ? "privacy_mode_impl_mag" : notice.impl_key());
      break;
    case BN::PrvOnFailedDenied:
      box(session, "custom-error", kTitle, "Peer denied");
      save_privacy_mode(session, false);
      break;
    case BN::PrvOnFailedPlugin:
    case BN::PrvOnFailed:
      box(session, "custom-error", kTitle, or_text(notice.details(), "Failed"));
      save_privacy_mode(session, false);
      break;
    case BN::PrvOffSucceeded:
      box(session, "custom-nocancel", kTitle, "Exit privacy mode");
      save_privacy_mode(session, false);
      break;
    case BN::PrvOffByPeer:
      box(session, "custom-error", kTitle, "Peer exit");
      save_privacy_mode(session, false);
      break;
    case BN::PrvOffFailed:
      box(session, "custom-error", kTitle, or_text(notice.details(), "Failed to turn off"));
      break;
    case BN::PrvOffUnknown:
      box(session, "custom-error", kTitle, "Turned off");
      save_privacy_mode(session, false);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

void record_peer_facts(PeerFacts& facts, const zqh::PeerInfo& info) {
  facts.platform = info.platform();
  if (info.has_features()) facts.terminal_supported = info.features().terminal();
  const auto additions = nlohmann::json::parse(info.platform_additions(), nullptr, false);
  if (!additions.is_object()) return;
  facts.installed = json_true(additions, "is_installed");
  facts.camera_supported = json_true(additions, "support_view_camera");
  auto impl = additions.find("idd_impl");
  facts.idd_impl = impl != additions.end() && impl->is_string() ? impl->get<std::string>() : std::string();
}

bool peer_serves_session(Session& session, const PeerFacts& facts, const zqh::PeerInfo& info) {
  const auto type = session.read([](const SessionLoginState& s) { return s.conn_type; });
  const int64_t version = zqh_common::get_version_number(info.version());
  if (type == zqh::VIEW_CAMERA && !facts.camera_supported) {
    static const int64_t kCameraVersion = zqh_common::get_version_number("1.3.9");
    if (version < kCameraVersion && (facts.platform == "Linux" || facts.platform == "Windows")) {
      box(session, "error", "Download new version", "upgrade_remote_lumeo_client_to_{1.3.9}_tip");
    } else {
      box(session, "error", "Error", "view_camera_unsupported_tip");
    }
    return false;
  }
  if (type == zqh::TERMINAL && !facts.terminal_supported) {
    static const int64_t kTerminalVersion = zqh_common::get_version_number("1.4.1");
    if (version < kTerminalVersion) {
      box(session, "error", "Remote terminal not supported",
          "Remote terminal is not supported by the remote side. Please upgrade to version 1.4.1 or higher.");
    } else {
      box(session, "error", "Error", "Remote terminal is not supported by the remote side");
    }
    return false;
  }
  return true;
}

void handle_elevation_notice(Session& session, const zqh::Misc& misc) {
  // A prompt the user can only answer with the peer's keyboard; without it, or once the prompt
  // is over, the elevation's boxes close.
  auto prompt = [&](bool shown, const char* type, const char* text) {
    if (shown && session.keyboard_permission.load()) {
      box(session, type, "Prompt", text);
      return;
    }
    for (const char* tag : {type, "wait-uac", "elevation-error"}) session.sink().cancel_msgbox(tag);
  };
  switch (misc.union_case()) {
    case zqh::Misc::kUac:
      prompt(misc.uac(), "on-uac", "Please wait for confirmation of UAC...");
      break;
    case zqh::Misc::kForegroundWindowElevated:
      prompt(misc.foreground_window_elevated(), "on-foreground-elevated", "elevated_foreground_window_tip");
      break;
    case zqh::Misc::kElevationResponse:
      if (misc.elevation_response().empty()) {
        box(session, "wait-uac", "", "");
      } else {
        session.sink().cancel_msgbox("wait-uac");
        box(session, "elevation-error", "Elevation Error", misc.elevation_response());
      }
      break;
    default:
      break;
  }
}

void handle_switch_back(Session& session) {
  const auto [allowed, peer_id] = session.write([](SessionLoginState& s) {
    return std::make_pair(std::exchange(s.switch_back, false), s.peer_id);
  });
  if (allowed) {
    session.sink().switch_back(peer_id);
  } else {
    loop_log()->warn("Ignored unsolicited SwitchBack from {}", peer_id);
  }
}

void store_supported_encoding(Session& session, const zqh::SupportedEncoding& encoding) {
  loop_log()->info("update supported encoding:{}", base::debug_string(encoding));
  session.write([&](SessionLoginState& s) { s.supported_encoding = encoding; });
}

bool handle_back_notification(Session& session, const zqh::BackNotification& notice) {
  switch (notice.union_case()) {
    case BN::kBlockInputState:
      handle_block_input(session, notice);
      return true;
    case BN::kPrivacyModeState:
      return handle_privacy_mode(session, notice);
    default:
      return true;
  }
}

void show_peer_message_box(Session& session, const zqh::MessageBox& peer_box) {
  if (peer_box.msgtype().starts_with("qv-session-redirect")) {
    loop_log()->warn("Rejected a peer message box that imitates a session redirect");
    return;
  }
  std::string link;
  if (auto address = zqh_common::config::help_link(peer_box.link())) {
    link = std::move(*address);
  } else {
    loop_log()->warn("Message box ignore link {} for security", peer_box.link());
  }
  session.on_connection_error(peer_box.msgtype(), peer_box.title(), peer_box.text(), link);
}

void handle_terminal_response(Session& session, const zqh::TerminalResponse& response) {
  if (response.has_opened() && response.opened().success() && !response.opened().service_id().empty()) {
    session.write([&](SessionLoginState& s) {
      s.save_option(s.terminal_service_option(), response.opened().service_id());
    });
  }
  session.sink().handle_terminal_response(response);
}

std::vector<zqh::Message> first_frame_restores(const SessionLoginState& state, const PeerFacts& facts) {
  std::vector<zqh::Message> out;
  if (state.conn_type == zqh::VIEW_CAMERA) return out;
  if (has_virtual_displays(facts)) {
    const std::string displays = state.get_option("virtual-display");
    for (size_t start = 0; start <= displays.size();) {
      size_t end = displays.find(',', start);
      if (end == std::string::npos) end = displays.size();
      const std::string_view piece(displays.data() + start, end - start);
      int32_t display = 0;
      const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), display);
      if (!piece.empty() && ec == std::errc() && ptr == piece.data() + piece.size()) {
        zqh::Message msg;
        msg.mutable_misc()->mutable_toggle_virtual_display()->set_display(display);
        msg.mutable_misc()->mutable_toggle_virtual_display()->set_on(true);
        out.push_back(std::move(msg));
      }
      start = end + 1;
    }
  }
  static const int64_t kPrivacyRestoreVersion = zqh_common::get_version_number("1.2.4");
  const int64_t version = state.peer_info ? zqh_common::get_version_number(state.peer_info->version()) : 0;
  if (version >= kPrivacyRestoreVersion && state.profile.privacy_mode) {
    const std::string impl_key = state.get_option("privacy-mode-impl-key");
    if (impl_key != "privacy_mode_impl_virtual_display" || has_virtual_displays(facts)) {
      zqh::Message msg;
      msg.mutable_misc()->mutable_toggle_privacy_mode()->set_impl_key(impl_key);
      msg.mutable_misc()->mutable_toggle_privacy_mode()->set_on(true);
      out.push_back(std::move(msg));
    }
  }
  return out;
}

}  // namespace vantor::client
