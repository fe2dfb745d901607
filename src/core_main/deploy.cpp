#include "src/core_main/deploy.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/common/api_server.h"
#include "src/common/http.h"
#include "src/ipc/client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace vantor::core_main {
namespace {

namespace cfg = zqh_common::config;
using nlohmann::ordered_json;

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// The value after `flag`, when the flag is there with a value after it.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

}  // namespace

std::string api_url(const std::string& path) {
  return common::get_api_server(cfg::Config::get_option("api-server"),
                                cfg::Config::get_option("custom-rendezvous-server")) +
         path;
}

DeployOutcome deploy(const std::string& token, const std::optional<std::string>& requested_id) {
  if (cfg::Config::no_register_device()) return DeployFailed{"Cannot deploy an unregistrable device!"};
  const std::string bearer = trim(token);
  if (bearer.empty()) return DeployFailed{"token is required!"};
  const std::string current_id = ipc::get_id();
  const std::string id = requested_id.value_or(current_id);

  ordered_json body;
  body["id"] = id;
  body["pk"] = zqh_common::password_security::base64_encode(cfg::Config::get_key_pair().public_key);
  body["uuid"] = zqh_common::password_security::base64_encode(zqh_common::get_machine_uid());
  auto answer =
      common::run_http_request_blocking(api_url("/api/devices/deploy"), body.dump(), "Authorization: Bearer " + bearer);
  if (!answer) return DeployFailed{"Request failed: " + answer.error().message};

  const auto parsed = nlohmann::json::parse(*answer, nullptr, false);
  std::string result;
  if (parsed.is_object() && parsed.contains("result") && parsed["result"].is_string()) result = parsed["result"];
  if (result == "OK") {
    if (requested_id && *requested_id != current_id) {
      if (auto stored = ipc::set_config("id", *requested_id); !stored) {
        return DeployFailed{"Failed to persist deployed id locally: " + stored.error().message};
      }
    }
    if (auto told = ipc::notify_deployed(); !told) {
      zqh_common::log::target("vantor::core_main")->warn("Failed to notify deployed state: {}", told.error().message);
    }
    return Deployed{};
  }
  if (result == "ID_TAKEN") return IdTaken{id};
  if (result == "NOT_ENABLED") return NotEnabled{};
  if (result == "INVALID_INPUT") return InvalidInput{};
  return DeployFailed{answer->empty() ? std::string("Unknown response.") : *answer};
}

std::variant<AssignRequest, std::string> assign_request(const std::vector<std::string>& args, const std::string& id,
                                                        const std::string& uuid) {
  auto token = flag_value(args, "--token");
  if (!token) return std::string("--token is required!");
  auto field = [&](std::string_view name) { return flag_value(args, "--" + std::string(name)); };

  static constexpr std::array<std::string_view, 7> kRequiredOneOf = {
      "user_name", "strategy_name", "address_book_name", "device_group_name", "note", "device_username", "device_name"};
  if (std::none_of(kRequiredOneOf.begin(), kRequiredOneOf.end(), [&](auto name) { return field(name).has_value(); })) {
    std::string text = "At least one of the following options is required:";
    for (const char* line : {"--user_name", "--strategy_name", "--address_book_name", "--device_group_name", "--note",
                             "--device_username", "--device_name"}) {
      text += "\n  ";
      text += line;
    }
    return text;
  }

  ordered_json body;
  body["id"] = id;
  body["uuid"] = uuid;
  auto put = [&](std::string_view name) {
    if (auto value = field(name)) body[std::string(name)] = *value;
  };
  put("user_name");
  put("strategy_name");
  if (field("address_book_name")) {
    put("address_book_name");
    // The address-book details only count with the book they belong to.
    for (auto name : {"address_book_tag", "address_book_alias", "address_book_password", "address_book_note"}) put(name);
  }
  for (auto name : {"device_group_name", "note", "device_username", "device_name"}) put(name);
  return AssignRequest{*token, body.dump()};
}

}  // namespace vantor::core_main
