// test-label: client
// Cursor images from the peer: the checks before decoding, the session's shape cache, and the
// content-hash identities of peers before 1.5.0.
#include "src/client/cursor.h"

#include "libs/zqh_common/src/compress.h"
#include "libs/zqh_common/src/wire/payloads.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <vector>

namespace vantor::client {
namespace {

std::string rgba(int w, int h, uint8_t seed = 1) {
  std::string p(static_cast<size_t>(w) * h * 4, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(i * 31 + seed);
  return p;
}

std::string compressed(const std::string& bytes) {
  auto frame = zqh_common::compress_frame(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return std::string(frame.begin(), frame.end());
}

zqh::CursorData cursor(uint64_t id, int w, int h, int hx, int hy, const std::string& colors) {
  zqh::CursorData c;
  c.set_id(id);
  c.set_width(w);
  c.set_height(h);
  c.set_hotx(hx);
  c.set_hoty(hy);
  c.set_colors(colors);
  return c;
}

TEST(DecodeCursorData, ChecksInOrderAndDecodesExactSize) {
  const std::string ok4 = compressed(rgba(4, 4));
  const size_t bound4x4 = 64 + 0 + (128 * 1024 - 64) / 2048;  // zstd's bound for 64 bytes
  struct Case {
    const char* what;
    zqh::CursorData data;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {"width 0", cursor(1, 0, 4, 0, 0, ok4), "invalid source size 0x4"},
      {"width 513", cursor(1, 513, 4, 0, 0, ok4), "invalid source size 513x4"},
      {"height 513", cursor(1, 4, 513, 0, 0, ok4), "invalid source size 4x513"},
      {"negative size", cursor(1, -4, 4, 0, 0, ok4), "invalid source size -4x4"},
      {"hotspot left", cursor(1, 4, 4, -1, 0, ok4), "hotspot (-1,0) is outside the cursor image"},
      {"hotspot at width", cursor(1, 4, 4, 4, 0, ok4), "hotspot (4,0) is outside the cursor image"},
      {"hotspot below", cursor(1, 4, 4, 0, 4, ok4), "hotspot (0,4) is outside the cursor image"},
      {"above bound", cursor(1, 4, 4, 1, 1, std::string(bound4x4 + 1, 'x')),
       "compressed cursor data too large: " + std::to_string(bound4x4 + 1) + " bytes (limit " +
           std::to_string(bound4x4) + ")"},
      {"short stream", cursor(1, 4, 4, 1, 1, compressed(rgba(4, 4).substr(1))),
       "invalid RGBA length: expected 64, got 63"},
      {"empty colors", cursor(1, 4, 4, 1, 1, ""), "invalid RGBA length: expected 64, got 0"},
      {"good", cursor(1, 4, 4, 3, 3, ok4), ""},
      {"largest", cursor(1, 512, 512, 511, 511, compressed(rgba(512, 512))), ""},
  };
  for (const auto& c : cases) {
    auto got = decode_cursor_data(c.data);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error;
      EXPECT_EQ(got.value->colors, rgba(c.data.width(), c.data.height())) << c.what;
      EXPECT_EQ(got.value->hotx, c.data.hotx());
    } else {
      EXPECT_FALSE(got) << c.what;
      EXPECT_EQ(got.error, c.error) << c.what;
    }
  }
}

TEST(DecodeCursorData, StreamsThatAreNotTheImageFailWithTheDecompressorsText) {
  // More pixels than the declared size: refused by zstd inside the image-sized buffer.
  auto bigger = decode_cursor_data(cursor(1, 4, 4, 0, 0, compressed(rgba(8, 8))));
  ASSERT_FALSE(bigger);
  EXPECT_EQ(bigger.error.find("invalid RGBA length"), std::string::npos) << bigger.error;
  EXPECT_FALSE(bigger.error.empty());
  // Not zstd at all.
  auto garbage = decode_cursor_data(cursor(1, 4, 4, 0, 0, "not zstd"));
  ASSERT_FALSE(garbage);
  EXPECT_FALSE(garbage.error.empty());
}

TEST(CursorContentHash, CoversSizeHotspotAndCompressedBytes) {
  const auto c = cursor(5, 2, 3, 1, 2, "abc");
  const std::vector<uint8_t> whole = {2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 'c'};
  EXPECT_EQ(cursor_content_hash(c), XXH3_64bits(whole.data(), whole.size()) & ((uint64_t{1} << 53) - 1));
  EXPECT_NE(cursor_content_hash(c), cursor_content_hash(cursor(5, 2, 3, 0, 2, "abc")));
  EXPECT_EQ(cursor_content_hash(c), cursor_content_hash(cursor(99, 2, 3, 1, 2, "abc")));  // id not part of it
}

TEST(LegacyCursorPeer, VersionsBelowOneFiveZero) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"1.4.9", true}, {"1.2.0", true}, {"1.5.0", false}, {"1.5.3", false}, {"2.0.0", false},
  };
  for (const auto& [version, legacy] : cases) {
    SessionLoginState state;
    if (version) {
      state.peer_info.emplace();
      state.peer_info->set_version(*version);
    }
    EXPECT_EQ(is_legacy_cursor_peer(state), legacy) << version.value_or("none");
  }
}

