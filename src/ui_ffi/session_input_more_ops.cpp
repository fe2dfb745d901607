// Bodies of the session input operations that go through the keyboard mapping (UI and raw key
// events, entering and leaving a view), touch gestures, elevation and RDP requests, and the
// codecs both sides can use.
#include "libs/grabix/src/common/codec.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/client/input.h"
#include "src/keyboard/api.h"
#include "src/keyboard/client_session.h"
#include "src/keyboard/shortcuts.h"
#include "src/ui_ffi/input_ops.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <mutex>

namespace vantor::ui_ffi {

namespace usi = ui_session_interface;
using usi::SessionId;

namespace {

// The keyboard's view of one window of a session: the client session's, except that key events
// leave through the session's own key sending (with its Control/Meta swap) and that what the
// keyboard tells the user interface (a shortcut to run) goes to this window only, not to every
// window of the connection.
class UiKeyboardSession final : public keyboard::KeyboardSession {
 public:
  UiKeyboardSession(std::shared_ptr<client::Session> session, const SessionId& view)
      : session_(session),
        view_(view.to_text()),
        inner_(keyboard::keyboard_session_of(std::move(session), keyboard_id(view))) {}

  const client::Session* client() const { return session_.get(); }

  keyboard::SessionId id() const override { return inner_->id(); }
  std::string keyboard_mode() const override { return inner_->keyboard_mode(); }
  std::string peer_platform() const override { return inner_->peer_platform(); }
  std::int64_t peer_version() const override { return inner_->peer_version(); }
  bool toggle_option(const std::string& name) const override { return inner_->toggle_option(name); }
  bool keyboard_permission() const override { return inner_->keyboard_permission(); }
  bool is_remote_desktop() const override { return inner_->is_remote_desktop(); }
  void send_key_event(zqh::KeyEvent event) override { send_session_key(*session_, std::move(event)); }
  void send_hid_media_key(std::uint32_t usage, bool down) override { inner_->send_hid_media_key(usage, down); }
  void push_event(const std::string& name, const nlohmann::json& fields) override {
    session_->sink().push_event_to(view_, name, fields);
  }

 private:
  std::shared_ptr<client::Session> session_;
  std::string view_;
  std::shared_ptr<keyboard::KeyboardSession> inner_;
};

// Registering a view with the keyboard and forgetting it at its close take turns: a close
// forgets the view after the session let it go, so a registration that finds the view still
// held under this lock is forgotten by the close, and one that comes later does not find it.
struct KeyboardViews {
  std::mutex mutex;
  std::function<void()> registration_hook;
};
KeyboardViews& keyboard_views() {
  static KeyboardViews views;
  return views;
}

// The keyboard's registration of view `id` of `ref`, made on first use while the session
// holds the view; the view's close removes it.
keyboard::SessionId registered_keyboard_view(const usi::SessionRef& ref, const SessionId& id) {
  const auto kid = keyboard_id(id);
  auto& views = keyboard_views();
  std::function<void()> hook;
  {
    std::lock_guard lock(views.mutex);
    hook = views.registration_hook;
  }
  if (hook) hook();
  std::lock_guard lock(views.mutex);
  const auto held = find_session(id);
  if (!held || held->session != ref.session) return kid;
  auto present = std::dynamic_pointer_cast<UiKeyboardSession>(keyboard::session_by_id(kid));
  if (!present || present->client() != ref.session.get()) {
    keyboard::add_session(std::make_shared<UiKeyboardSession>(ref.session, id));
  }
  return kid;
}

// A JSON integer that fits 64 signed bits, truncated to 32.
std::optional<int32_t> int_of(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int32_t>(static_cast<int64_t>(v));
  }
  if (!it->is_number_integer()) return std::nullopt;
  return static_cast<int32_t>(it->get<int64_t>());
}

}  // namespace

keyboard::SessionId keyboard_id(const SessionId& id) {
  keyboard::SessionId out;
  for (int i = 0; i < 8; ++i) {
    out.high = out.high << 8 | id.bytes[i];
    out.low = out.low << 8 | id.bytes[8 + i];
  }
  return out;
}

void forget_keyboard_view(const SessionId& id) {
  const auto kid = keyboard_id(id);
  {
    std::lock_guard lock(keyboard_views().mutex);
    keyboard::remove_session(kid);
  }
  keyboard::clear_session_shortcut_state(kid);
}

void set_keyboard_view_registration_hook(std::function<void()> hook) {
  std::lock_guard lock(keyboard_views().mutex);
  keyboard_views().registration_hook = std::move(hook);
}

void make_view_current(const SessionId& id) {
  usi::set_cur_session_id(id, [&](const SessionId& previous) {
    keyboard::hand_over_session_shortcut_state(keyboard_id(previous), keyboard_id(id));
  });
}

