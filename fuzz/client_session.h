// The controlling side's session of the fuzz targets that run its readers: a dialled peer, and
// events that go nowhere. Targets that reach the configuration store set up a temporary home
// first (temp_home.h).
#pragma once

#include "src/client/headless_sink.h"
#include "src/client/session.h"

#include <memory>
#include <string>

namespace vantor::fuzz {

inline std::shared_ptr<client::Session> headless_session(zqh::ConnType type, std::string password = {}) {
  client::SessionConfig config;
  config.peer_id = "127.0.0.1:21118";
  config.conn_type = type;
  config.password = std::move(password);
  config.sink = std::make_shared<client::HeadlessSink>();
  return client::Session::create(std::move(config));
}

}  // namespace vantor::fuzz
