#pragma once

// Registering this device with the account/API server ("--deploy"): one authenticated request
// that tells whether the device is now deployed.

#include <optional>
#include <string>
#include <variant>

namespace vantor::ui_interface {

struct Deployed {};
struct NotEnabled {};
struct InvalidInput {};
struct IdTaken {
  std::string id;
};
struct DeployFailed {
  std::string message;
};
using DeployOutcome = std::variant<Deployed, NotEnabled, InvalidInput, IdTaken, DeployFailed>;

// Registers this device (the requested ID, else the current one); blocks for the exchange.
DeployOutcome deploy(const std::string& token, const std::optional<std::string>& requested_id);

// The API server of this device's options, with `path` after it.
std::string api_url(const std::string& path);

}  // namespace vantor::ui_interface
