#pragma once

// Signed metadata of an offline update package. A package can travel with two small files:
// the metadata (one release: its version and the artifacts, one per platform, architecture and
// format, each with URL, file name, size and SHA-256) and a detached Ed25519 signature over
// `kSigningLabel` followed by the metadata bytes exactly as written. `verify_update_metadata`
// checks both against the release key and what the caller expects, and answers the one
// artifact that matches, or the first check that failed. Nothing is fetched or logged here;
// the caller limits each file's size. Stateless and safe from any thread.

#include "libs/zqh_common/src/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::update_hash {

using zqh_common::Result;

struct UpdateArtifact {
  std::string platform, arch, format, url, file_name;
  uint64_t size = 0;
  std::string sha256;
};

struct UpdateMetadata {
  uint32_t schema_version = 0;
  std::string app, package_id, version, release_id, published_at, signature_key_id;
  std::vector<UpdateArtifact> artifacts;
};

struct UpdateSignature {
  uint32_t schema_version = 0;
  std::string algorithm, key_id, signature;
};

// The first, lenient reading of the metadata: only the two keys it needs.
struct OfflineMetadataHeader {
  std::string version, release_id;
};

// What the caller has in hand: the local package's file name and what it must be for.
struct UpdateExpectation {
  std::string file_name, package_id, platform, arch, format;
};

// The checked description of the package to install.
struct VerifiedUpdate {
  std::string version, url, file_name, sha256;
  uint64_t size = 0;
  bool operator==(const VerifiedUpdate&) const = default;
};

// A release verification key and the identifier signature files name it by.
struct ReleaseKey {
  std::string key_id;
  std::array<unsigned char, 32> public_key{};
};

// The application name the metadata must carry.
inline constexpr std::string_view kMetadataApp = "vantor";
// Prefixed to the metadata bytes before signing and verifying (28 bytes, ends with a line feed).
inline constexpr std::string_view kSigningLabel = "vantor-offline-update-v0001\n";

// The key this build was configured with; nothing when it was configured without one.
std::optional<ReleaseKey> builtin_release_key();

// The whole check; `key` defaults to the built-in one (tests sign with keys of their own).
Result<VerifiedUpdate> verify_update_metadata(std::string_view metadata, std::string_view signature,
                                              const UpdateExpectation& expected,
                                              const std::optional<ReleaseKey>& key = builtin_release_key());

// The metadata's own rules, given the signature's key id and the header's version and release id.
Result<void> check_update_metadata(const UpdateMetadata& metadata, std::string_view signature_key_id,
                                   const OfflineMetadataHeader& header, std::string_view expected_package_id);

// The one artifact for this platform, architecture and format (exact, case-sensitive match).
Result<UpdateArtifact> select_update_artifact(const std::vector<UpdateArtifact>& artifacts,
                                              std::string_view platform, std::string_view arch,
                                              std::string_view format);

// File name, digest form and URL of the chosen artifact.
Result<void> check_update_artifact(const UpdateArtifact& artifact);

// Not empty, not "." or "..", only ASCII letters, digits, "-", "." and "_".
bool is_valid_artifact_file_name(std::string_view name);

}  // namespace vantor::update_hash
