#pragma once

// Server settings carried in a name shaped like an executable's file name:
// "...host=<rendezvous>,key=<public key>,api=<api server>,relay=<relay>.exe".

#include "libs/zqh_common/src/error.h"

#include <functional>

#include <string>

namespace vantor::custom_server {

struct CustomServer {
  std::string key;
  std::string host;
  std::string api;
  std::string relay;
  bool operator==(const CustomServer&) const = default;
};

// The settings of `name`; "Failed to parse" when it has no "host=" (any letter case).
zqh_common::Result<CustomServer> get_custom_server_from_string(const std::string& name);

// "--config": parses `text` (".exe" appended unless it ends so) and, when it names a host,
// stores the four server options through `change_option` ("key", "custom-rendezvous-server",
// "api-server", "relay-server"; an empty value removes the option).
void apply_custom_server_text(std::string text,
                              const std::function<void(const std::string&, const std::string&)>& change_option);

}  // namespace vantor::custom_server
