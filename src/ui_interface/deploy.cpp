#include "src/ui_interface/deploy.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/common/api_server.h"
#include "src/common/http.h"
#include "src/common/translate.h"
#include "src/common/validators.h"
#include "src/ipc/client.h"

#include <nlohmann/json.hpp>

namespace vantor::ui_interface {
namespace {

namespace cfg = zqh_common::config;
using nlohmann::ordered_json;

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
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
  // It goes into the request's Authorization header.
  if (!common::is_header_value(bearer)) return DeployFailed{"The token must be one line of text."};
  // JSON carries text only.
  if (requested_id && !base::is_valid_utf8(*requested_id)) return DeployFailed{"The requested ID is not UTF-8 text."};
  // Nobody to ask: said plainly rather than as the transfer library's complaint about the URL.
  const std::string api = api_url("");
  if (api.empty()) return DeployFailed{common::translate("api_server_empty_tip")};
  const std::string current_id = ipc::get_id();
  const std::string id = requested_id.value_or(current_id);

  ordered_json body;
  body["id"] = id;
  body["pk"] = zqh_common::password_security::base64_encode(cfg::Config::get_key_pair().public_key);
  body["uuid"] = zqh_common::password_security::base64_encode(zqh_common::get_machine_uid());
  auto answer =
      common::run_http_request_blocking(api + "/api/devices/deploy", body.dump(), "Authorization: Bearer " + bearer);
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

}  // namespace vantor::ui_interface
