#pragma once

// Pieces of the two-factor operations shared with their tests.

#include "src/auth_2fa/two_factor.h"
#include "src/ui_ffi/call_frame.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantor::ui_ffi {

inline constexpr std::string_view kBotActivationHint =
    "To activate the bot, simply send a message beginning with a forward slash (\"/\") like \"/hello\" to its chat.";

// RFC 4648 Base32 without padding.
std::string base32_encode(std::span<const uint8_t> data);
// The otpauth key URI an authenticator reads from the QR code.
std::string totp_provisioning_url(const auth_2fa::Totp& totp, std::span<const uint8_t> secret);
// The answer of `main_verify_bot` for a getUpdates reply: the empty text with `chat_id` set
// when the bot saw a message, else the API's error or the activation hint.
Reply<std::string> verify_bot_reply(const std::string& reply_text, std::string& chat_id);

}  // namespace vantor::ui_ffi
