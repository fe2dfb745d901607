#include "src/auth_2fa/two_factor.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/common/strict_json.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vantor::auth_2fa {
namespace {

using common::RecordReader;
using json = nlohmann::json;
using zqh_common::Error;
namespace ps = zqh_common::password_security;

constexpr int64_t kStepSeconds = 30;

template <class Record, class ReadFields>
Result<Record> read_record(std::string_view text, size_t field_count, ReadFields read) {
  auto value = common::parse_strict_json(text);
  if (!value) return value.error();
  RecordReader fields(*value, field_count, RecordReader::Forms::ObjectOrArray);
  Record record;
  read(fields, record);
  if (!fields.ok()) return Error::invalid_data(fields.error());
  return record;
}

// The plain bytes of a stored "00" + Base64 value; nothing for any other form, plain text
// included.
std::optional<std::vector<uint8_t>> decrypt_stored(const std::vector<uint8_t>& stored) {
  auto decoded = ps::decrypt_stored_bytes(stored, ps::kVersion);
  if (!decoded.decrypted) return std::nullopt;
  return std::move(decoded.value);
}

}  // namespace

std::string Totp::generate(std::chrono::system_clock::time_point at) const {
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  uint64_t counter = seconds < 0 ? 0 : static_cast<uint64_t>(seconds / kStepSeconds);
  unsigned char message[8];
  for (int i = 7; i >= 0; --i, counter >>= 8) message[i] = static_cast<unsigned char>(counter & 0xFF);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret_.data(), static_cast<int>(secret_.size()), message, sizeof message, digest, &length);
  size_t offset = digest[length - 1] & 0x0F;
  uint32_t binary = (static_cast<uint32_t>(digest[offset] & 0x7F) << 24) | (static_cast<uint32_t>(digest[offset + 1]) << 16) |
                    (static_cast<uint32_t>(digest[offset + 2]) << 8) | digest[offset + 3];
  uint32_t modulus = 1;
  for (uint32_t i = 0; i < digits_; ++i) modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  return std::string(digits_ - code.size(), '0') + code;
}

bool Totp::check(std::string_view code, std::chrono::system_clock::time_point at) const {
  using std::chrono::seconds;
  for (int step = -1; step <= 1; ++step) {
    std::string expected = generate(at + seconds(step * kStepSeconds));
    // Compared in constant time: the code is a secret of this moment.
    if (code.size() == expected.size() && CRYPTO_memcmp(code.data(), expected.data(), code.size()) == 0) return true;
  }
  return false;
}

Result<Totp> totp_from_info(const TOTPInfo& info) {
  if (info.digits < 6 || info.digits > 8)
    return Error::invalid_input("Implementations must accept a code length of between 6 and 8 digits");
  if (info.secret.size() < 16) return Error::invalid_input("The length of the shared secret MUST be at least 128 bits");
  if (kTotpIssuer.find(':') != std::string_view::npos) return Error::invalid_input("Issuer must not contain a colon");
  if (info.name.find(':') != std::string::npos) return Error::invalid_input("Account name must not contain a colon");
  Totp totp;
  totp.secret_ = info.secret;
  totp.digits_ = info.digits;
  totp.issuer_ = std::string(kTotpIssuer);
  totp.account_name_ = info.name;
  return totp;
}

Result<Totp> decode_totp_info(std::string_view stored) {
  auto info = totp_info_from_json(stored);
  if (!info) return info.error();
  auto secret = decrypt_stored(info->secret);
  if (!secret) return Error::invalid_data("decrypt_vec_or_original 2fa secret failed");
  info->secret = std::move(*secret);
  return totp_from_info(*info);
}

std::optional<Totp> get_2fa(std::optional<std::string> stored) {
  std::string text = stored ? std::move(*stored) : zqh_common::config::Config::get_option(kTotpOption);
  auto totp = decode_totp_info(text);
  if (!totp) return std::nullopt;
  return std::move(*totp);
}

Result<std::optional<TelegramBot>> get_telegram_bot() {
  std::string text = zqh_common::config::Config::get_option(kBotOption);
  if (text.empty()) return std::optional<TelegramBot>();
  auto bot = telegram_bot_from_json(text);
  if (!bot) return bot.error();
  auto token = decrypt_stored(bot->token);
  if (!token) return Error::invalid_data("decrypt_vec_or_original telegram bot token failed");
  std::string token_text(token->begin(), token->end());
  if (!base::is_valid_utf8(token_text)) return Error::invalid_data("telegram bot token is not valid UTF-8");
  bot->token_text = std::move(token_text);
  return std::optional<TelegramBot>(std::move(*bot));
}

std::string totp_info_to_json(const TOTPInfo& info) {
  // nlohmann keeps object keys sorted; the stored order is written by hand.
  return "{\"name\":" + json(info.name).dump() + ",\"secret\":" + json(info.secret).dump() +
         ",\"digits\":" + std::to_string(info.digits) + ",\"created_at\":" + std::to_string(info.created_at) + "}";
}

std::string telegram_bot_to_json(const TelegramBot& bot) {
  return "{\"token\":" + json(bot.token).dump() + ",\"chat_id\":" + json(bot.chat_id).dump() + "}";
}

Result<TOTPInfo> totp_info_from_json(std::string_view text) {
  return read_record<TOTPInfo>(text, 4, [](RecordReader& f, TOTPInfo& info) {
    info.name = f.text("name");
    info.secret = f.bytes("secret");
    info.digits = static_cast<uint32_t>(f.unsigned_number("digits", UINT32_MAX));
    info.created_at = f.signed_number("created_at");
  });
}

Result<TelegramBot> telegram_bot_from_json(std::string_view text) {
  return read_record<TelegramBot>(text, 2, [](RecordReader& f, TelegramBot& bot) {
    bot.token = f.bytes("token");
    bot.chat_id = f.text("chat_id");
  });
}

}  // namespace vantor::auth_2fa
