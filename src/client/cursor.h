#pragma once

// Cursor images of the peer on the controlling side. The peer sends each shape once as
// CursorData (zstd-compressed RGBA) and later refers to it by id alone. Shapes are checked and
// decoded when they arrive; the session keeps the compressed form by id (the newest shapes,
// within a limit a peer of ours never reaches) so that the user interface can ask for a shape
// again. Peers before 1.5.0 reuse ids for different shapes, so
// towards the user interface their cursors are known by a hash of the content instead.

#include "libs/base/src/wire/result.h"
#include "proto/message.pb.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace vantor::client {

class Session;
struct SessionLoginState;

// A checked cursor: `colors` holds exactly width × height × 4 RGBA bytes, rows top to bottom.
struct DecodedCursor {
  uint64_t id = 0;
  int32_t hotx = 0, hoty = 0;
  int32_t width = 0, height = 0;
  std::string colors;
};

// Checks size, hotspot and compressed size, then decompresses (never more than the image can
// hold); the error is the first failed check's text.
base::Result<DecodedCursor> decode_cursor_data(const zqh::CursorData& cursor);

// The cache record of a decoded cursor: `id`, its hotspot and size, the still-compressed pixels.
zqh::CursorData make_cached_cursor(uint64_t id, const DecodedCursor& decoded, std::string compressed);

// What the shape cache may hold: the compressed pixels of its records plus a fixed charge per
// record for the rest of it. Twice what the controlled side itself keeps before it starts over,
// so a peer of ours never reaches it; a peer that sends ever new shapes cannot grow it further.
inline constexpr size_t kCursorCacheBytes = size_t{64} << 20;
inline constexpr size_t kCursorRecordCharge = 256;

// The session's cursor shapes by the id the user interface knows them under. Written by the
// session loop, read by user-interface calls on other threads.
struct CursorCache {
  mutable std::shared_mutex mutex;
  std::map<uint64_t, zqh::CursorData> shapes;
  // Storing order: the record stored longest ago goes first when the cache is full.
  std::map<uint64_t, uint64_t> stored_at;  // id -> sequence number
  std::map<uint64_t, uint64_t> by_age;     // sequence number -> id
  uint64_t next_sequence = 0;
  size_t bytes = 0;
};

// Stores `record` under its id, replacing an earlier record with that id; then drops the
// records stored longest ago (never this one) while the cache holds more than its limit.
void cache_cursor_shape(CursorCache& cache, zqh::CursorData record);

// Whether a record is stored under `id`.
bool has_cursor_shape(const CursorCache& cache, uint64_t id);

// The decoded shape for an id text from the user interface; nothing for an id that does not
// parse, is not cached, or whose record does not decode (warned of).
std::optional<DecodedCursor> cursor_shape(const CursorCache& cache, std::string_view id_text);

// Whether the peer is older than 1.5.0 (no peer information yet counts as old).
bool is_legacy_cursor_peer(const SessionLoginState& state);

// The content hash under which a legacy peer's cursor is known.
uint64_t cursor_content_hash(const zqh::CursorData& cursor);

// Identities a legacy peer's cursors may have at once: far more shapes than a session shows.
inline constexpr size_t kLegacyCursorIdsKept = 65'536;

// Identities of a legacy peer's cursors for this session; both maps only grow, up to
// kLegacyCursorIdsKept records each, past which a map starts over.
struct LegacyCursorIds {
  std::map<uint64_t, uint64_t> id_to_hash;
  std::set<uint64_t> known_hashes;

  void remember(uint64_t id, uint64_t hash);
  // The hash a peer id maps to, else the id itself.
  uint64_t translate(uint64_t id) const;
};

// A cursor of a peer of 1.5.0 or later: cached and shown under the peer's id; a rejected
// shape is logged and only its id is passed on.
void handle_cursor_data(Session& session, zqh::CursorData cursor);
// A cursor of an older peer: known by its content hash, decoded once per distinct shape.
void handle_legacy_cursor_data(Session& session, LegacyCursorIds& ids, zqh::CursorData cursor);

}  // namespace vantor::client
