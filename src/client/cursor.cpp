#include "src/client/cursor.h"

#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/wire/payloads.h"
#include "src/client/log.h"
#include "src/client/login_state.h"
#include "src/client/session.h"
#include "src/rendezvous_mediator/cursor_hash.h"

#include <charconv>
#include <mutex>

namespace vantor::client {

base::Result<DecodedCursor> decode_cursor_data(const zqh::CursorData& cursor) {
  auto pixels = zqh_common::cursor_pixels(cursor);
  if (!pixels) return base::Result<DecodedCursor>::fail(std::move(pixels.error));
  return base::Result<DecodedCursor>::ok(
      DecodedCursor{cursor.id(), cursor.hotx(), cursor.hoty(), cursor.width(), cursor.height(), std::move(*pixels.value)});
}

zqh::CursorData make_cached_cursor(uint64_t id, const DecodedCursor& decoded, std::string compressed) {
  zqh::CursorData record;
  record.set_id(id);
  record.set_hotx(decoded.hotx);
  record.set_hoty(decoded.hoty);
  record.set_width(decoded.width);
  record.set_height(decoded.height);
  record.set_colors(std::move(compressed));
  return record;
}

namespace {

size_t charge_of(const zqh::CursorData& record) { return record.colors().size() + kCursorRecordCharge; }

// Takes the record stored under `id` out of the cache and its storing order.
void drop_shape(CursorCache& cache, uint64_t id) {
  auto it = cache.shapes.find(id);
  if (it == cache.shapes.end()) return;
  cache.bytes -= charge_of(it->second);
  cache.shapes.erase(it);
  if (auto at = cache.stored_at.find(id); at != cache.stored_at.end()) {
    cache.by_age.erase(at->second);
    cache.stored_at.erase(at);
  }
}

}  // namespace

void cache_cursor_shape(CursorCache& cache, zqh::CursorData record) {
  std::unique_lock lock(cache.mutex);
  const uint64_t id = record.id();
  drop_shape(cache, id);
  cache.bytes += charge_of(record);
  cache.shapes.emplace(id, std::move(record));
  const uint64_t sequence = cache.next_sequence++;
  cache.stored_at.emplace(id, sequence);
  cache.by_age.emplace(sequence, id);
  while (cache.bytes > kCursorCacheBytes && cache.by_age.begin()->second != id) {
    drop_shape(cache, cache.by_age.begin()->second);
  }
}

bool has_cursor_shape(const CursorCache& cache, uint64_t id) {
  std::shared_lock lock(cache.mutex);
  return cache.shapes.count(id) != 0;
}

std::optional<DecodedCursor> cursor_shape(const CursorCache& cache, std::string_view id_text) {
  uint64_t id = 0;
  const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  if (ec != std::errc() || end != id_text.data() + id_text.size()) return std::nullopt;
  zqh::CursorData record;
  {
    std::shared_lock lock(cache.mutex);
    auto it = cache.shapes.find(id);
    if (it == cache.shapes.end()) return std::nullopt;
    record = it->second;
  }
  auto decoded = decode_cursor_data(record);
  if (!decoded) {
    ZLOG_WARN("vantor::ui_ffi", "Kept cursor {} failed to decode: {}", id, decoded.error);
    return std::nullopt;
  }
  return std::move(*decoded.value);
}

bool is_legacy_cursor_peer(const SessionLoginState& state) {
  const std::string version = state.peer_info ? state.peer_info->version() : std::string();
  return zqh_common::get_version_number(version) < zqh_common::get_version_number("1.5.0");
}

uint64_t cursor_content_hash(const zqh::CursorData& cursor) {
  const auto& colors = cursor.colors();
  return rendezvous_mediator::cursor_hash(
      cursor.width(), cursor.height(), cursor.hotx(), cursor.hoty(),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(colors.data()), colors.size()));
}

void LegacyCursorIds::remember(uint64_t id, uint64_t hash) {
  // The peer names the ids and shapes: past the bound the identities start over (a forgotten
  // shape is decoded again when it comes back) rather than growing with every one it makes up.
  if (id_to_hash.size() >= kLegacyCursorIdsKept && !id_to_hash.contains(id)) {
    loop_log()->warn("The peer gave {} cursor ids: its cursor identities start over", id_to_hash.size());
    id_to_hash.clear();
  }
  if (known_hashes.size() >= kLegacyCursorIdsKept && !known_hashes.contains(hash)) known_hashes.clear();
  id_to_hash.insert_or_assign(id, hash);
  known_hashes.insert(hash);
}

uint64_t LegacyCursorIds::translate(uint64_t id) const {
  auto it = id_to_hash.find(id);
  return it == id_to_hash.end() ? id : it->second;
}

void handle_cursor_data(Session& session, zqh::CursorData cursor) {
  std::string compressed = cursor.colors();
  auto decoded = decode_cursor_data(cursor);
  if (!decoded) {
    loop_log()->warn("Rejected cursor {}: {}", cursor.id(), decoded.error);
    session.sink().set_cursor_id(std::to_string(cursor.id()));
    return;
  }
  cache_cursor_shape(session.cursor_cache, make_cached_cursor(cursor.id(), *decoded.value, std::move(compressed)));
  session.sink().set_cursor_data(*decoded.value);
}

void handle_legacy_cursor_data(Session& session, LegacyCursorIds& ids, zqh::CursorData cursor) {
  const uint64_t hash = cursor_content_hash(cursor);
  // A known shape that the full cache let go is decoded and stored again.
  if (ids.known_hashes.count(hash) && has_cursor_shape(session.cursor_cache, hash)) {
    ids.remember(cursor.id(), hash);
    session.sink().set_cursor_id(std::to_string(hash));
    return;
  }
  std::string compressed = cursor.colors();
  auto decoded = decode_cursor_data(cursor);
  if (!decoded) {
    loop_log()->warn("Rejected cursor {}: {}", cursor.id(), decoded.error);
    if (auto it = ids.id_to_hash.find(cursor.id()); it != ids.id_to_hash.end()) it->second = hash;
    session.sink().set_cursor_id(std::to_string(hash));
    return;
  }
  ids.remember(cursor.id(), hash);
  cache_cursor_shape(session.cursor_cache, make_cached_cursor(hash, *decoded.value, std::move(compressed)));
  decoded.value->id = hash;
  session.sink().set_cursor_data(*decoded.value);
}

}  // namespace vantor::client
