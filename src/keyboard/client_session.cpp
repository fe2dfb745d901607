#include "src/keyboard/client_session.h"

#include "libs/base/src/wire/input_rules.h"
#include "libs/zqh_common/src/lib/common.h"
#include "src/client/input.h"
#include "src/common/utils.h"

namespace vantor::keyboard {

namespace {

class ClientKeyboardSession final : public KeyboardSession {
 public:
  ClientKeyboardSession(std::shared_ptr<client::Session> session, SessionId id)
      : session_(std::move(session)), id_(id) {}

  SessionId id() const override { return id_; }

  std::string keyboard_mode() const override {
    return session_->read([](const client::SessionLoginState& s) {
      const std::string platform = s.peer_info ? s.peer_info->platform() : std::string();
      const std::int64_t version = s.peer_info ? zqh_common::get_version_number(s.peer_info->version()) : 0;
      return session_keyboard_mode(s.profile.keyboard_mode, version, platform);
    });
  }

  std::string peer_platform() const override {
    return session_->read(
        [](const client::SessionLoginState& s) { return s.peer_info ? s.peer_info->platform() : std::string(); });
  }

  std::int64_t peer_version() const override {
    return session_->read([](const client::SessionLoginState& s) {
      return s.peer_info ? zqh_common::get_version_number(s.peer_info->version()) : std::int64_t{0};
    });
  }

  bool toggle_option(const std::string& name) const override {
    return session_->read([&](const client::SessionLoginState& s) { return s.get_toggle_option(name); });
  }

  bool keyboard_permission() const override { return session_->keyboard_permission.load(); }

  bool is_remote_desktop() const override {
    return session_->read([](const client::SessionLoginState& s) { return s.conn_type == zqh::DEFAULT_CONN; });
  }

  void send_key_event(zqh::KeyEvent event) override {
    if (toggle_option("allow_swap_key")) swap_control_command(event);
    client::send_key_event(*session_, std::move(event));
  }

  void send_hid_media_key(std::uint32_t usage, bool down) override {
    zqh::ControlKey key;
    switch (usage) {
      case 102: key = zqh::Power; break;
      case 127: key = zqh::VolumeMute; break;
      case 128: key = zqh::VolumeUp; break;
      case 129: key = zqh::VolumeDown; break;
      default: return;
    }
    zqh::KeyEvent event;
    event.set_control_key(key);
    event.set_down(down);
    client::send_key_event(*session_, std::move(event));
  }

  void push_event(const std::string& name, const nlohmann::json& fields) override {
    session_->sink().push_event(name, fields);
  }

 private:
  std::shared_ptr<client::Session> session_;
  SessionId id_;
};

}  // namespace

std::shared_ptr<KeyboardSession> keyboard_session_of(std::shared_ptr<client::Session> session, SessionId id) {
  return std::make_shared<ClientKeyboardSession>(std::move(session), id);
}

std::string session_keyboard_mode(const std::string& option, std::int64_t peer_version, std::string_view peer_platform) {
  if (const auto mode = base::input::keyboard_mode_from_text(option);
      mode && common::is_keyboard_mode_supported(*mode, peer_version, peer_platform)) {
    return option;
  }
  static const std::int64_t kMapVersion = zqh_common::get_version_number("1.2.0");
  return peer_version >= kMapVersion ? "map" : "legacy";
}

}  // namespace vantor::keyboard
