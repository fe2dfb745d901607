#include "src/update_hash/update_hash.h"

#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "vantor/update_keys.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <set>

namespace vantor::update_hash {
namespace {

using zqh_common::Error;
using json = nlohmann::json;

Error failure(std::string text) { return Error::invalid_data(std::move(text)); }
Error failure(std::string text, std::string_view cause) {
  return Error::invalid_data(std::move(text) + ": " + std::string(cause));
}

// One JSON object with nothing but white space after it and no key given twice in any object;
// on failure, the reader's reason.
std::optional<json> parse_object(std::string_view bytes, std::string& reason) {
  std::vector<std::set<std::string>> keys_per_object;
  std::string duplicate;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: keys_per_object.emplace_back(); break;
      case json::parse_event_t::object_end: keys_per_object.pop_back(); break;
      case json::parse_event_t::key:
        if (!keys_per_object.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(bytes.begin(), bytes.end(), watch);
  } catch (const json::exception& e) {
    reason = e.what();
    return std::nullopt;
  }
  if (!duplicate.empty()) {
    reason = "duplicate field `" + duplicate + "`";
    return std::nullopt;
  }
  if (!value.is_object()) {
    reason = "expected a JSON object";
    return std::nullopt;
  }
  return value;
}

// Typed fields of one object; the first missing or mistyped key is kept as the reason.
class Fields {
 public:
  Fields(const json& object, std::string& reason) : object_(object), reason_(reason) {}

  std::string text(const char* key) {
    const json* f = field(key);
    if (!f) return {};
    if (!f->is_string()) return fail(key, "a text"), std::string();
    return f->get<std::string>();
  }
  uint64_t unsigned_number(const char* key, uint64_t max) {
    const json* f = field(key);
    if (!f) return 0;
    if (!f->is_number_unsigned() || f->get<uint64_t>() > max) return fail(key, "an unsigned integer in range"), 0;
    return f->get<uint64_t>();
  }
  const json* array(const char* key) {
    const json* f = field(key);
    if (f && !f->is_array()) return fail(key, "an array"), nullptr;
    return f;
  }
  bool ok() const { return reason_.empty(); }

 private:
  const json* field(const char* key) {
    if (!ok()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      reason_ = std::string("missing field `") + key + "`";
      return nullptr;
    }
    return &*it;
  }
  void fail(const char* key, const char* wanted) { reason_ = std::string("field `") + key + "` is not " + wanted; }