zqh::CursorData stored_shape(uint64_t id, size_t colour_bytes) {
  zqh::CursorData r;
  r.set_id(id);
  r.set_colors(std::string(colour_bytes, 'x'));
  return r;
}

// A kept record that does not decode answers nothing, and says why.
TEST(CursorShapeCache, AKeptShapeThatDoesNotDecodeIsWarnedOf) {
  testkit::LogCapture log;
  CursorCache cache;
  cache_cursor_shape(cache, stored_shape(5, 16));  // a size of 0 x 0 with colours
  EXPECT_FALSE(cursor_shape(cache, "5"));
  EXPECT_EQ(log.count("Kept cursor 5 failed to decode: "), 1u);
  EXPECT_FALSE(cursor_shape(cache, "6"));  // not kept: nothing to say
  EXPECT_EQ(log.count("Kept cursor "), 1u);
}

// A peer that sends ever new shapes: the cache keeps the newest within its limit, counting a
// charge per record, so many tiny shapes are held in check as well as few large ones.
TEST(CursorShapeCache, KeepsTheNewestShapesWithinItsLimit) {
  struct Case {
    const char* what;
    size_t colour_bytes;
    uint64_t count;
  };
  const Case cases[] = {{"large shapes", size_t{1} << 20, 100}, {"tiny shapes", 1, 300'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CursorCache cache;
    for (uint64_t id = 1; id <= c.count; ++id) cache_cursor_shape(cache, stored_shape(id, c.colour_bytes));
    size_t held = 0;
    for (const auto& [id, record] : cache.shapes) held += record.colors().size() + kCursorRecordCharge;
    EXPECT_LE(held, kCursorCacheBytes);
    EXPECT_GT(held + c.colour_bytes + kCursorRecordCharge, kCursorCacheBytes) << "dropped more than needed";
    // What is kept is the newest, without a gap.
    ASSERT_FALSE(cache.shapes.empty());
    EXPECT_EQ(cache.shapes.rbegin()->first, c.count);
    EXPECT_EQ(cache.shapes.begin()->first, c.count - cache.shapes.size() + 1);
  }

  // Storing a shape again makes it the newest: the next one to go is another.
  CursorCache cache;
  for (uint64_t id = 1; id <= 70; ++id) cache_cursor_shape(cache, stored_shape(id, size_t{1} << 20));
  const uint64_t oldest = cache.shapes.begin()->first;
  cache_cursor_shape(cache, stored_shape(oldest, size_t{1} << 20));
  cache_cursor_shape(cache, stored_shape(71, size_t{1} << 20));
  EXPECT_TRUE(has_cursor_shape(cache, oldest));
  EXPECT_FALSE(has_cursor_shape(cache, oldest + 1));
  EXPECT_TRUE(has_cursor_shape(cache, 71));
}

class CursorHandling : public ::testing::Test {
 protected:
  std::shared_ptr<Session> make_session() {
    SessionConfig config;
    config.peer_id = "127.0.0.1:1";
    config.sink = sink;
    return Session::create(std::move(config));
  }
  std::vector<std::string> cursor_ids() const {
    std::vector<std::string> ids;
    for (const auto& e : sink->events())
      if (e.name == "cursor_id") ids.push_back(e.fields.at("id").get<std::string>());
    return ids;
  }
  size_t cached(Session& s) {
    std::shared_lock lock(s.cursor_cache.mutex);
    return s.cursor_cache.shapes.size();
  }

  testkit::TempConfigHome home;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
};

TEST_F(CursorHandling, CurrentPeerCachesUnderItsIdAndShapesComeBackById) {
  auto session = make_session();
  const std::string colors = compressed(rgba(8, 6));
  handle_cursor_data(*session, cursor(42, 8, 6, 2, 3, colors));

  ASSERT_EQ(sink->cursors().size(), 1u);
  EXPECT_EQ(sink->cursors()[0].id, 42u);
  EXPECT_EQ(sink->cursors()[0].colors, rgba(8, 6));
  {
    std::shared_lock lock(session->cursor_cache.mutex);
    const auto& record = session->cursor_cache.shapes.at(42);
    EXPECT_EQ(record.colors(), colors);  // the cache keeps the compressed form
    EXPECT_EQ(record.hotx(), 2);
  }
  auto shape = cursor_shape(session->cursor_cache, "42");
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->colors, rgba(8, 6));
  EXPECT_EQ(shape->height, 6);
  for (const char* bad : {"43", "", "42x", "-42", "18446744073709551616"}) {
    EXPECT_FALSE(cursor_shape(session->cursor_cache, bad)) << bad;
  }

  // The same id with a new shape replaces the record.
  handle_cursor_data(*session, cursor(42, 4, 4, 0, 0, compressed(rgba(4, 4, 9))));
  EXPECT_EQ(cached(*session), 1u);
  EXPECT_EQ(cursor_shape(session->cursor_cache, "42")->colors, rgba(4, 4, 9));
}

