#include "libs/keytap/src/event.h"

#include <fmt/format.h>

namespace keytap {
namespace {

std::string to_string(const ListenerButton& b) {
  switch (b.variant) {
    case ListenerButton::Left: return "Left";
    case ListenerButton::Right: return "Right";
    case ListenerButton::Middle: return "Middle";
    case ListenerButton::Unknown: break;
  }
  return fmt::format("Unknown({})", b.code);
}

struct KindText {
  std::string operator()(const KeyPress& e) const { return "KeyPress(" + to_string(e.key) + ")"; }
  std::string operator()(const KeyRelease& e) const { return "KeyRelease(" + to_string(e.key) + ")"; }
  std::string operator()(const ButtonPress& e) const { return "ButtonPress(" + to_string(e.button) + ")"; }
  std::string operator()(const ButtonRelease& e) const { return "ButtonRelease(" + to_string(e.button) + ")"; }
  std::string operator()(const MouseMove& e) const { return fmt::format("MouseMove {{ x: {}, y: {} }}", e.x, e.y); }
  std::string operator()(const Wheel& e) const {
    return fmt::format("Wheel {{ delta_x: {}, delta_y: {} }}", e.delta_x, e.delta_y);
  }
};

std::string to_string(const UnicodeInfo& u) {
  std::string units;
  for (auto unit : u.unicode) units += (units.empty() ? "" : ", ") + std::to_string(unit);
  return fmt::format("UnicodeInfo {{ name: {}, unicode: [{}], is_dead: {} }}",
                     u.name ? "\"" + *u.name + "\"" : std::string("none"), units, u.is_dead);
}

}  // namespace

std::optional<ListenerKey> event_key(const Event& event) {
  if (const auto* press = std::get_if<KeyPress>(&event.event_type)) return press->key;
  if (const auto* release = std::get_if<KeyRelease>(&event.event_type)) return release->key;
  return std::nullopt;
}

std::string to_string(const Event& event) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(event.time.time_since_epoch()).count();
  return fmt::format(
      "Event {{ time: {}.{:09}, unicode: {}, event_type: {}, platform_code: {}, position_code: {}, usb_hid: {}, "
      "extra_data: {} }}",
      since_epoch / 1'000'000'000, since_epoch % 1'000'000'000,
      event.unicode ? to_string(*event.unicode) : std::string("none"), std::visit(KindText{}, event.event_type),
      event.platform_code, event.position_code, event.usb_hid, event.extra_data);
}

}  // namespace keytap
