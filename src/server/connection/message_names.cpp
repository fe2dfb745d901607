#include "src/server/connection/message_names.h"

namespace vantor::server {

namespace {

using M = zqh::Message;
using Misc = zqh::Misc;
using O = zqh::OptionMessage;

std::string_view misc_name(const Misc& misc) {
  switch (misc.union_case()) {
    case Misc::kChatMessage: return "misc.chat_message";
    case Misc::kSwitchDisplay: return "misc.switch_display";
    case Misc::kOption: return "misc.option";
    case Misc::kAudioFormat: return "misc.audio_format";
    case Misc::kSwitchSidesRequest: return "misc.switch_sides_request";
    case Misc::kChangeResolution: return "misc.change_resolution";
    case Misc::kClientRecordStatus: return "misc.client_record_status";
    case Misc::kCaptureDisplays: return "misc.capture_displays";
    case Misc::kToggleVirtualDisplay: return "misc.toggle_virtual_display";
    case Misc::kTogglePrivacyMode: return "misc.toggle_privacy_mode";
    case Misc::kSelectedSid: return "misc.selected_sid";
    case Misc::kChangeDisplayResolution: return "misc.change_display_resolution";
    case Misc::kMessageQuery: return "misc.message_query";
    case Misc::kFollowCurrentDisplay: return "misc.follow_current_display";
    case Misc::UNION_NOT_SET: return "misc.empty";
    default: return "misc.other";
  }
}

bool bool_option_valid(int v) { return v >= 0 && v <= 2; }

// Every field but supported_decoding is unset.
bool only_decoding(const O& o) {
  return o.image_quality() == 0 && o.lock_after_session_end() == 0 && o.show_remote_cursor() == 0 &&
         o.privacy_mode() == 0 && o.block_input() == 0 && o.custom_image_quality() == 0 && o.disable_audio() == 0 &&
         o.disable_clipboard() == 0 && o.enable_file_transfer() == 0 && o.custom_fps() == 0 &&
         o.disable_keyboard() == 0 && o.follow_remote_cursor() == 0 && o.follow_remote_window() == 0 &&
         o.disable_camera() == 0 && o.terminal_persistent() == 0 && o.show_my_cursor() == 0;
}

bool any_field_set(const O& o) { return o.ByteSizeLong() > 0; }

}  // namespace

std::string_view message_name(const M& msg) {
  switch (msg.union_case()) {
    case M::UNION_NOT_SET: return "empty";
    case M::kMouseEvent: return "mouse_event";
    case M::kAudioFrame: return "audio_frame";
    case M::kKeyEvent: return "key_event";
    case M::kClipboard: return "clipboard";
    case M::kFileAction: return "file_action";
    case M::kFileResponse: return "file_response";
    case M::kVoiceCallRequest: return "voice_call_request";
    case M::kVoiceCallResponse: return "voice_call_response";
    case M::kPointerDeviceEvent: return "pointer_device_event";
    case M::kMultiClipboards: return "multi_clipboards";
    case M::kScreenshotRequest: return "screenshot_request";
    case M::kScreenshotResponse: return "screenshot_response";
    case M::kTerminalAction: return "terminal_action";
    case M::kTerminalResponse: return "terminal_response";
    case M::kPortForwardChannel: return "port_forward_channel";
    case M::kOsLogin: return "os_login";
    case M::kMisc: return misc_name(msg.misc());
    default: return "message.other";
  }
}

bool is_video_control(const M& msg) {
  if (!msg.has_misc()) return false;
  const auto& misc = msg.misc();
  if (misc.union_case() == Misc::kRefreshVideo || misc.union_case() == Misc::kRefreshVideoDisplay) return true;
  return misc.has_option() && misc.option().has_supported_decoding() && only_decoding(misc.option());
}

OptionFilter camera_option_filter(const O& o) {
  O kept;
  const int quality = o.image_quality();
  if (quality == 0 || (quality >= 2 && quality <= 4)) kept.set_image_quality(o.image_quality());
  if (o.custom_image_quality() >= 0) kept.set_custom_image_quality(o.custom_image_quality());
  if (o.custom_fps() >= 0) kept.set_custom_fps(o.custom_fps());
  if (o.has_supported_decoding()) *kept.mutable_supported_decoding() = o.supported_decoding();
  if (bool_option_valid(o.disable_audio())) kept.set_disable_audio(o.disable_audio());
  OptionFilter f;
  f.dropped = o.lock_after_session_end() || o.show_remote_cursor() || o.privacy_mode() || o.block_input() ||
              o.disable_clipboard() || o.enable_file_transfer() || o.disable_keyboard() || o.follow_remote_cursor() ||
              o.follow_remote_window() || o.disable_camera() || o.terminal_persistent() || o.show_my_cursor();
  if (any_field_set(kept)) f.kept = kept;
  return f;
}

OptionFilter terminal_option_filter(const O& o) {
  OptionFilter f;
  O rest = o;
  rest.clear_terminal_persistent();
  f.dropped = any_field_set(rest) || o.terminal_persistent() > 2;
  if (o.terminal_persistent() != 0 && bool_option_valid(o.terminal_persistent())) {
    O kept;
    kept.set_terminal_persistent(o.terminal_persistent());
    f.kept = kept;
  }
  return f;
}

OptionFilter scoped_login_option(SessionScope scope, const O& o) {
  switch (scope) {
    case SessionScope::Remote: return {o, false};
    case SessionScope::FileTransfer:
    case SessionScope::PortForward: return {std::nullopt, any_field_set(o)};
    case SessionScope::ViewCamera: return camera_option_filter(o);
    default: return terminal_option_filter(o);
  }
}

std::optional<OptionFilter> scoped_runtime_option(SessionScope scope, const O& o) {
  if (scope == SessionScope::ViewCamera) return camera_option_filter(o);
  if (scope == SessionScope::Terminal) return terminal_option_filter(o);
  return std::nullopt;
}

std::optional<std::string_view> out_of_scope_name(SessionScope scope, const M& msg) {
  if (msg.has_test_delay() || msg.has_login_request() ||
      (msg.has_misc() && msg.misc().union_case() == Misc::kCloseReason)) {
    return std::nullopt;
  }
  if (scope == SessionScope::Unknown) return "session.auth_type";
  if (scope == SessionScope::Remote) return std::nullopt;
  const auto kind = msg.union_case();
  const auto misc = msg.has_misc() ? msg.misc().union_case() : Misc::UNION_NOT_SET;
  bool allowed = false;
  switch (scope) {
    case SessionScope::FileTransfer:
      allowed = is_video_control(msg) || kind == M::kClipboard || kind == M::kMultiClipboards ||
                kind == M::kFileAction || kind == M::kFileResponse;
      break;
    case SessionScope::PortForward:
      allowed = is_video_control(msg) || kind == M::kPortForwardChannel;
      break;
    case SessionScope::ViewCamera:
      allowed = kind == M::kClipboard || kind == M::kMultiClipboards || kind == M::kMouseEvent ||
                kind == M::kAudioFrame || kind == M::kKeyEvent || kind == M::kVoiceCallRequest ||
                kind == M::kVoiceCallResponse || kind == M::kPointerDeviceEvent || kind == M::kScreenshotRequest;
      if (kind == M::kMisc) {
        switch (misc) {
          case Misc::kChatMessage: case Misc::kSwitchDisplay: case Misc::kAudioFormat: case Misc::kRefreshVideo:
          case Misc::kVideoReceived: case Misc::kChangeResolution: case Misc::kClientRecordStatus:
          case Misc::kCaptureDisplays: case Misc::kRefreshVideoDisplay: case Misc::kToggleVirtualDisplay:
          case Misc::kTogglePrivacyMode: case Misc::kChangeDisplayResolution: case Misc::kMessageQuery:
            allowed = true;
            break;
          case Misc::kOption:
            allowed = !camera_option_filter(msg.misc().option()).dropped;
            break;
          default: break;
        }
      }
      break;
    case SessionScope::Terminal:
      allowed = is_video_control(msg) || kind == M::kClipboard || kind == M::kMultiClipboards ||
                kind == M::kTerminalAction || misc == Misc::kChatMessage ||
                (misc == Misc::kOption && !terminal_option_filter(msg.misc().option()).dropped);
      break;
    default: break;
  }
  if (allowed) return std::nullopt;
  return message_name(msg);
}

}  // namespace vantor::server