TEST_F(CursorHandling, CurrentPeerRejectedShapeIsNotCachedButItsIdIsPassedOn) {
  auto session = make_session();
  handle_cursor_data(*session, cursor(7, 4, 4, 4, 0, compressed(rgba(4, 4))));
  EXPECT_TRUE(sink->cursors().empty());
  EXPECT_EQ(cached(*session), 0u);
  EXPECT_EQ(cursor_ids(), std::vector<std::string>{"7"});
}

TEST_F(CursorHandling, LegacyPeerSameShapeUnderTwoIdsIsOneRecordByHash) {
  auto session = make_session();
  LegacyCursorIds ids;
  const std::string colors = compressed(rgba(4, 4));
  const auto first = cursor(7, 4, 4, 1, 1, colors);
  const uint64_t hash = cursor_content_hash(first);

  handle_legacy_cursor_data(*session, ids, first);
  handle_legacy_cursor_data(*session, ids, cursor(9, 4, 4, 1, 1, colors));

  ASSERT_EQ(sink->cursors().size(), 1u);  // decoded and shown once
  EXPECT_EQ(sink->cursors()[0].id, hash);
  EXPECT_EQ(cached(*session), 1u);
  EXPECT_TRUE(cursor_shape(session->cursor_cache, std::to_string(hash)));
  EXPECT_EQ(cursor_ids(), std::vector<std::string>{std::to_string(hash)});
  EXPECT_EQ(ids.translate(9), hash);
  EXPECT_EQ(ids.translate(7), hash);
  EXPECT_EQ(ids.translate(11), 11u);

  // Only the hotspot differs: another hash, another record.
  handle_legacy_cursor_data(*session, ids, cursor(9, 4, 4, 0, 1, colors));
  EXPECT_EQ(cached(*session), 2u);
  EXPECT_NE(ids.translate(9), hash);
}