  const json& object_;
  std::string& reason_;
};

std::optional<OfflineMetadataHeader> read_header(std::string_view bytes, std::string& reason) {
  auto object = parse_object(bytes, reason);
  if (!object) return std::nullopt;
  Fields fields(*object, reason);
  OfflineMetadataHeader header{fields.text("version"), fields.text("release_id")};
  if (!fields.ok()) return std::nullopt;
  return header;
}

std::optional<UpdateSignature> read_signature(std::string_view bytes, std::string& reason) {
  auto object = parse_object(bytes, reason);
  if (!object) return std::nullopt;
  Fields fields(*object, reason);
  UpdateSignature signature;
  signature.schema_version = static_cast<uint32_t>(fields.unsigned_number("schema_version", UINT32_MAX));
  signature.algorithm = fields.text("algorithm");
  signature.key_id = fields.text("key_id");
  signature.signature = fields.text("signature");
  if (!fields.ok()) return std::nullopt;
  return signature;
}

std::optional<UpdateArtifact> read_artifact(const json& value, std::string& reason) {
  if (!value.is_object()) {
    reason = "an artifact is not a JSON object";
    return std::nullopt;
  }
  Fields fields(value, reason);
  UpdateArtifact artifact;
  artifact.platform = fields.text("platform");
  artifact.arch = fields.text("arch");
  artifact.format = fields.text("format");
  artifact.url = fields.text("url");
  artifact.file_name = fields.text("file_name");
  artifact.size = fields.unsigned_number("size", UINT64_MAX);
  artifact.sha256 = fields.text("sha256");
  if (!fields.ok()) return std::nullopt;
  return artifact;
}

std::optional<UpdateMetadata> read_metadata(std::string_view bytes, std::string& reason) {
  auto object = parse_object(bytes, reason);
  if (!object) return std::nullopt;
  Fields fields(*object, reason);
  UpdateMetadata metadata;
  metadata.schema_version = static_cast<uint32_t>(fields.unsigned_number("schema_version", UINT32_MAX));
  metadata.app = fields.text("app");
  metadata.package_id = fields.text("package_id");
  metadata.version = fields.text("version");
  metadata.release_id = fields.text("release_id");
  metadata.published_at = fields.text("published_at");
  metadata.signature_key_id = fields.text("signature_key_id");
  const json* artifacts = fields.array("artifacts");
  if (!fields.ok()) return std::nullopt;
  for (const json& value : *artifacts) {
    auto artifact = read_artifact(value, reason);
    if (!artifact) return std::nullopt;
    metadata.artifacts.push_back(std::move(*artifact));
  }
  return metadata;
}

// Standard Base64 with padding, no white space and zero bits left over in the last character:
// exactly the text that encoding the decoded bytes gives back.
std::optional<zqh_common::password_security::Bytes> decode_canonical_base64(std::string_view text) {
  auto bytes = zqh_common::password_security::base64_decode(text);
  if (!bytes || zqh_common::password_security::base64_encode(*bytes) != text) return std::nullopt;
  return bytes;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::optional<std::array<unsigned char, 32>> public_key_from_hex(std::string_view hex) {
  std::array<unsigned char, 32> key{};
  size_t written = 0;
  if (hex.size() != 64 || sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &written,
                                         nullptr) != 0 || written != key.size())
    return std::nullopt;
  return key;
}

bool crypto_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

bool is_valid_artifact_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::optional<ReleaseKey> builtin_release_key() {
  auto key = public_key_from_hex(kUpdateEd25519PublicKeyHex);
  if (!key) return std::nullopt;
  return ReleaseKey{kUpdateEd25519KeyId, *key};
}

Result<void> check_update_metadata(const UpdateMetadata& metadata, std::string_view signature_key_id,
                                   const OfflineMetadataHeader& header, std::string_view expected_package_id) {
  if (metadata.schema_version != 1) return failure("unsupported update metadata schema version");
  if (metadata.signature_key_id != signature_key_id) return failure("update metadata signature key id mismatch");
  if (metadata.app != kMetadataApp) return failure("update metadata app mismatch");
  if (metadata.package_id != expected_package_id) return failure("update metadata package id is not allowed");
  if (metadata.version != header.version) return failure("update metadata version mismatch");
  if (metadata.release_id != header.release_id) return failure("update metadata release id mismatch");
  for (const UpdateArtifact& artifact : metadata.artifacts)
    if (!is_valid_artifact_file_name(artifact.file_name)) return failure("invalid update artifact file name");
  return {};
}

Result<UpdateArtifact> select_update_artifact(const std::vector<UpdateArtifact>& artifacts,
                                              std::string_view platform, std::string_view arch,
                                              std::string_view format) {
  const UpdateArtifact* found = nullptr;
  for (const UpdateArtifact& artifact : artifacts) {
    if (artifact.platform != platform || artifact.arch != arch || artifact.format != format) continue;
    if (found) return failure("multiple matching update artifacts found");
    found = &artifact;
  }
  if (!found) return failure("matching update artifact not found");
  return *found;
}

Result<void> check_update_artifact(const UpdateArtifact& artifact) {
  if (!is_valid_artifact_file_name(artifact.file_name)) return failure("invalid update artifact file name");
  if (!is_sha256_hex(artifact.sha256)) return failure("invalid update artifact sha256");
  auto parsed = boost::urls::parse_uri(artifact.url);
  if (!parsed) return failure("invalid update artifact URL", parsed.error().message());
  const boost::urls::url_view& url = *parsed;
  if (url.has_query() || url.has_fragment())
    return failure("update artifact URL must not contain query or fragment");
  if (url.scheme_id() != boost::urls::scheme::https || !url.has_authority() || url.encoded_host().empty() ||
      !url.encoded_user().empty() || url.has_password())
    return failure("signed update artifact URL must be an HTTPS URL without credentials");
  std::string_view path = url.encoded_path();
  size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string_view::npos) return failure("update artifact URL has no basename");
  if (path.substr(slash + 1) != artifact.file_name) return failure("update artifact URL basename mismatch");
  return {};
}

Result<VerifiedUpdate> verify_update_metadata(std::string_view metadata, std::string_view signature,
                                              const UpdateExpectation& expected,
                                              const std::optional<ReleaseKey>& key) {
  std::string reason;
  auto header = read_header(metadata, reason);
  if (!header) return failure("invalid update metadata JSON", reason);
  auto display_version = zqh_common::display_version_of_release_id(header->release_id);
  if (!display_version) return display_version.error();
  if (*display_version != header->version) return failure("offline update metadata version and release id mismatch");

  auto signature_file = read_signature(signature, reason);
  if (!signature_file) return failure("invalid update signature JSON", reason);
  if (signature_file->schema_version != 1) return failure("unsupported update signature schema version");
  if (signature_file->algorithm != "ed25519") return failure("unsupported update signature algorithm");
  auto signature_bytes = decode_canonical_base64(signature_file->signature);
  if (!signature_bytes) return failure("invalid update signature base64", "not canonical standard Base64");
  if (signature_bytes->size() != crypto_sign_BYTES) return failure("invalid update signature length or encoding");
  if (signature_bytes->back() >= 32) return failure("invalid update signature bytes");
  if (!key || signature_file->key_id != key->key_id) return failure("unsupported update signature key");
  if (!crypto_ready()) return failure("the crypto library failed to initialise");

  std::string message;
  message.reserve(kSigningLabel.size() + metadata.size());
  message.append(kSigningLabel).append(metadata);
  if (crypto_sign_verify_detached(signature_bytes->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key->public_key.data()) != 0)
    return failure("invalid update metadata signature");

  auto full = read_metadata(metadata, reason);
  if (!full) return failure("invalid update metadata JSON", reason);
  if (auto checked = check_update_metadata(*full, signature_file->key_id, *header, expected.package_id); !checked)
    return checked.error();
  auto artifact = select_update_artifact(full->artifacts, expected.platform, expected.arch, expected.format);
  if (!artifact) return artifact.error();
  if (auto checked = check_update_artifact(*artifact); !checked) return checked.error();

  VerifiedUpdate verified{full->version, artifact->url, artifact->file_name, artifact->sha256, artifact->size};
  if (verified.file_name != expected.file_name)
    return failure("local update file name does not match signed metadata");
  return verified;
}

}  // namespace vantor::update_hash
