#pragma once

// The second factor the controlled side can demand at login: a time-based one-time code whose
// secret the local user enrolled in an authenticator, and optionally a chat bot the current code
// is sent to. Both settings are JSON records held as server options ("2fa", "bot"); their
// secrets are stored only encrypted with the machine key, and are never read in plain form.
// Stateless; reads the options through the configuration store's locks; any thread.

#include "libs/zqh_common/src/error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::auth_2fa {

using zqh_common::Result;

inline constexpr const char* kTotpOption = "2fa";
inline constexpr const char* kBotOption = "bot";

// The one-time-code settings. `secret` is the stored form ("00" + Base64 of the machine-key
// ciphertext) in a record read from or written to the option; the plain bytes only in memory.
struct TOTPInfo {
  std::string name;
  std::vector<uint8_t> secret;
  uint32_t digits = 6;
  int64_t created_at = 0;  // milliseconds since the Unix epoch
};

struct TelegramBot {
  std::vector<uint8_t> token;  // stored form
  std::string chat_id;
  std::string token_text;  // the decrypted token; never stored
};

// Codes of HMAC-SHA-1 over 30-second steps; one step of skew either way.
class Totp {
 public:
  std::string generate(std::chrono::system_clock::time_point at) const;
  bool check(std::string_view code, std::chrono::system_clock::time_point at) const;
  std::string generate_current() const { return generate(std::chrono::system_clock::now()); }
  bool check_current(std::string_view code) const { return check(code, std::chrono::system_clock::now()); }

  uint32_t digits() const { return digits_; }
  const std::string& issuer() const { return issuer_; }
  const std::string& account_name() const { return account_name_; }

 private:
  friend Result<Totp> totp_from_info(const TOTPInfo& info);
  std::vector<uint8_t> secret_;
  uint32_t digits_ = 6;
  std::string issuer_, account_name_;
};

// The issuer authenticators show: the product name and "Connection".
inline constexpr std::string_view kTotpIssuer = "Vantor Connection";

// The generator of a record whose `secret` holds the plain bytes: 6 to 8 digits, at least 16
// secret bytes, no ":" in the issuer or the name.
Result<Totp> totp_from_info(const TOTPInfo& info);

// The stored "2fa" text -> its generator (the secret decrypted first).
Result<Totp> decode_totp_info(std::string_view stored);

// The generator of `stored` (the option "2fa" when not given); nothing when it is unset or
// cannot be read.
std::optional<Totp> get_2fa(std::optional<std::string> stored = std::nullopt);

// The bot of the option "bot": nothing when it is empty, an error when it cannot be read.
Result<std::optional<TelegramBot>> get_telegram_bot();

// The records as stored: a JSON object with the fields in order, byte strings as arrays of
// numbers.
std::string totp_info_to_json(const TOTPInfo& info);
std::string telegram_bot_to_json(const TelegramBot& bot);
// Reads a record: the object form (every field present, none twice, others skipped) or an
// array of the values in field order.
Result<TOTPInfo> totp_info_from_json(std::string_view text);
Result<TelegramBot> telegram_bot_from_json(std::string_view text);

}  // namespace vantor::auth_2fa
