#pragma once

// "--assign": the device's place in users, strategies, address books and groups, posted to the
// account/API server.

#include <string>
#include <variant>
#include <vector>

namespace vantor::core_main {

struct AssignRequest {
  std::string token;
  std::string body;
};
// The JSON body of "--assign" from its arguments (after the command), or the text to print
// instead of a request.
std::variant<AssignRequest, std::string> assign_request(const std::vector<std::string>& args, const std::string& id,
                                                        const std::string& uuid);

}  // namespace vantor::core_main
