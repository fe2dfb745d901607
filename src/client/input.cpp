#include "src/client/input.h"

#include "libs/zqh_common/src/async/clock.h"
#include "src/client/log.h"
#include "src/client/session.h"

#include <cstdlib>
#include <system_error>
#include <thread>

namespace vantor::client {

namespace {
void add_modifiers(google::protobuf::RepeatedField<int>* out, bool alt, bool ctrl, bool shift, bool command) {
  if (alt) out->Add(zqh::Alt);
  if (shift) out->Add(zqh::Shift);
  if (ctrl) out->Add(zqh::Control);
  if (command) out->Add(zqh::Meta);
}
}  // namespace

zqh::Message make_mouse_event(int32_t mask, int32_t x, int32_t y, bool alt, bool ctrl, bool shift, bool command,
                              bool swap_keys) {
  zqh::Message msg;
  auto* event = msg.mutable_mouse_event();
  event->set_mask(mask);
  event->set_x(x);
  event->set_y(y);
  add_modifiers(event->mutable_modifiers(), alt, ctrl, shift, command);
  if (swap_keys) {
    for (int i = 0; i < event->modifiers_size(); ++i) {
      const int m = event->modifiers(i);
      int mapped = zqh::ControlKey_IsValid(m) ? m : 0;
      if (m == zqh::Control || m == zqh::RControl) mapped = zqh::Meta;
      if (m == zqh::Meta || m == zqh::RWin) mapped = zqh::Control;
      event->set_modifiers(i, static_cast<zqh::ControlKey>(mapped));
    }
  }
  return msg;
}

void send_mouse_event(Session& session, int32_t mask, int32_t x, int32_t y, bool alt, bool ctrl, bool shift,
                      bool command) {
  const bool swap = session.read([](const SessionLoginState& s) { return s.get_toggle_option("allow_swap_key"); });
  session.send_message(make_mouse_event(mask, x, y, alt, ctrl, shift, command, swap));
}

void send_pointer_event(Session& session, zqh::PointerDeviceEvent event, bool alt, bool ctrl, bool shift,
                        bool command) {
  add_modifiers(event.mutable_modifiers(), alt, ctrl, shift, command);
  zqh::Message msg;
  *msg.mutable_pointer_device_event() = std::move(event);
  session.send_message(std::move(msg));
}

void send_key_event(Session& session, zqh::KeyEvent event) {
  zqh::Message msg;
  *msg.mutable_key_event() = std::move(event);
  session.send_message(std::move(msg));
}

void Session::click_at_corner(bool left) {
  using namespace std::chrono_literals;
  auto click = [this](int32_t mask, int32_t x, int32_t y) {
    send_mouse_event(*this, mask, x, y, false, false, false, false);
  };
  click(mouse_mask::kLeftUp, 0, 0);
  zqh_common::clock().block_for(50ms);
  click(mouse_mask::kMove, 0, 0);
  zqh_common::clock().block_for(50ms);
  click(mouse_mask::kMove, 3, 3);
  zqh_common::clock().block_for(50ms);
  click(left ? mouse_mask::kLeftDown : mouse_mask::kRightDown, 0, 0);
  click(left ? mouse_mask::kLeftUp : mouse_mask::kRightUp, 0, 0);
}

void Session::input_os_password(std::string password) {
  using namespace std::chrono_literals;
  auto type = [session = shared_from_this(), password = std::move(password)] {
    session->click_at_corner(!password.empty());
    zqh_common::clock().block_for(1200ms);
    if (password.empty()) return;
    zqh::KeyEvent text;
    text.set_press(true);
    text.set_seq(password);
    send_key_event(*session, std::move(text));
    zqh::KeyEvent enter;
    enter.set_press(true);
    enter.set_control_key(zqh::Return);
    send_key_event(*session, std::move(enter));
  };
  try {
    std::thread(std::move(type)).detach();
  } catch (const std::system_error& e) {
    client_log()->critical("failed to spawn thread: {}", e.what());
    std::abort();
  }
}

}  // namespace vantor::client
