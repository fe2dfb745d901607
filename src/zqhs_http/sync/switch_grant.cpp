#include "src/zqhs_http/sync/switch_grant.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/common/api_server.h"
#include "src/common/http.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>

namespace vantor::zqhs_http {

namespace cfg = zqh_common::config;
using zqh_common::password_security::base64_encode;

namespace {

constexpr const char* kLog = "vantor::zqhs_http::sync";

std::string sha256_base64(std::string_view data) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return base64_encode(digest);
}

std::string sign(const cfg::Bytes& secret_key, const std::string& id, const std::string& verifier,
                 const std::string& timestamp) {
  std::string message(kSwitchGrantSigningLabel);
  for (const auto* part : {&id, &verifier, &timestamp}) {
    message += '\0';
    message += *part;
  }
  std::array<uint8_t, crypto_sign_BYTES> signature;
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key.data());
  return base64_encode(signature);
}

// The task's copy of the secret key is wiped however the task ends.
struct WipedKey {
  cfg::Bytes bytes;
  ~WipedKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

std::string switch_code_verifier(std::string_view switch_code) {
  std::string labelled(kSwitchCodeVerifierLabel);
  labelled += '\0';
  labelled += sha256_base64(switch_code);
  return sha256_base64(labelled);
}

zqh_common::Task<void> register_switch_grant(std::string switch_code) {
  const std::string api =
      common::get_api_server(cfg::Config::get_option("api-server"), cfg::Config::get_option("custom-rendezvous-server"));
  if (api.empty()) co_return;
  const std::string verifier = switch_code_verifier(switch_code);
  const int64_t now = zqh_common::clock().unix_millis() / 1000;
  std::string timestamp = std::to_string(std::max<int64_t>(now, 0));

  const std::string id = cfg::Config::get_id();
  WipedKey key{cfg::Config::get_key_pair().secret_key};
  if (key.bytes.size() != crypto_sign_SECRETKEYBYTES) {
    ZLOG_ERROR(kLog, "Failed to register switch grant: no device key");
    co_return;
  }
  const std::string url = api + "/api/switch-grant";

  for (int attempt = 1; attempt <= 2; ++attempt) {
    const nlohmann::json body = {{"id", id},
                                 {"switch_code_verifier", verifier},
                                 {"timestamp", timestamp},
                                 {"signature", sign(key.bytes, id, verifier, timestamp)}};
    auto response = co_await common::post_request(url, body.dump(), "");
    if (!response) {
      ZLOG_ERROR(kLog, "Failed to register switch grant: {}", response.error().message);
      co_return;
    }
    nlohmann::json answer;
    try {
      answer = nlohmann::json::parse(*response);
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number no double holds
      ZLOG_ERROR(kLog, "Failed to register switch grant: invalid response: {}", e.what());
      co_return;
    }
    const auto accepted = answer.is_object() ? answer.find("accepted") : answer.end();
    if (accepted == answer.end() || !accepted->is_boolean()) {
      ZLOG_ERROR(kLog, "Failed to register switch grant: missing accepted response");
      co_return;
    }
    if (accepted->get<bool>()) co_return;
    const auto server_time = answer.find("server_time");
    const bool has_time = server_time != answer.end() &&
                          (server_time->is_number_unsigned() ||
                           (server_time->is_number_integer() && server_time->get<int64_t>() >= 0));
    if (!has_time) {
      ZLOG_ERROR(kLog, "Failed to register switch grant: rejected by server");
      co_return;
    }
    if (attempt == 2) {
      ZLOG_ERROR(kLog, "Failed to register switch grant after retrying with server time");
      co_return;
    }
    ZLOG_WARN(kLog, "Switch grant timestamp rejected, retrying with server time");
    timestamp = std::to_string(server_time->get<uint64_t>());
  }
}

zqh_common::Task<void> spawn_switch_grant_registration(std::string switch_code) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(zqh_common::own_strand(ex), register_switch_grant(std::move(switch_code)),
                        boost::asio::detached);
}

}  // namespace vantor::zqhs_http
