/*
 * Decides whether a metadata text and its signature text describe the update the caller expects,
 * stopping at the first failed check. verify_update_metadata drives the rest: it reads a two-field
 * header, checks the form of the signature file, verifies the signature over the raw bytes, and
 * only then reads the full metadata, picks one artifact and checks its name, digest and URL. The
 * readers share one reason string, which ends up in the returned error. The only state kept
 * between calls is the remembered result of initialising libsodium.
 */
#include "src/update_hash/update_hash.h"

#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/common/strict_json.h"
#include "vantor/update_keys.h"

#include <boost/url/parse.hpp>
#include <sodium.h>

namespace vantor::update_hash {
namespace {

using zqh_common::Error;
using json = nlohmann::json;

Error failure(std::string text) { return Error::invalid_data(std::move(text)); }
Error failure(std::string text, std::string_view cause) {
  return Error::invalid_data(std::move(text) + ": " + std::string(cause));
}

using common::RecordReader;

// The reader of one JSON object (no key given twice, nothing but white space after it); on
// failure, the reason.
template <class Record, class ReadFields>
std::optional<Record> read_object(const json& value, size_t field_count, std::string& reason, ReadFields read) {
  RecordReader fields(value, field_count, RecordReader::Forms::ObjectOnly);
  Record record;
  // The read callbacks use field values without testing each one; a field that failed shows up
  // here in ok(), and the half-filled record is dropped.
  if (!read(fields, record) || !fields.ok()) {
    // A nested object may already have given its reason, and that more exact text is kept. This
    // relies on the caller passing in an empty string.
    if (reason.empty()) reason = fields.error();
    return std::nullopt;
  }
  return record;
}

std::optional<json> parse_file(std::string_view bytes, std::string& reason) {
  auto value = common::parse_strict_json(bytes);
  if (!value) {
    reason = value.error().message;
    return std::nullopt;
  }
  return std::move(*value);
}

std::optional<OfflineMetadataHeader> read_header(std::string_view bytes, std::string& reason) {
  auto value = parse_file(bytes, reason);
  if (!value) return std::nullopt;
  return read_object<OfflineMetadataHeader>(*value, 2, reason, [](RecordReader& f, OfflineMetadataHeader& h) {
    h.version = f.text("version");
    h.release_id = f.text("release_id");
    return true;
  });
}

std::optional<UpdateSignature> read_signature(std::string_view bytes, std::string& reason) {
  auto value = parse_file(bytes, reason);
  if (!value) return std::nullopt;
  return read_object<UpdateSignature>(*value, 4, reason, [](RecordReader& f, UpdateSignature& s) {
    s.schema_version = static_cast<uint32_t>(f.unsigned_number("schema_version", UINT32_MAX));
    s.algorithm = f.text("algorithm");
    s.key_id = f.text("key_id");
    s.signature = f.text("signature");
    return true;
  });
}

std::optional<UpdateMetadata> read_metadata(std::string_view bytes, std::string& reason) {
  auto value = parse_file(bytes, reason);
  if (!value) return std::nullopt;
  return read_object<UpdateMetadata>(*value, 8, reason, [&](RecordReader& f, UpdateMetadata& m) {
    m.schema_version = static_cast<uint32_t>(f.unsigned_number("schema_version", UINT32_MAX));
    m.app = f.text("app");
    m.package_id = f.text("package_id");
    m.version = f.text("version");
    m.release_id = f.text("release_id");
    m.published_at = f.text("published_at");
    m.signature_key_id = f.text("signature_key_id");
    const json* artifacts = f.array("artifacts");
    // The reason stays empty here, so read_object takes it from the reader.
    if (!artifacts) return false;
    for (const json& item : *artifacts) {
      auto artifact = read_object<UpdateArtifact>(item, 7, reason, [](RecordReader& a, UpdateArtifact& out) {
        out.platform = a.text("platform");
        out.arch = a.text("arch");
        out.format = a.text("format");
        out.url = a.text("url");
        out.file_name = a.text("file_name");
        out.size = a.unsigned_number("size");
        out.sha256 = a.text("sha256");
        return true;
      });
      // The inner read_object has set the reason; returning false makes the outer one fail without
      // replacing it. One bad artifact therefore refuses the whole metadata, even if it is for
      // another platform.
      if (!artifact) return false;
      m.artifacts.push_back(std::move(*artifact));
    }
    return true;
  });
}

// Standard Base64 with padding, no white space and zero bits left over in the last character:
// exactly the text that encoding the decoded bytes gives back.
std::optional<zqh_common::password_security::Bytes> decode_canonical_base64(std::string_view text) {
  auto bytes = zqh_common::password_security::base64_decode(text);
  // Encoding again catches spellings that a decoder might let through: "QQ==" and "QR==" both
  // carry the byte 0x41, but that byte encodes to "QQ==", so "QR==" is refused.
  if (!bytes || zqh_common::password_security::base64_encode(*bytes) != text) return std::nullopt;
  return bytes;
}

// Both letter cases pass, and the digest is later handed to the caller as written, so comparing it
// as text has to ignore case.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::optional<std::array<unsigned char, 32>> public_key_from_hex(std::string_view hex) {
  std::array<unsigned char, 32> key{};
  size_t written = 0;
  // 64 hex digits make exactly the 32 key bytes. With no ignore set and no end pointer,
  // sodium_hex2bin fails on any character that is not a hex digit.
  if (hex.size() != 64 || sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &written,
                                         nullptr) != 0 || written != key.size())
    return std::nullopt;
  return key;
}