std::optional<TouchMessage> parse_touch_message(const std::string& text, bool reverse_wheel) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  TouchMessage m;
  m.alt = j.contains("alt");
  m.ctrl = j.contains("ctrl");
  m.shift = j.contains("shift");
  m.command = j.contains("command");
  const auto k = j.find("k");
  const auto v = j.find("v");
  if (k == j.end() || !k->is_string() || *k != "touch" || v == j.end() || !v->is_object()) return std::nullopt;
  const auto t = v->find("t");
  if (t == v->end() || !t->is_string()) return std::nullopt;
  const std::string gesture = t->get<std::string>();
  auto* touch = m.event.mutable_touch_event();
  if (gesture == "scale") {
    const auto scale = int_of(*v, "v");
    if (!scale) return std::nullopt;
    touch->mutable_scale_update()->set_scale(*scale);
    return m;
  }
  if (gesture == "pan_start" || gesture == "pan_update" || gesture == "pan_end") {
    const auto inner = v->find("v");
    if (inner == v->end()) return std::nullopt;
    auto x = int_of(*inner, "x"), y = int_of(*inner, "y");
    if (!x || !y) return std::nullopt;
    if (gesture == "pan_start") {
      touch->mutable_pan_start()->set_x(*x);
      touch->mutable_pan_start()->set_y(*y);
    } else if (gesture == "pan_end") {
      touch->mutable_pan_end()->set_x(*x);
      touch->mutable_pan_end()->set_y(*y);
    } else {
      auto negate = [](int32_t a) { return static_cast<int32_t>(-static_cast<int64_t>(a)); };
      touch->mutable_pan_update()->set_x(reverse_wheel ? negate(*x) : *x);
      touch->mutable_pan_update()->set_y(reverse_wheel ? negate(*y) : *y);
    }
    return m;
  }
  zqh_common::log::target("vantor::ui_session_interface")->warn("unknown touch pan event: {}", gesture);
  return std::nullopt;
}

std::string alternative_codecs_text(const zqh::SupportedDecoding& decoding, const zqh::SupportedEncoding& encoding) {
  const nlohmann::json answer = {
      {"vp8", decoding.ability_vp8() > 0 && encoding.vp8()},
      {"av1", decoding.ability_av1() > 0 && encoding.av1()},
      {"h264", decoding.ability_h264() > 0 && encoding.h264()},
      {"h265", decoding.ability_h265() > 0 && encoding.h265()},
  };
  try {
    return answer.dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

namespace ops {

Reply<void> session_handle_ui_key_event(SessionId session_id, std::string character, int32_t usb_hid,
                                        int32_t lock_modes, bool down_or_up) {
  if (auto ref = find_session(session_id)) {
    keyboard::wire_session_handle_ui_key_event(registered_keyboard_view(*ref, session_id), character,
                                               static_cast<uint32_t>(usb_hid), lock_modes, down_or_up);
  }
  return {};
}

Reply<void> session_handle_ui_raw_key_event(SessionId session_id, std::string name, int32_t platform_code,
                                            int32_t position_code, int32_t lock_modes, bool down_or_up) {
  if (auto ref = find_session(session_id)) {
    keyboard::wire_session_handle_ui_raw_key_event(registered_keyboard_view(*ref, session_id), name, platform_code,
                                                   position_code, lock_modes, down_or_up);
  }
  return {};
}

Reply<void> session_enter_or_leave(SessionId session_id, bool enter) {
  auto ref = find_session(session_id);
  if (!ref) return {};
  if (enter) make_view_current(session_id);
  keyboard::wire_session_enter_or_leave(registered_keyboard_view(*ref, session_id), enter);
  return {};
}

Reply<void> session_send_pointer(SessionId session_id, std::string msg) {
  auto ref = find_session(session_id);
  if (!ref) return {};
  const bool reverse = ref->session->read(
      [](const client::SessionLoginState& s) { return s.profile.reverse_mouse_wheel == "Y"; });
  if (auto touch = parse_touch_message(msg, reverse)) {
    client::send_pointer_event(*ref->session, std::move(touch->event), touch->alt, touch->ctrl, touch->shift,
                               touch->command);
  }
  return {};
}

Reply<void> session_elevate_direct(SessionId session_id) {
  if (auto ref = find_session(session_id)) {
    zqh::Message msg;
    msg.mutable_misc()->mutable_elevation_request()->set_direct(true);
    ref->session->send_message(std::move(msg));
  }
  return {};
}

Reply<void> session_elevate_with_logon(SessionId session_id, std::string username, std::string password) {
  if (auto ref = find_session(session_id)) {
    zqh::Message msg;
    auto* logon = msg.mutable_misc()->mutable_elevation_request()->mutable_logon();
    logon->set_username(std::move(username));
    logon->set_password(std::move(password));
    ref->session->send_message(std::move(msg));
  }
  return {};
}

Reply<void> session_new_rdp(SessionId session_id) {
  if (auto ref = find_session(session_id)) ref->session->send(client::request::NewRdp{});
  return {};
}

Reply<std::string> session_alternative_codecs(SessionId session_id) {
  auto ref = find_session(session_id);
  if (!ref) return std::string();
  const bool texture = zqh_common::config::LocalConfig::get_option("use-texture-render") == "Y";
  const auto marked = ref->session->read([](const client::SessionLoginState& s) { return s.unsupported_codecs; });
  const auto decoding = grabix::Decoder::supported_decodings(std::nullopt, texture, std::nullopt, marked);
  const auto encoding = ref->session->read([](const client::SessionLoginState& s) {
    return s.peer_info ? s.peer_info->encoding() : zqh::SupportedEncoding();
  });
  return alternative_codecs_text(decoding, encoding);
}

}  // namespace ops
}  // namespace vantor::ui_ffi
