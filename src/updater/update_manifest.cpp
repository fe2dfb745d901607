/*
 * Fetches the update manifest, parses it, checks its fields and signature and turns the outcome
 * into a JSON answer. Control runs from check_for_update through fetch_verified_manifest to
 * parse_manifest and verify_manifest; the first failure travels back as an error and ends up as
 * text in the answer. The server and the key come in with the UpdateChannel, and no state is kept
 * between calls. Version texts pass a strict syntax check before the signature is tried, while the
 * comparison itself also copes with malformed text.
 */
#include "src/updater/update_manifest.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/common/strict_json.h"
#include "src/version.h"
#include "src/zqhs_http/http_client.h"
#include "vantor/update_keys.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace vantor::updater {

using zqh_common::Error;
namespace cfg = zqh_common::config;

namespace {

constexpr const char* kLog = "vantor::qv_update";
// 2 GiB, inclusive: a package of exactly this size passes and one byte more is refused.
constexpr uint64_t kMaxPackageSize = 2'147'483'648ULL;

Error fail(std::string text) { return Error::other(std::move(text)); }

// Gives an empty vector for an odd length or any character that is not a hex digit. An empty key
// then fails to decode in pss_verifies, so a malformed key constant makes verification fail rather
// than use part of a key. For example "1f" gives 1 * 16 + 15 = 31.
std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  if (hex.size() % 2) return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool is_hex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Returns false for an unusable key as well as for a signature that does not match; callers cannot
// tell the two apart.
bool pss_verifies(const std::vector<uint8_t>& der, const std::string& text, const std::vector<uint8_t>& signature) {
  const unsigned char* p = der.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
  // Decoding moves p past the bytes it used, so this also refuses a key followed by extra bytes.
  if (!key || p != der.data() + der.size()) return false;
  int bits = EVP_PKEY_get_bits(key.get());
  if (bits < 2048 || bits > 8192) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Belongs to ctx and is freed with it, so it must not be freed here.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1) return false;
  // These settings must be made between the init call and the verification. With the salt length
  // fixed at 32, a signature made with another salt length does not verify.
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1 || EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) != 1)
    return false;
  // Only 1 means a match; 0 and negative values are both failures.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// The digest is a parameter of its own so that verify_manifest can try a second spelling of it.
// The text has five lines and no newline at the end; any change here invalidates signatures
// already made.
std::string signed_text(const Manifest& m, const std::string& digest) {
  return std::string(kManifestSigningLabel) + "\n" + m.platform + "\n" + m.version + "\n" + std::to_string(m.size) +
         "\n" + digest;
}

}  // namespace

UpdateChannel configured_update_channel() {
  UpdateChannel channel;
  channel.base_url = cfg::Config::get_option(std::string(kUpdateServerOption));
  // An unset option falls back to the build's address. Trailing slashes then go, because the
  // request path is appended with a leading one; an address that ends up empty means no server is
  // configured.
  if (channel.base_url.empty()) channel.base_url = kUpdateBaseUrl;
  while (channel.base_url.ends_with("/")) channel.base_url.pop_back();
  channel.key_id = kUpdateManifestKeyId;
  channel.public_key_der = from_hex(kUpdateManifestPublicKeyHex);
  return channel;
}

std::vector<std::pair<std::string, std::string>> update_request_headers() {
  return {{"X-Vantor-Version", vantor::version()}, {"X-Vantor-Platform", std::string(kUpdatePlatform)}};
}

// Reads all fields first and asks the reader once at the end whether that went well, so no value
// of m may be used before that check.
Result<Manifest> parse_manifest(std::string_view json) {
  auto parsed = common::parse_strict_json(json);
  if (!parsed) return parsed.error();
  const auto& record = *parsed;
  if (!record.is_object() && !record.is_array()) return fail("invalid type: expected struct Manifest");
  common::RecordReader r(record, 10, common::RecordReader::Forms::ObjectOrArray);
  // An array has no keys to look up, so its fields count as present and all ten are read by
  // position; the reads below therefore have to stay in the array's order. In an object,
  // versionCode and minVersion may be missing and keep their defaults.
  auto has = [&](const char* key) { return record.is_array() || record.contains(key); };
  Manifest m;
  m.platform = r.text("platform");
  m.version = r.text("version");
  if (has("versionCode")) m.version_code = r.signed_number("versionCode");
  m.size = r.unsigned_number("size");
  m.sha256 = r.text("sha256");
  m.algorithm = r.text("algorithm");
  m.key_id = r.text("keyId");
  m.signature = r.text("signature");
  if (has("minVersion")) m.min_version = r.text("minVersion");
  m.url = r.text("url");
  if (!r.ok()) return fail(r.error());
  return m;
}

