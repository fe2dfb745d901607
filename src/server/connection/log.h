#pragma once

#include "libs/zqh_common/src/lib/log.h"

namespace vantor::server {

// Log targets of the controlled side's connections. Never destroyed: a connection's detached
// input thread may still log while the process exits.
inline const std::shared_ptr<spdlog::logger>& server_log() {
  static const auto* logger = new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::server"));
  return *logger;
}
inline const std::shared_ptr<spdlog::logger>& conn_log() {
  static const auto* logger = new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::server::connection"));
  return *logger;
}

}  // namespace vantor::server
