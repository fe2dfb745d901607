#pragma once

#include "libs/zqh_common/src/lib/log.h"

namespace vantor::server::input_service {

// The input service's log target. Never destroyed: the injection queue and the interrupt
// handler may log while the process exits.
inline const std::shared_ptr<spdlog::logger>& log() {
  static const auto* logger = new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::server::input_service"));
  return *logger;
}

}  // namespace vantor::server::input_service
