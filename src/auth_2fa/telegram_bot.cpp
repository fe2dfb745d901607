#include "src/auth_2fa/telegram_bot.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/api_server.h"
#include "src/common/http.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

namespace vantor::auth_2fa {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

}  // namespace

namespace {
std::string bot_api_base() {
  std::string base = zqh_common::config::Config::get_option(kBotApiOption);
  if (base.empty()) base = kDefaultBotApi;
  if (base.ends_with('/')) base.pop_back();
  return base;
}
}  // namespace

std::string bot_api_url(std::string_view token, std::string_view method) {
  return bot_api_base() + "/bot" + std::string(token) + "/" + std::string(method);
}

zqh_common::Task<void> send_2fa_code_to_telegram_bot(std::string token, std::string chat_id, std::string text) {
  const std::string base = bot_api_base();
  const std::string url = bot_api_url(token, "sendMessage");
  const nlohmann::json body = {{"chat_id", chat_id}, {"text", text}};
  auto sent = co_await common::post_request(url, body.dump(), "");
  if (sent) co_return;

  // The error may quote the URL: only its host goes to the log.
  auto parsed = boost::urls::parse_uri(base);
  const std::string host = parsed ? std::string(parsed->encoded_host_and_port()) : "<invalid-url>";
  std::string error = sent.error().message;
  replace_all(error, common::url_for_log(url), host);
  replace_all(error, url, host);
  replace_all(error, token, "<redacted>");
  ZLOG_ERROR("vantor::server::connection", "Failed to send 2fa code to telegram bot: {} (host {})", error, host);
}

std::string two_factor_bot_message(std::string_view code, std::string_view device_id, std::string_view peer_ip) {
  return "2FA code: " + std::string(code) + "\n\nA new connection has been established to your device with ID " +
         std::string(device_id) + ". The source IP address is " + std::string(peer_ip) + ".";
}

void send_2fa_code_to_telegram(const Totp& totp, std::string_view peer_ip, const zqh_common::Executor& executor) {
  auto bot = get_telegram_bot();
  if (!bot) {
    ZLOG_ERROR("vantor::server::connection", "Failed to get telegram bot: {}", bot.error().message);
    return;
  }
  if (!*bot) return;
  std::string text = two_factor_bot_message(totp.generate_current(), zqh_common::config::Config::get_id(), peer_ip);
  boost::asio::co_spawn(executor, send_2fa_code_to_telegram_bot((*bot)->token_text, (*bot)->chat_id, std::move(text)),
                        boost::asio::detached);
}

}  // namespace vantor::auth_2fa
