// test-label: wire
#include "libs/zqh_common/src/wire/payloads.h"

#include "libs/zqh_common/src/compress.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>
#include <vector>

namespace zqh_common {
namespace {

std::vector<std::uint8_t> pixels(int w, int h) {
  std::vector<std::uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 31);
  return rgba;
}

TEST(CursorPayload, IdIsHashOfHeaderAndPixelsLow53Bits) {
  const auto rgba = pixels(2, 1);
  std::vector<std::uint8_t> whole = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  whole.insert(whole.end(), rgba.begin(), rgba.end());
  const std::uint64_t expected = XXH3_64bits(whole.data(), whole.size()) & ((1ull << 53) - 1);
  EXPECT_EQ(cursor_id(2, 1, 1, 0, rgba), expected);
  EXPECT_NE(cursor_id(2, 1, 0, 0, rgba), expected);
}

TEST(CursorPayload, Checks) {
  auto with = [](int w, int h, int hx, int hy) {
    const auto rgba = pixels(std::max(w, 1), std::max(h, 1));
    auto c = make_cursor_data(w, h, hx, hy, rgba);
    return c;
  };
  EXPECT_TRUE(cursor_pixels(with(512, 1, 0, 0)));
  EXPECT_EQ(cursor_pixels(with(0, 4, 0, 0)).error, "invalid source size 0x4");
  EXPECT_EQ(cursor_pixels(with(513, 4, 0, 0)).error, "invalid source size 513x4");
  EXPECT_EQ(cursor_pixels(with(4, 4, 4, 0)).error, "hotspot (4,0) is outside the cursor image");

  auto c = make_cursor_data(4, 4, 1, 1, pixels(4, 4));
  const auto shorter = pixels(4, 4);
  auto frame = compress_frame(std::span(shorter.data(), shorter.size() - 1));
  c.set_colors(std::string(frame.begin(), frame.end()));
  EXPECT_EQ(cursor_pixels(c).error, "invalid RGBA length: expected 64, got 63");

  c.set_colors(std::string(100000, 'x'));
  EXPECT_EQ(cursor_pixels(c).error.rfind("compressed cursor data too large: 100000 bytes (limit ", 0), 0u);

  auto good = make_cursor_data(4, 4, 1, 1, pixels(4, 4));
  auto back = cursor_pixels(good);
  ASSERT_TRUE(back);
  const auto p = pixels(4, 4);
  EXPECT_EQ(*back.value, std::string(p.begin(), p.end()));
}

TEST(TerminalPayload, CompressionThreshold) {
  zqh::TerminalData d;
  set_terminal_output(d, std::string(512, 'a'));
  EXPECT_FALSE(d.compressed());
  set_terminal_output(d, std::string(513, 'a'));
  EXPECT_TRUE(d.compressed());
  EXPECT_EQ(terminal_output(d), std::string(513, 'a'));
  std::string noise(513, '\0');
  std::mt19937 rng(5);
  for (char& c : noise) c = static_cast<char>(rng());
  set_terminal_output(d, noise);
  EXPECT_FALSE(d.compressed());
  EXPECT_EQ(terminal_output(d), noise);

  d.set_compressed(true);
  d.set_data("not zstd");
  EXPECT_EQ(terminal_output(d), "");
}

TEST(ClipboardPayload, CompressAndChecks) {
  auto small = make_clipboard(zqh::Text, "hi");
  EXPECT_FALSE(small.compress());
  EXPECT_EQ(small.content(), "hi");
  auto big = make_clipboard(zqh::Text, std::string(5000, 'x'));
  EXPECT_TRUE(big.compress());
  EXPECT_EQ(*clipboard_payload(big).value, std::string(5000, 'x'));
  auto png = make_clipboard(zqh::ImagePng, std::string(5000, 'x'));
  EXPECT_FALSE(png.compress());

  auto rgba = make_clipboard(zqh::ImageRgba, std::string(2 * 3 * 4 - 1, 'x'), 2, 3);
  EXPECT_FALSE(clipboard_payload(rgba));
  rgba = make_clipboard(zqh::ImageRgba, std::string(24, 'x'), 0, 3);
  EXPECT_FALSE(clipboard_payload(rgba));
  rgba = make_clipboard(zqh::ImageRgba, std::string(24, 'x'), 2, 3);
  EXPECT_TRUE(clipboard_payload(rgba));

  zqh::Clipboard odd;
  odd.set_format(static_cast<zqh::ClipboardFormat>(5));
  EXPECT_FALSE(clipboard_payload(odd));
}

TEST(ClipboardPayload, FormForOlderPeers) {
  const struct {
    const char* version;
    const char* platform;
    bool multi;
  } peers[] = {{"1.3.0", "Linux", true},   {"1.2.9", "Linux", false}, {"1.4.0", "iOS", false},
               {"1.4.0", "", false},       {"1.3.2", "Android", false}, {"1.3.3", "Android", true}};
  for (const auto& p : peers) {
    EXPECT_EQ(peer_takes_multi_clipboards(p.version, p.platform), p.multi) << p.version << p.platform;
  }
  zqh::MultiClipboards clipboards;
  *clipboards.add_clipboards() = make_clipboard(zqh::ImagePng, "png");
  *clipboards.add_clipboards() = make_clipboard(zqh::Text, "first");
  *clipboards.add_clipboards() = make_clipboard(zqh::Text, "second");
  auto old_peer = clipboard_message_for_peer(clipboards, "1.2.0", "Linux");
  ASSERT_TRUE(old_peer.has_value());
  EXPECT_EQ(old_peer->clipboard().content(), "first");
  EXPECT_EQ(clipboard_message_for_peer(clipboards, "1.4.0", "Linux")->multi_clipboards().clipboards_size(), 3);

  zqh::MultiClipboards image_only;
  *image_only.add_clipboards() = make_clipboard(zqh::ImagePng, "png");
  EXPECT_FALSE(clipboard_message_for_peer(image_only, "1.2.0", "Linux").has_value());
}

}  // namespace
}  // namespace zqh_common
