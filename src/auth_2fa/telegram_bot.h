#pragma once

// Delivery of a two-factor code to the chat bot the user configured: one "sendMessage" call of
// the bot API, started by the server connection as a task it does not wait for. A failure is
// only logged, and the line never holds the bot token (it is part of the request path).

#include "libs/zqh_common/src/async/runtime.h"
#include "src/auth_2fa/two_factor.h"

#include <string>
#include <string_view>

namespace vantor::auth_2fa {

// Option naming the bot API's base address; empty means the public service.
inline constexpr const char* kBotApiOption = "telegram-bot-api";
inline constexpr std::string_view kDefaultBotApi = "https://api.telegram.org";

// The address of bot API method `method` for `token` (the token is part of the path: never log it).
std::string bot_api_url(std::string_view token, std::string_view method);

zqh_common::Task<void> send_2fa_code_to_telegram_bot(std::string token, std::string chat_id, std::string text);

// The text the bot sends when a peer at `peer_ip` must give the second factor.
std::string two_factor_bot_message(std::string_view code, std::string_view device_id, std::string_view peer_ip);

// Sends the current code of `totp` to the configured bot, if one is configured, as a task on
// `executor` that nobody waits for. An unreadable bot setting is logged and nothing is sent.
void send_2fa_code_to_telegram(const Totp& totp, std::string_view peer_ip, const zqh_common::Executor& executor);

}  // namespace vantor::auth_2fa
