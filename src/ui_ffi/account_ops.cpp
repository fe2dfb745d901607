// Bodies of the two-factor, bot and trusted-device operations of the settings pages, and of
// the account login (the login itself runs in zqhs_http/account).
//
// The pending one-time-code setup lives in this process only; the stored "2fa" and "bot"
// records hold their secrets encrypted with the machine key. A verified setup is stored
// through the server process, and the option cache keeps what that process confirmed.
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/auth_2fa/telegram_bot.h"
#include "src/auth_2fa/two_factor.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "src/common/api_server.h"
#include "src/common/http.h"
#include "src/ipc/client.h"
#include "src/ipc/password.h"
#include "src/ui_ffi/account_ops.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/zqhs_http/account/account.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace vantor::ui_ffi {

namespace ps = zqh_common::password_security;
using auth_2fa::TOTPInfo;
using auth_2fa::Totp;
using zqh_common::Error;

namespace {

struct PendingTotp {
  TOTPInfo info;  // with the plain secret
  Totp totp;
};

std::mutex& current_2fa_mutex() {
  static std::mutex m;
  return m;
}
std::optional<PendingTotp>& current_2fa() {
  static std::optional<PendingTotp> pending;
  return pending;
}

Reply<std::vector<ipc::Key32>> parse_device_ids(const std::string& text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return Error::invalid_input("Invalid trusted-device ids: expected a JSON array");
  std::vector<ipc::Key32> ids;
  for (const auto& id : parsed) {
    if (!id.is_array() || id.size() != 32) return Error::invalid_input("Invalid trusted-device id: expected 32 bytes");
    ipc::Key32 key{};
    for (size_t i = 0; i < 32; ++i) {
      if (!id[i].is_number_integer() || id[i].get<int64_t>() < 0 || id[i].get<int64_t>() > 255) {
        return Error::invalid_input("Invalid trusted-device id: expected 32 bytes");
      }
      key[i] = static_cast<uint8_t>(id[i].get<int64_t>());
    }
    ids.push_back(key);
  }
  return ids;
}

Reply<std::string> manage_trusted_devices(ipc::TrustedDeviceRequest request) {
  return ipc::run_blocking(ipc::send_trusted_device_management(std::move(request)));
}

}  // namespace

std::string base32_encode(std::span<const uint8_t> data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : data) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