bool crypto_ready() {
  // sodium_init returns 0 the first time, 1 when it was already done and -1 on failure. The static
  // keeps the first answer, so a failure lasts for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

bool is_valid_artifact_file_name(std::string_view name) {
  // "." and ".." consist of allowed characters and would pass the loop, so they are refused first.
  // The loop lets no slash or backslash through, which keeps a name to one path component: "a..b"
  // passes, "a/b" does not.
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
  // Without a usable key the default argument of verify_update_metadata is empty, and no signature
  // can then be accepted.
  if (!key) return std::nullopt;
  return ReleaseKey{kUpdateEd25519KeyId, *key};
}

Result<void> check_update_metadata(const UpdateMetadata& metadata, std::string_view signature_key_id,
                                   const OfflineMetadataHeader& header, std::string_view expected_package_id) {
  if (metadata.schema_version != 1) return failure("unsupported update metadata schema version");
  // The signature file is not itself covered by the signature, but the metadata is, so this ties
  // the key id named there to the one that was signed.
  if (metadata.signature_key_id != signature_key_id) return failure("update metadata signature key id mismatch");
  if (metadata.app != kMetadataApp) return failure("update metadata app mismatch");
  if (metadata.package_id != expected_package_id) return failure("update metadata package id is not allowed");
  if (metadata.version != header.version) return failure("update metadata version mismatch");
  if (metadata.release_id != header.release_id) return failure("update metadata release id mismatch");
  // File names are checked for all artifacts, not just the one selected later.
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
    // The search goes on after a match so that a duplicate is an error and the order of the list
    // never decides which artifact wins.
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
  // A view into artifact.url, not a copy; the path taken from it below also points into that
  // string.
  const boost::urls::url_view& url = *parsed;
  if (url.has_query() || url.has_fragment())
    return failure("update artifact URL must not contain query or fragment");
  if (url.scheme_id() != boost::urls::scheme::https || !url.has_authority() || url.encoded_host().empty() ||
      !url.encoded_user().empty() || url.has_password())
    return failure("signed update artifact URL must be an HTTPS URL without credentials");
  // The path is compared still percent-encoded. For "/dl/app-1.2.zip" the last slash is at index 3
  // and the basename is "app-1.2.zip"; a basename with "%" can't match, because file names may not
  // contain that character.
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
  // This reading comes before the signature check, so its values serve only for comparison; the
  // returned update is built from the second reading.
  auto header = read_header(metadata, reason);
  if (!header) return failure("invalid update metadata JSON", reason);
  auto display_version = zqh_common::display_version_of_release_id(header->release_id);
  if (!display_version) return display_version.error();
  // The version is stated twice, directly and within the release id, and the two must agree.
  if (*display_version != header->version) return failure("offline update metadata version and release id mismatch");

  auto signature_file = read_signature(signature, reason);
  if (!signature_file) return failure("invalid update signature JSON", reason);
  if (signature_file->schema_version != 1) return failure("unsupported update signature schema version");
  if (signature_file->algorithm != "ed25519") return failure("unsupported update signature algorithm");
  auto signature_bytes = decode_canonical_base64(signature_file->signature);
  if (!signature_bytes) return failure("invalid update signature base64", "not canonical standard Base64");
  // crypto_sign_verify_detached takes no signature length and reads crypto_sign_BYTES bytes, so
  // the size must be settled before the call.
  if (signature_bytes->size() != crypto_sign_BYTES) return failure("invalid update signature length or encoding");
  // The second half of an Ed25519 signature is a little-endian number below about 2^252, so the
  // top three bits of the last byte must be zero: 31 passes this test, 32 does not. It is a
  // coarser bound than the exact limit.
  if (signature_bytes->back() >= 32) return failure("invalid update signature bytes");
  // An absent key and an unknown key id give the same error. The key is dereferenced further down,
  // which depends on this test.
  if (!key || signature_file->key_id != key->key_id) return failure("unsupported update signature key");
  if (!crypto_ready()) return failure("the crypto library failed to initialise");

  std::string message;
  message.reserve(kSigningLabel.size() + metadata.size());
  // The label and the metadata must form one buffer for the call below: 1000 bytes of metadata
  // give a 1028-byte message. Parsing and writing the JSON again would change the bytes and break
  // the signature.
  message.append(kSigningLabel).append(metadata);
  if (crypto_sign_verify_detached(signature_bytes->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key->public_key.data()) != 0)
    return failure("invalid update metadata signature");

  auto full = read_metadata(metadata, reason);
  if (!full) return failure("invalid update metadata JSON", reason);
  if (auto checked = check_update_metadata(*full, signature_file->key_id, *header, expected.package_id); !checked)
    return checked.error();
  // Digest and URL are checked only for the selected artifact, so a malformed URL for another
  // platform does not stop this update.
  auto artifact = select_update_artifact(full->artifacts, expected.platform, expected.arch, expected.format);
  if (!artifact) return artifact.error();
  if (auto checked = check_update_artifact(*artifact); !checked) return checked.error();

  // Filled by position: the first four members are all strings, so a changed order in the struct
  // would still compile and mix them up.
  VerifiedUpdate verified{full->version, artifact->url, artifact->file_name, artifact->sha256, artifact->size};
  // The package itself is not opened here; its size and digest go back to the caller for
  // comparison with the file.
  if (verified.file_name != expected.file_name)
    return failure("local update file name does not match signed metadata");
  return verified;
}

}  // namespace vantor::update_hash