// A legacy peer's shape that the full cache let go is taken again when it comes back, so the
// user interface can still ask for it.
TEST_F(CursorHandling, LegacyPeerShapeDroppedFromTheFullCacheIsCachedAgain) {
  auto session = make_session();
  LegacyCursorIds ids;
  const auto shape = cursor(7, 4, 4, 1, 1, compressed(rgba(4, 4)));
  const uint64_t hash = cursor_content_hash(shape);
  handle_legacy_cursor_data(*session, ids, shape);
  for (uint64_t id = 1; id <= 70; ++id) cache_cursor_shape(session->cursor_cache, stored_shape(id, size_t{1} << 20));
  ASSERT_FALSE(has_cursor_shape(session->cursor_cache, hash));

  handle_legacy_cursor_data(*session, ids, cursor(9, 4, 4, 1, 1, compressed(rgba(4, 4))));
  EXPECT_EQ(sink->cursors().size(), 2u);
  EXPECT_TRUE(cursor_shape(session->cursor_cache, std::to_string(hash)));
  EXPECT_EQ(ids.translate(9), hash);
}

TEST_F(CursorHandling, LegacyPeerRejectedShapeRemapsOnlyAKnownId) {
  auto session = make_session();
  LegacyCursorIds ids;
  handle_legacy_cursor_data(*session, ids, cursor(7, 4, 4, 1, 1, compressed(rgba(4, 4))));
  const auto bad = cursor(7, 4, 4, 9, 9, compressed(rgba(4, 4)));
  const auto other_bad = cursor(8, 4, 4, 9, 9, compressed(rgba(4, 4)));
  handle_legacy_cursor_data(*session, ids, bad);
  handle_legacy_cursor_data(*session, ids, other_bad);

  EXPECT_EQ(ids.translate(7), cursor_content_hash(bad));  // known id follows the new shape
  EXPECT_EQ(ids.translate(8), 8u);                         // unknown id is not added
  EXPECT_FALSE(ids.known_hashes.count(cursor_content_hash(bad)));
  EXPECT_EQ(cached(*session), 1u);
  EXPECT_EQ(cursor_ids(), (std::vector<std::string>{std::to_string(cursor_content_hash(bad)),
                                                     std::to_string(cursor_content_hash(other_bad))}));
}

// A legacy peer that sends ever new ids and shapes adds an identity for each: past their bound
// the identities start over, and the newest is known again as before.
TEST_F(CursorHandling, LegacyPeerIdentitiesAreBounded) {
  auto session = make_session();
  LegacyCursorIds ids;
  zqh::CursorData last;
  for (uint32_t i = 0; i <= kLegacyCursorIdsKept; ++i) {
    const std::string pixel(reinterpret_cast<const char*>(&i), sizeof i);
    last = cursor(1000 + i, 1, 1, 0, 0, compressed(pixel));
    handle_legacy_cursor_data(*session, ids, last);
  }
  EXPECT_LE(ids.id_to_hash.size(), kLegacyCursorIdsKept);
  EXPECT_LE(ids.known_hashes.size(), kLegacyCursorIdsKept);
  const uint64_t hash = cursor_content_hash(last);
  EXPECT_EQ(ids.translate(last.id()), hash);
  EXPECT_TRUE(ids.known_hashes.count(hash));
  EXPECT_TRUE(cursor_shape(session->cursor_cache, std::to_string(hash)));
}

}  // namespace
}  // namespace vantor::client
