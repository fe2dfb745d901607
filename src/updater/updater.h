#pragma once

// The gate of the older update route ("update-me", "download-new-version" and the
// "verified-download-url-" query of the core API): nothing is downloaded or installed through
// it unless that package's signed metadata was verified in this process. No source of signed
// metadata is enabled for the route, so the slot stays empty and every request stops here;
// updates go through the manifest route or the offline "--update" command. The slot is filled
// only through `record_verified_update`, which verifies the signed metadata first.
//
// Packages of the route are release files on the update server ("update-server-url"):
//   <server>/<app>/<app>/releases/download/<tag>/<file name>
// downloaded into the temporary folder under their file name.
//
// Also the idle test the server process answers over IPC: no incoming connection and no
// controlling session.

#include "libs/zqh_common/src/error.h"
#include "src/update_hash/update_hash.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantor::updater {

// Answered, after "error:", to every "verified-download-url-" query.
inline constexpr std::string_view kSourceDisabled = "software update from this source is disabled";

// The verified description of `url` (byte-for-byte equal), or "update artifact was not verified".
zqh_common::Result<update_hash::VerifiedUpdate> verified_update_for_url(std::string_view url);
// Verifies the signed metadata (update_hash::verify_update_metadata) and, when it passes, makes
// its artifact the one the gate hands out; the refusal otherwise, the slot left as it was.
zqh_common::Result<update_hash::VerifiedUpdate> record_verified_update(
    std::string_view metadata, std::string_view signature, const update_hash::UpdateExpectation& expected,
    const std::optional<update_hash::ReleaseKey>& key = update_hash::builtin_release_key());

// Where a release URL of the route is downloaded to; nothing for any other URL (not HTTPS on
// the update server, another path, a tag or file name that is not a plain name).
std::optional<std::filesystem::path> release_download_path(std::string_view url);

// The last count of controlling sessions the UI process reported over IPC.
void set_controlling_session_count(uint64_t count);
uint64_t controlling_session_count();

// True when no incoming connection is live and no controlling session runs: a snapshot.
bool has_no_active_connections();

}  // namespace vantor::updater
