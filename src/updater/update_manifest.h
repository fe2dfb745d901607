#pragma once

// The update manifest channel: a small signed document on the update server that names the
// build published for this platform, its package's size and SHA-256 and where to download
// it. `fetch_verified_manifest` accepts it only when every field passes its check and the
// RSASSA-PSS signature (SHA-256, 32-byte salt) verifies with the channel's key over
//   label "\n" platform "\n" version "\n" size "\n" sha256
// (a second try uses the digest in upper case). "versionCode", "minVersion" and "url" are
// outside the signature: forged, they can force the prompt or fail the download, never
// install a package whose size and digest differ from the signed ones.
//
// The update server is the "update-server-url" setting (default: the build's, normally
// empty); without one the check answers "no update server configured" and sends nothing.

#include "libs/zqh_common/src/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::updater {

using zqh_common::Result;

// The platform word of manifests, the manifest path and the "X-Vantor-Platform" header.
inline constexpr std::string_view kUpdatePlatform = "linux";
// Heads the signed text (18 characters).
inline constexpr std::string_view kManifestSigningLabel = "vantor-manifest-v1";
inline constexpr std::string_view kUpdateServerOption = "update-server-url";
inline constexpr size_t kMaxManifestBytes = 65'536;

struct Manifest {
  std::string platform, version;
  int64_t version_code = 0;
  uint64_t size = 0;
  std::string sha256, algorithm, key_id, signature, min_version, url;
};

// Where manifests come from and what verifies them.
struct UpdateChannel {
  std::string base_url;  // https URL, scheme and host; empty: none configured
  std::string key_id;
  std::vector<uint8_t> public_key_der;  // PKCS #1 RSAPublicKey
};
// The setting's server with the build's key identifier and key.
UpdateChannel configured_update_channel();

// The parsed record (object, or array of the ten values in order); the reader's error text.
Result<Manifest> parse_manifest(std::string_view json);
// The field checks and the signature, in order; the first failure's text.
Result<void> verify_manifest(const Manifest& manifest, const UpdateChannel& channel);

// The verified manifest; nothing when none is published (404); or the error text.
Result<std::optional<Manifest>> fetch_verified_manifest(const UpdateChannel& channel = configured_update_channel());

// {"available", "required", "version", "current"} or {"available": false, "current",
// "error"}; never fails.
std::string check_for_update(const UpdateChannel& channel = configured_update_channel());

// 1 when a is newer than b, -1 when older, 0 when equal (missing parts count 0).
int compare_update_versions(std::string_view a, std::string_view b);
// 1 to 32 characters; dot-separated parts of 1 to 9 ASCII digits.
bool is_valid_update_version(std::string_view text);

// The request headers of the manifest and the package.
std::vector<std::pair<std::string, std::string>> update_request_headers();

}  // namespace vantor::updater
