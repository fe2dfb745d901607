#pragma once

#include "libs/zqh_common/src/lib/log.h"

namespace vantor::client {

// Log targets of the controlling side.
inline const std::shared_ptr<spdlog::logger>& client_log() {
  static const auto logger = zqh_common::log::target("vantor::client");
  return logger;
}
inline const std::shared_ptr<spdlog::logger>& loop_log() {
  static const auto logger = zqh_common::log::target("vantor::client::io_loop");
  return logger;
}
inline const std::shared_ptr<spdlog::logger>& audio_log() {
  static const auto logger = zqh_common::log::target("vantor::client::audio_playback");
  return logger;
}

}  // namespace vantor::client
