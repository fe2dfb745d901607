#include "libs/zqh_common/src/wire/payloads.h"

#include "libs/zqh_common/src/compress.h"
#include "libs/zqh_common/src/lib/common.h"

#include <xxhash.h>
#include <zstd.h>

namespace zqh_common {
namespace {

std::span<const std::uint8_t> as_span(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string to_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void put_le32(std::uint8_t* out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace

std::uint64_t cursor_id(std::int32_t width, std::int32_t height, std::int32_t hotx,
                        std::int32_t hoty, std::span<const std::uint8_t> rgba) {
  std::uint8_t header[16];
  put_le32(header, width);
  put_le32(header + 4, height);
  put_le32(header + 8, hotx);
  put_le32(header + 12, hoty);
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  XXH3_64bits_update(state, header, sizeof header);
  XXH3_64bits_update(state, rgba.data(), rgba.size());
  const std::uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash & ((std::uint64_t{1} << 53) - 1);
}

zqh::CursorData make_cursor_data(std::int32_t width, std::int32_t height, std::int32_t hotx,
                                 std::int32_t hoty, std::span<const std::uint8_t> rgba) {
  zqh::CursorData cursor;
  cursor.set_id(cursor_id(width, height, hotx, hoty, rgba));
  cursor.set_hotx(hotx);
  cursor.set_hoty(hoty);
  cursor.set_width(width);
  cursor.set_height(height);
  cursor.set_colors(to_string(compress_frame(rgba)));
  return cursor;
}

base::Result<std::string> cursor_pixels(const zqh::CursorData& c) {
  using R = base::Result<std::string>;
  if (c.width() < 1 || c.width() > kMaxCursorSide || c.height() < 1 || c.height() > kMaxCursorSide) {
    return R::fail("invalid source size " + std::to_string(c.width()) + "x" +
                   std::to_string(c.height()));
  }
  if (c.hotx() < 0 || c.hotx() >= c.width() || c.hoty() < 0 || c.hoty() >= c.height()) {
    return R::fail("hotspot (" + std::to_string(c.hotx()) + "," + std::to_string(c.hoty()) +
                   ") is outside the cursor image");
  }
  const size_t expected = static_cast<size_t>(c.width()) * static_cast<size_t>(c.height()) * 4;
  const size_t bound = ZSTD_compressBound(expected);
  if (c.colors().size() > bound) {
    return R::fail("compressed cursor data too large: " + std::to_string(c.colors().size()) +
                   " bytes (limit " + std::to_string(bound) + ")");
  }
  // One bulk decompression into exactly the bytes the image may hold: a stream that would
  // write more fails inside zstd instead of growing the buffer.
  std::string pixels(expected, '\0');
  const size_t got = ZSTD_decompress(pixels.data(), pixels.size(), c.colors().data(), c.colors().size());
  if (ZSTD_isError(got)) return R::fail(ZSTD_getErrorName(got));
  if (got != expected) {
    return R::fail("invalid RGBA length: expected " + std::to_string(expected) + ", got " +
                   std::to_string(got));
  }
  return R::ok(std::move(pixels));
}

void set_terminal_output(zqh::TerminalData& data, std::string_view output) {
  if (output.size() > kTerminalCompressAbove) {
    Bytes frame = compress_frame(as_span(output));
    if (!frame.empty() && frame.size() < output.size()) {
      data.set_data(to_string(frame));
      data.set_compressed(true);
      return;
    }
  }
  data.set_data(std::string(output));
  data.set_compressed(false);
}

std::string terminal_output(const zqh::TerminalData& data) {
  if (!data.compressed()) return data.data();
  auto output = decompress_frame(as_span(data.data()), kMaxPayloadSize);
  return output ? to_string(*output) : std::string();
}

zqh::Clipboard make_clipboard(zqh::ClipboardFormat format, std::string_view payload,
                              std::int32_t width, std::int32_t height) {
  zqh::Clipboard entry;
  entry.set_format(format);
  entry.set_width(width);
  entry.set_height(height);
  if (format != zqh::ImagePng) {
    Bytes frame = compress_frame(as_span(payload));
    if (!frame.empty() && frame.size() < payload.size()) {
      entry.set_compress(true);
      entry.set_content(to_string(frame));
      return entry;
    }
  }
  entry.set_content(std::string(payload));
  return entry;
}

base::Result<std::string> clipboard_payload(const zqh::Clipboard& entry) {
  using R = base::Result<std::string>;
  if (!zqh::ClipboardFormat_IsValid(entry.format())) {
    return R::fail("unknown clipboard format " + std::to_string(entry.format()));
  }
  std::string payload = entry.content();
  if (entry.compress()) {
    auto plain = decompress_frame(as_span(entry.content()), kMaxPayloadSize);
    if (!plain) return R::fail("invalid compressed clipboard content");
    payload = to_string(*plain);
  }
  if (entry.format() == zqh::ImageRgba) {
    const bool sized = entry.width() > 0 && entry.height() > 0 &&
                       payload.size() == static_cast<size_t>(entry.width()) *
                                             static_cast<size_t>(entry.height()) * 4;
    if (!sized) return R::fail("invalid RGBA clipboard image size");
  }
  return R::ok(std::move(payload));
}

bool peer_takes_multi_clipboards(std::string_view peer_version, std::string_view peer_platform) {
  const std::int64_t version = get_version_number(peer_version);
  if (version < get_version_number("1.3.0")) return false;
  if (peer_platform.empty() || peer_platform == "iOS") return false;
  return peer_platform != "Android" || version >= get_version_number("1.3.3");
}

std::optional<zqh::Message> clipboard_message_for_peer(const zqh::MultiClipboards& clipboards,
                                                       std::string_view peer_version,
                                                       std::string_view peer_platform) {
  zqh::Message message;
  if (peer_takes_multi_clipboards(peer_version, peer_platform)) {
    *message.mutable_multi_clipboards() = clipboards;
    return message;
  }
  for (const zqh::Clipboard& entry : clipboards.clipboards()) {
    if (entry.format() == zqh::Text) {
      *message.mutable_clipboard() = entry;
      return message;
    }
  }
  return std::nullopt;
}

}  // namespace zqh_common
