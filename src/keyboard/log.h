#pragma once

#include "libs/zqh_common/src/lib/log.h"

namespace vantor::keyboard {

// Log targets of the controlling side's keyboard: the key mapping, the grab, the shortcuts.
inline const std::shared_ptr<spdlog::logger>& keyboard_log() {
  static const auto logger = zqh_common::log::target("vantor::keyboard");
  return logger;
}
inline const std::shared_ptr<spdlog::logger>& grab_log() {
  static const auto logger = zqh_common::log::target("vantor::keyboard::client");
  return logger;
}
inline const std::shared_ptr<spdlog::logger>& shortcuts_log() {
  static const auto logger = zqh_common::log::target("vantor::keyboard::shortcuts");
  return logger;
}

}  // namespace vantor::keyboard
