// Bodies of the session operations: lifecycle, login, displays and frames, actions.
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/client/clipboard_sync.h"
#include "src/client/cursor.h"
#include "src/client/screenshot/screenshot.h"
#include "src/ui_ffi/input_ops.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/ui_session_interface/global_events.h"
#include "src/ui_session_interface/registry.h"
#include "src/ui_session_interface/session_object.h"
#include "src/ipc/client.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace vantor::ui_ffi {

namespace usi = ui_session_interface;
using usi::SessionId;

namespace {

int64_t peer_version(const usi::SessionRef& ref) {
  auto info = ref.sink->peer_info();
  return info ? zqh_common::get_version_number(info->version()) : 0;
}

std::mutex& clipboard_writer_mutex() {
  static std::mutex m;
  return m;
}
client::ClipboardWriter& clipboard_writer() {
  static client::ClipboardWriter w = client::screenshot_clipboard_writer();
  return w;
}

}  // namespace

void set_screenshot_clipboard_writer(client::ClipboardWriter writer) {
  std::lock_guard lock(clipboard_writer_mutex());
  clipboard_writer() = std::move(writer);
}

std::optional<usi::SessionRef> find_session(const SessionId& id) { return usi::get_session_by_session_id(id); }

namespace ops {

Reply<void> start_global_event_stream(PortSink sink, std::string app_type) {
  usi::start_global_event_stream(sink, app_type);
  return {};
}

Reply<void> stop_global_event_stream(std::string app_type) {
  usi::stop_global_event_stream(app_type);
  return {};
}

Reply<std::string> session_add_sync(SessionId session_id, std::string id, bool is_file_transfer, bool is_view_camera,
                                    bool is_port_forward, bool is_rdp, bool is_terminal, std::string switch_uuid,
                                    bool force_relay, std::string password, bool is_shared_password,
                                    std::optional<std::string> conn_token, std::string login_method) {
  usi::AddSession args{session_id,  id,          is_file_transfer, is_view_camera,
                       is_port_forward, is_rdp,  is_terminal,      switch_uuid,
                       force_relay, password,    is_shared_password, conn_token,
                       login_method};
  auto added = usi::session_add(args);
  if (is_terminal) {
    // The administrator's mark serves the one terminal session just added, never a later one.
    std::lock_guard lock(environment_mutex());
    ::unsetenv("IS_TERMINAL_ADMIN");
  }
  if (!added) return "Failed to add session with id " + id + ", " + added.error().message;
  return std::string();
}

Reply<std::string> session_add_existed_sync(std::string id, SessionId session_id, std::vector<int32_t> displays,
                                            bool is_view_camera) {
  usi::session_add_existed(id, session_id, displays, is_view_camera ? zqh::VIEW_CAMERA : zqh::DEFAULT_CONN);
  return std::string();
}

Reply<void> session_start(PortSink sink, SessionId session_id, std::string id) {
  return usi::session_start_with_stream(session_id, id, sink);
}

Reply<void> session_start_with_displays(PortSink sink, SessionId session_id, std::string id,
                                        std::vector<int32_t> displays) {
  auto started = usi::session_start_with_stream(session_id, id, sink);
  if (!started) return started;
  if (auto ref = find_session(session_id)) {
    zqh::Message msg;
    for (int32_t d : displays) msg.mutable_misc()->mutable_capture_displays()->add_add(d);
    ref->session->send_message(std::move(msg));
    for (int32_t d : displays) ref->session->refresh_video(d);
  }
  return {};
}

Reply<uint64_t> peer_get_sessions_count(std::string id, int32_t conn_type) {
  return static_cast<uint64_t>(usi::peer_get_sessions_count(id, conn_type));
}

Reply<void> set_cur_session_id(SessionId session_id) {
  make_view_current(session_id);
  return {};
}

Reply<bool> will_session_close_close_session(SessionId session_id) {
  auto ref = find_session(session_id);
  return ref && ref->sink->view_count() == 1;
}

Reply<bool> session_is_multi_ui_session(SessionId session_id) {
  auto ref = find_session(session_id);
  return ref && ref->sink->view_count() > 1;
}

Reply<void> session_close(SessionId session_id) {
  // The keyboard forgets the view once no session holds it: a key operation of the view under
  // way registers it before that or not at all.
  usi::session_close(session_id);
  forget_keyboard_view(session_id);
  return {};
}

Reply<void> session_login(SessionId session_id, std::string os_username, std::string os_password,
                          std::string password, bool remember) {
  if (auto ref = find_session(session_id)) {
    ref->session->send(client::request::Login{std::move(os_username), std::move(os_password), std::move(password),
                                              remember});
  }
  return {};
}

Reply<std::optional<bool>> session_get_remember(SessionId session_id) {
  auto ref = find_session(session_id);
  if (!ref) return std::optional<bool>();
  return std::optional<bool>(ref->session->read([](const client::SessionLoginState& s) { return s.remember; }));
}

Reply<std::optional<std::string>> session_get_conn_token(SessionId session_id) {
  auto ref = find_session(session_id);
  if (!ref) return std::optional<std::string>();
  return ref->session->read([](const client::SessionLoginState& s) { return s.get_conn_token(); });
}

Reply<void> session_send2fa(SessionId session_id, std::string code, bool trust_this_device) {
  if (auto ref = find_session(session_id)) {
    zqh::Message msg;
    msg.mutable_auth_2fa()->set_code(code);
    msg.mutable_auth_2fa()->set_trust_this_device(trust_this_device);
    ref->session->send_message(std::move(msg));
  }
  return {};
}

Reply<bool> session_get_enable_trusted_devices(SessionId session_id) {
  auto ref = find_session(session_id);
  return ref && ref->session->read([](const client::SessionLoginState& s) { return s.enable_trusted_devices; });
}

Reply<std::string> session_get_conn_session_id(SessionId session_id) {
  auto ref = find_session(session_id);
  if (!ref) return std::string();
  return std::to_string(ref->session->read([](const client::SessionLoginState& s) { return s.session_id; }));
}

Reply<void> session_switch_display(bool is_desktop, SessionId session_id, std::vector<int32_t> value) {
  for (auto& ref : usi::get_sessions()) {
    const bool found = ref.sink->write_views([&](usi::ViewMap& views) {
      auto it = views.find(session_id);
      if (it == views.end()) return false;
      it->second.displays = value;
      auto& session = *ref.session;
      if (value.size() == 1) {
        const int32_t d = value[0];
        // The size the user chose for that display comes back with it.
        const auto custom = session.read([&](const client::SessionLoginState& s) {
          auto found = s.profile.custom_resolutions.find(std::to_string(d));
          return found == s.profile.custom_resolutions.end() ? zqh_common::config::Resolution{} : found->second;
        });
        zqh::Message sd;
        auto* to = sd.mutable_misc()->mutable_switch_display();
        to->set_display(d);
        to->set_width(custom.w);
        to->set_height(custom.h);
        session.send_message(std::move(sd));
        if (!ref.sink->use_texture_render()) {
          zqh::Message cap;
          cap.mutable_misc()->mutable_capture_displays()->add_set(d);
          session.send_message(std::move(cap));
        }
        ref.sink->next_rgba(static_cast<uint64_t>(d));
      }
      if (value.size() == 1 && is_desktop) {
        usi::update_capture_displays(value[0], session_id, session, views);
      } else {
        zqh::Message cap;
        auto* c = cap.mutable_misc()->mutable_capture_displays();
        for (int32_t d : value) c->add_set(d);
        session.send_message(std::move(cap));
      }
      if (peer_version(ref) >= zqh_common::get_version_number("1.2.4")) {
        for (int32_t d : value) session.refresh_video(d);
      }
      return true;
    });
    if (found) break;
  }
  return {};
}

Reply<void> session_set_size(SessionId session_id, uint64_t display, uint64_t width, uint64_t height) {
  for (auto& ref : usi::get_sessions()) {
    const bool found = ref.sink->write_views([&](usi::ViewMap& views) {
      auto it = views.find(session_id);
      if (it == views.end()) return false;
      auto& shown = it->second.displays;
      if (std::find(shown.begin(), shown.end(), static_cast<int32_t>(display)) == shown.end()) {
        shown.push_back(static_cast<int32_t>(display));
      }
      it->second.renderer->set_size(display, width, height);
      return true;
    });
    if (found) break;
  }
  return {};
}

Reply<void> session_change_resolution(SessionId session_id, int32_t display, int32_t width, int32_t height) {
  if (auto ref = find_session(session_id)) usi::change_resolution(*ref->session, display, width, height);
  return {};
}

Reply<void> session_refresh(SessionId session_id, uint64_t display) {
  if (auto ref = find_session(session_id)) ref->session->refresh_video(static_cast<int32_t>(display));
  return {};
}

Reply<void> session_request_new_display_init_msgs(SessionId session_id, uint64_t display) {
  if (auto ref = find_session(session_id)) {
    zqh::Message msg;
    msg.mutable_misc()->mutable_message_query()->set_switch_display(static_cast<int32_t>(display));
    ref->session->send_message(std::move(msg));
  }
  return {};
}

Reply<uint64_t> session_get_rgba_size(SessionId session_id, uint64_t display) {
  auto ref = find_session(session_id);
  return ref ? static_cast<uint64_t>(ref->sink->get_rgba_size(display, session_id)) : uint64_t{0};
}

Reply<void> session_next_rgba(SessionId session_id, uint64_t display) {
  if (auto ref = find_session(session_id)) ref->sink->next_rgba(display, session_id);
  return {};
}

Reply<void> session_register_pixelbuffer_texture(SessionId session_id, uint64_t display, uint64_t ptr) {
  for (auto& ref : usi::get_sessions()) {
    auto renderer = ref.sink->read_views([&](const usi::ViewMap& views) -> std::shared_ptr<usi::VideoRenderer> {
      auto it = views.find(session_id);
      return it == views.end() ? nullptr : it->second.renderer;
    });
    if (renderer) {
      renderer->register_texture(display, static_cast<uintptr_t>(ptr));
      break;
    }
  }
  return {};
}

Reply<void> session_register_gpu_texture(SessionId, uint64_t, uint64_t) { return {}; }

Reply<int32_t> get_next_texture_key() {
  static std::atomic<int32_t> key{0};
  return key.fetch_add(1) + 1;
}

Reply<void> session_on_waiting_for_image_dialog_show(SessionId session_id) {
  for (auto& ref : usi::get_sessions()) {
    ref.sink->read_views([&](const usi::ViewMap& views) {
      if (auto it = views.find(session_id); it != views.end()) it->second.renderer->reset_rendered();
    });
  }
  return {};
}

Reply<Value> session_get_cursor_shape(SessionId session_id, std::string id) {
  auto ref = find_session(session_id);
  if (!ref) return Value();
  auto shape = client::cursor_shape(ref->session->cursor_cache, id);
  if (!shape) return Value();
  return Value(ValueList{Value(shape->hotx), Value(shape->hoty), Value(shape->width), Value(shape->height),
                         Value(std::vector<uint8_t>(shape->colors.begin(), shape->colors.end()))});
}

Reply<void> session_take_screenshot(SessionId session_id, uint64_t display) {
  if (auto ref = find_session(session_id)) {
    ref->session->send(client::request::TakeScreenshot{static_cast<int32_t>(display), session_id.to_text()});
  }
  return {};
}

Reply<std::string> session_handle_screenshot(SessionId, std::string action) {
  client::ClipboardWriter writer;
  {
    std::lock_guard lock(clipboard_writer_mutex());
    writer = clipboard_writer();
  }
  if (!writer && std::holds_alternative<client::ScreenshotAction::CopyToClipboard>(
                     client::ScreenshotAction::parse(action).action)) {
    // Without a clipboard the screenshot stays for another choice: nothing is lost.
    return std::string("The clipboard is not available");
  }
  return client::handle_screenshot_action(action, writer);
}

Reply<void> session_record_screen(SessionId session_id, bool start) {
  if (auto ref = find_session(session_id)) ref->session->send(client::request::RecordScreen{start});
  return {};
}

Reply<bool> session_get_is_recording(SessionId session_id) {
  auto ref = find_session(session_id);
  return ref && ref->session->read([](const client::SessionLoginState& s) { return s.record_requested; });
}

Reply<void> session_toggle_privacy_mode(SessionId session_id, std::string impl_key, bool on) {
  if (auto ref = find_session(session_id)) {
    zqh::Message msg;
    msg.mutable_misc()->mutable_toggle_privacy_mode()->set_impl_key(impl_key);
    msg.mutable_misc()->mutable_toggle_privacy_mode()->set_on(on);
    ref->session->send_message(std::move(msg));
  }
  return {};
}

Reply<void> session_restart_remote_device(SessionId session_id) {
  if (auto ref = find_session(session_id)) {
    ref->session->write([&](client::SessionLoginState& s) {
      s.restart_requested = std::chrono::steady_clock::now();
      zqh::Message msg;
      msg.mutable_misc()->set_restart_remote_device(true);
      ref->session->send_message(std::move(msg));
    });
  }
  return {};
}

Reply<void> session_switch_sides(SessionId session_id) {
  if (auto ref = find_session(session_id)) ipc::run_blocking(usi::switch_sides(ref->session));
  return {};
}

Reply<void> session_send_selected_session_id(SessionId session_id, std::string sid) {
  if (auto ref = find_session(session_id)) ref->session->send_selected_session_id(sid);
  return {};
}

Reply<void> session_change_prefer_codec(SessionId session_id) {
  if (auto ref = find_session(session_id)) usi::change_prefer_codec(*ref->session);
  return {};
}

Reply<std::string> session_get_platform(SessionId session_id, bool is_remote) {
  auto ref = find_session(session_id);
  return ref ? usi::get_platform(*ref->session, is_remote) : std::string();
}

Reply<void> host_stop_system_key_propagate(bool) { return {}; }

Reply<void> session_set_common(SessionId session_id, std::string key, std::string value) {
  if (key != "continue-insecure-connection") return {};
  if (auto ref = find_session(session_id)) {
    if (value == "Y") {
      ref->session->send(client::request::InsecureAccepted{});
    } else {
      ref->session->send(client::request::InsecureRefused{});
    }
  }
  return {};
}

Reply<std::optional<std::string>> session_get_common(SessionId session_id, std::string key, std::string) {
  auto ref = find_session(session_id);
  if (!ref) return std::optional<std::string>();
  if (key == "login_method") {
    // Another window of the peer logs in the way this one did.
    return std::optional<std::string>(ref->session->read([](const client::SessionLoginState& s) {
      return s.request_approval ? std::string("request-approval") : std::string();
    }));
  }
  if (key == "is_screenshot_supported") {
    return std::optional<std::string>(peer_version(*ref) >= zqh_common::get_version_number("1.4.0") ? "true"
                                                                                                      : "false");
  }
  return std::optional<std::string>(std::string());
}

Reply<void> session_set_audit_guid(SessionId session_id, std::string guid) {
  if (auto ref = find_session(session_id)) {
    std::lock_guard lock(ref->session->audit_mutex);
    ref->session->audit_guid = std::move(guid);
  }
  return {};
}

Reply<std::string> session_get_audit_guid(SessionId session_id) {
  auto ref = find_session(session_id);
  if (!ref) return std::string();
  std::lock_guard lock(ref->session->audit_mutex);
  return ref->session->audit_guid;
}

Reply<std::string> session_get_last_audit_note(SessionId session_id) {
  auto ref = find_session(session_id);
  if (!ref) return std::string();
  std::lock_guard lock(ref->session->audit_mutex);
  return ref->session->last_audit_note;
}

Reply<void> session_toggle_virtual_display(SessionId session_id, int32_t index, bool on) {
  auto ref = find_session(session_id);
  if (!ref) return {};
  zqh::Message msg;
  msg.mutable_misc()->mutable_toggle_virtual_display()->set_display(index);
  msg.mutable_misc()->mutable_toggle_virtual_display()->set_on(on);
  ref->session->send_message(std::move(msg));
  // Read, change and store under one write lock: two toggles never lose one another's change.
  // Stored in the peer's file, so that the next connection turns the same displays on again.
  ref->session->write([&](client::SessionLoginState& s) {
    auto parts = toggle_virtual_display_parts(s.get_option("virtual-display"), index, on);
    if (parts) s.save_option("virtual-display", *parts);
  });
  return {};
}

}  // namespace ops