// Everything but the unreserved characters as %XX.
std::string percent_encode(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

std::string totp_provisioning_url(const Totp& totp, std::span<const uint8_t> secret) {
  return "otpauth://totp/" + percent_encode(totp.issuer()) + ":" + percent_encode(totp.account_name()) +
         "?secret=" + base32_encode(secret) + "&issuer=" + percent_encode(totp.issuer()) +
         "&algorithm=SHA1&digits=" + std::to_string(totp.digits()) + "&period=30";
}

Reply<std::string> verify_bot_reply(const std::string& reply_text, std::string& chat_id) {
  auto reply = nlohmann::json::parse(reply_text, nullptr, false);
  if (reply.is_discarded()) return Error::invalid_data("Invalid bot API reply: not JSON");
  if (reply.is_object() && reply.contains("error_code") && reply["error_code"].is_number_integer()) {
    std::string description = "Unknown error occurred";
    if (reply.contains("description") && reply["description"].is_string()) description = reply["description"];
    return "Telegram API error: " + description + " (error_code: " + std::to_string(reply["error_code"].get<int64_t>()) +
           ")";
  }
  const nlohmann::json* id = nullptr;
  if (reply.is_object() && reply.contains("result") && reply["result"].is_array() && !reply["result"].empty()) {
    const auto& first = reply["result"][0];
    if (first.is_object() && first.contains("message") && first["message"].is_object() &&
        first["message"].contains("chat") && first["message"]["chat"].is_object() &&
        first["message"]["chat"].contains("id")) {
      id = &first["message"]["chat"]["id"];
    }
  }
  if (id && id->is_number_integer()) {
    chat_id = id->is_number_unsigned() ? std::to_string(id->get<uint64_t>()) : std::to_string(id->get<int64_t>());
  } else if (id && id->is_string()) {
    chat_id = id->get<std::string>();
  } else {
    return std::string(kBotActivationHint);
  }
  return std::string();
}

namespace ops {

Reply<void> main_account_auth(std::string op, bool remember_me) {
  account::AccountLoginRequest request;
  request.id = ipc::get_id();
  const auto uid = zqh_common::get_machine_uid();
  std::string uuid(sodium_base64_encoded_len(uid.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(uuid.data(), uuid.size(), uid.data(), uid.size(), sodium_base64_VARIANT_ORIGINAL);
  uuid.resize(std::strlen(uuid.c_str()));
  request.uuid = std::move(uuid);
  const auto options = ui_options_snapshot();
  auto option = [&](const char* key) {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  };
  request.api_server = common::get_api_server(option("api-server"), option("custom-rendezvous-server"));
  request.op = std::move(op);
  request.remember = remember_me;
  const uint64_t number = account::next_account_auth_request();
  // Waiting for an older login and the login itself block for minutes: a thread of their own,
  // never a bridge worker.
  std::thread([request = std::move(request), number]() mutable { account::run_account_auth(std::move(request), number); })
      .detach();
  return {};
}

Reply<void> main_account_auth_cancel() {
  account::cancel_account_auth();
  return {};
}

Reply<std::string> main_account_auth_result() { return account::account_auth_result_json(); }

Reply<std::string> main_generate2fa() {
  PendingTotp pending;
  pending.info.name = ipc::get_id();
  pending.info.secret.resize(20);
  randombytes_buf(pending.info.secret.data(), pending.info.secret.size());
  pending.info.digits = 6;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  pending.info.created_at = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  auto totp = auth_2fa::totp_from_info(pending.info);
  if (!totp) return std::string();
  pending.totp = std::move(*totp);
  std::string url = totp_provisioning_url(pending.totp, pending.info.secret);
  std::lock_guard lock(current_2fa_mutex());
  current_2fa() = std::move(pending);
  return url;
}

Reply<bool> main_verify2fa(std::string code) {
  std::lock_guard lock(current_2fa_mutex());
  auto& pending = current_2fa();
  if (!pending || !pending->totp.check_current(code)) return false;
  TOTPInfo stored = pending->info;
  stored.secret = ps::encrypt_stored_bytes(pending->info.secret, ps::kVersion, 1024);
  if (stored.secret.empty()) {
    ZLOG_ERROR("vantor::auth_2fa", "2FA configuration update rejected: the secret could not be encrypted");
    return false;
  }
  // Stored through the server process; the option cache then holds what it confirmed.
  if (auto set = main_set_option(auth_2fa::kTotpOption, auth_2fa::totp_info_to_json(stored)); !set) {
    ZLOG_ERROR("vantor::auth_2fa", "2FA configuration update rejected: {}", set.error().message);
    return false;
  }
  return true;
}

Reply<bool> main_has_valid_2fa_sync() {
  auto stored = main_get_option_sync(auth_2fa::kTotpOption);
  return stored && auth_2fa::get_2fa(*stored).has_value();
}

Reply<std::string> main_verify_bot(std::string token) {
  const std::string url = auth_2fa::bot_api_url(token, "getUpdates");
  auto request = std::async(std::launch::async, [url] { return common::run_http_request_blocking(url, "", ""); });
  Reply<std::string> answer = Error::other("Thread panicked");
  try {
    answer = request.get();
  } catch (...) {
  }
  if (!answer) {
    // The token is part of the request path: keep it out of the message.
    std::string message = answer.error().message;
    for (size_t at; !token.empty() && (at = message.find(token)) != std::string::npos;) message.replace(at, token.size(), "<redacted>");
    return message;
  }
  std::string chat_id;
  auto checked = verify_bot_reply(*answer, chat_id);
  if (!checked) return checked.error().message;
  if (!checked->empty()) return *checked;
  auth_2fa::TelegramBot bot;
  bot.token = ps::encrypt_stored_bytes(std::span(reinterpret_cast<const uint8_t*>(token.data()), token.size()),
                                       ps::kVersion, 1024);
  if (bot.token.empty()) return std::string("The bot token could not be encrypted");
  bot.chat_id = chat_id;
  auto options = ipc::get_options();
  options[auth_2fa::kBotOption] = auth_2fa::telegram_bot_to_json(bot);
  if (auto sent = ipc::set_options(options); !sent) return sent.error().message;
  return std::string();
}

Reply<bool> main_has_valid_bot_sync() {
  auto bot = auth_2fa::get_telegram_bot();
  return bot && bot->has_value();
}

Reply<std::string> main_get_trusted_devices() {
  ipc::TrustedDeviceRequest request;
  request.value = ipc::TrustedDeviceRequest::List{};
  return manage_trusted_devices(std::move(request));
}

Reply<void> main_remove_trusted_devices(std::string json) {
  auto ids = parse_device_ids(json);
  if (!ids) return ids.error();
  ipc::TrustedDeviceRequest request;
  request.value = ipc::TrustedDeviceRequest::Remove{std::move(*ids)};
  if (auto done = manage_trusted_devices(std::move(request)); !done) return done.error();
  return {};
}

Reply<void> main_renew_trusted_devices(std::string json) {
  auto ids = parse_device_ids(json);
  if (!ids) return ids.error();
  ipc::TrustedDeviceRequest request;
  request.value = ipc::TrustedDeviceRequest::Renew{std::move(*ids)};
  if (auto done = manage_trusted_devices(std::move(request)); !done) return done.error();
  return {};
}

Reply<void> main_clear_trusted_devices() {
  ipc::TrustedDeviceRequest request;
  request.value = ipc::TrustedDeviceRequest::Clear{};
  if (auto done = manage_trusted_devices(std::move(request)); !done) return done.error();
  return {};
}

}  // namespace ops

}  // namespace vantor::ui_ffi
