#pragma once

// Device registration with the account/API server from the command line: "--deploy" (one
// request that tells whether this device is now deployed) and "--assign" (the device's place
// in users, strategies, address books and groups).

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantor::core_main {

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

// The JSON body of "--assign" from its arguments (after the command), or the text to print
// instead of a request.
struct AssignRequest {
  std::string token;
  std::string body;
};
std::variant<AssignRequest, std::string> assign_request(const std::vector<std::string>& args, const std::string& id,
                                                        const std::string& uuid);

// The API server of this device's options, with `path` after it.
std::string api_url(const std::string& path);

}  // namespace vantor::core_main