std::optional<std::string> toggle_virtual_display_parts(const std::string& current, int32_t index, bool on) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = current.find(',', start);
    parts.push_back(current.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  const std::string text = std::to_string(index);
  if (on) {
    if (index != 0 && std::find(parts.begin(), parts.end(), text) != parts.end()) return std::nullopt;
    parts.push_back(text);
  } else if (index == -1) {
    if (current.empty()) return std::nullopt;
    return std::string();
  } else {
    // Display 0 may be listed several times: its last entry goes (not whatever entry is last).
    std::vector<std::string>::iterator it;
    if (index == 0) {
      auto r = std::find(parts.rbegin(), parts.rend(), text);
      if (r == parts.rend()) return std::nullopt;
      it = std::next(r).base();
    } else {
      it = std::find(parts.begin(), parts.end(), text);
      if (it == parts.end()) return std::nullopt;
    }
    parts.erase(it);
  }
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? "," : "") + parts[i];
  return joined;
}

}  // namespace vantor::ui_ffi

extern "C" const uint8_t* session_get_rgba(const char* session_id, uintptr_t display) {
  if (!session_id) return nullptr;
  auto id = vantor::ui_session_interface::SessionId::parse(session_id);
  if (!id) return nullptr;
  auto ref = vantor::ui_ffi::find_session(*id);
  return ref ? ref->sink->get_rgba(*id, display) : nullptr;
}