// The field checks also keep the signed text unambiguous: once platform, version and digest have
// passed, none of them can contain a newline, so the lines cannot be divided in another way.
Result<void> verify_manifest(const Manifest& m, const UpdateChannel& channel) {
  if (m.platform != kUpdatePlatform) return fail("update manifest is for another platform");
  if (m.algorithm != "RSA-PSS-SHA256") return fail("unsupported update signature");
  if (m.key_id != channel.key_id) return fail("unsupported update signature");
  if (!is_valid_update_version(m.version)) return fail("invalid update version");
  if (!m.min_version.empty() && !is_valid_update_version(m.min_version)) return fail("invalid update version");
  if (m.size < 1 || m.size > kMaxPackageSize) return fail("invalid update size");
  if (!is_hex64(m.sha256)) return fail("invalid update hash");
  auto signature = zqh_common::password_security::base64_decode(trim(m.signature));
  if (!signature) return fail("invalid update signature encoding");
  if (pss_verifies(channel.public_key_der, signed_text(m, m.sha256), *signature)) return {};
  // The second try covers a digest that was signed in upper case but sent in lower case. It is
  // skipped when upper-casing changes nothing. The reverse, signed in lower case and sent in upper
  // case, is refused.
  std::string upper = m.sha256;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != m.sha256 && pss_verifies(channel.public_key_der, signed_text(m, upper), *signature)) return {};
  return fail("update signature is not valid");
}

// The result has two layers: an error when something failed, and an empty optional when the server
// answered 404.
Result<std::optional<Manifest>> fetch_verified_manifest(const UpdateChannel& channel) {
  if (channel.base_url.empty()) return fail("no update server configured");
  std::string url = channel.base_url + "/orbit-api/update/" + std::string(kUpdatePlatform);
  auto client = zqhs_http::create_strict_http_client(url);
  if (!client) return client.error();
  std::string body;
  zqhs_http::Transfer transfer;
  transfer.url = url;
  transfer.headers = update_request_headers();
  transfer.total_timeout_ms = 30'000;
  transfer.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    // Copies at most one byte beyond the limit, enough to detect the excess without storing the
    // rest. With 65,000 bytes held and 1,000 arriving, 537 are taken, which makes 65,537 and
    // fails. The body never grows beyond that, so the subtraction cannot wrap.
    body.append(chunk.data(), std::min(chunk.size(), kMaxManifestBytes + 1 - body.size()));
    if (body.size() > kMaxManifestBytes) return fail("update manifest is too large");
    return {};
  };
  // Returning an error from on_response is how the transfer is stopped, so the flag has to tell a
  // 404 apart from real failures and is looked at before the status.
  bool not_found = false;
  transfer.on_response = [&](uint16_t status) -> Result<void> {
    if (status == 404) {
      not_found = true;
      return fail("not found");  // nothing published: the body is not needed
    }
    // Redirects fall under this too: a 302 is an error.
    if (status < 200 || status > 299) return fail("update manifest request failed: HTTP " + std::to_string(status));
    return {};
  };
  auto status = client->perform(transfer);
  if (not_found) return std::optional<Manifest>();
  if (!status) return status.error();
  auto manifest = parse_manifest(body);
  if (!manifest) return manifest.error();
  auto verified = verify_manifest(*manifest, channel);
  if (!verified) return verified.error();
  return std::optional<Manifest>(std::move(*manifest));
}

std::string check_for_update(const UpdateChannel& channel) {
  nlohmann::json answer;
  std::string current = vantor::version();
  answer["current"] = current;
  auto fetched = fetch_verified_manifest(channel);
  if (!fetched) {
    ZLOG_WARN(kLog, "[qv-update] update check failed: {}", fetched.error().message);
    answer["available"] = false;
    answer["error"] = fetched.error().message;
    return answer.dump();
  }
  // A 404 is an ordinary answer without an "error" key, unlike a failed check.
  if (!*fetched) {
    answer["available"] = false;
    return answer.dump();
  }
  const Manifest& m = **fetched;
  bool available = compare_update_versions(m.version, current) == 1;
  answer["available"] = available;
  // Required only if there is something to install and the running version is older than the
  // minimum; a minimum equal to the running version does not force the update.
  answer["required"] = available && !m.min_version.empty() && compare_update_versions(current, m.min_version) == -1;
  answer["version"] = m.version;
  return answer.dump();
}

namespace {

// Never fails: each part is trimmed, loses one leading plus sign and counts as 0 if it is empty,
// has another character or does not fit 64 bits. "1.x" gives 1 and 0, and empty text gives a
// single 0.
std::vector<uint64_t> version_parts(std::string_view text) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string part = trim(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!part.empty() && part[0] == '+') part.erase(0, 1);
    uint64_t value = 0;
    bool ok = !part.empty();
    for (char c : part) {
      // Tests for overflow before multiplying: value * 10 + digit fits exactly when value is at
      // most (UINT64_MAX - digit) / 10.
      if (c < '0' || c > '9' || value > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    parts.push_back(ok ? value : 0);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

// Compares parts as numbers from the left, so "1.10" is newer than "1.9", and "1.5" equals
// "1.5.0".
int compare_update_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

// run holds the number of digits in the current part. A dot arriving while it is 0 means a leading
// or doubled dot, and a final 0 means a trailing dot or no digit. The limit of nine digits keeps
// each part well within 64 bits.
bool is_valid_update_version(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  size_t run = 0;
  for (char c : text) {
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
    } else if (c >= '0' && c <= '9') {
      if (++run > 9) return false;
    } else {
      return false;
    }
  }
  return run > 0;
}

}  // namespace vantor::updater
