#pragma once
// Compressed payloads of the peer protocol: cursor images, terminal output and clipboard
// entries. Receivers bound every decompressed size.

#include "libs/base/src/wire/result.h"
#include "proto/message.pb.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zqh_common {

// Largest decompressed clipboard entry, file block or terminal output.
inline constexpr size_t kMaxPayloadSize = 268'435'456;
inline constexpr int kMaxCursorSide = 512;
inline constexpr size_t kTerminalCompressAbove = 512;

// A cursor image's id: XXH3-64 of width, height, hotx, hoty (4 bytes little-endian each) and
// the RGBA pixels, keeping the low 53 bits.
std::uint64_t cursor_id(std::int32_t width, std::int32_t height, std::int32_t hotx,
                        std::int32_t hoty, std::span<const std::uint8_t> rgba);

// A CursorData for an image (colors compressed, id computed).
zqh::CursorData make_cursor_data(std::int32_t width, std::int32_t height, std::int32_t hotx,
                                 std::int32_t hoty, std::span<const std::uint8_t> rgba);

// The RGBA pixels of a received CursorData after its checks (size, hotspot, compressed size,
// decompressed length), or the first check's message.
base::Result<std::string> cursor_pixels(const zqh::CursorData& cursor);

// Fills TerminalData with shell output: compressed only above 512 bytes and when smaller.
void set_terminal_output(zqh::TerminalData& data, std::string_view output);
// The output bytes of a TerminalData; empty when a compressed frame does not decode or is too big.
std::string terminal_output(const zqh::TerminalData& data);

// A clipboard entry: compressed (level 3) unless the format is ImagePng or the frame would not
// be shorter than the payload.
zqh::Clipboard make_clipboard(zqh::ClipboardFormat format, std::string_view payload,
                              std::int32_t width = 0, std::int32_t height = 0);
// The payload of a received entry, or an error: an undeclared format, an RGBA image whose size
// does not match, or a compressed payload that does not decode within the limit.
base::Result<std::string> clipboard_payload(const zqh::Clipboard& entry);

// Whether a peer (by the version and platform it reported at login) takes MultiClipboards:
// version 1.3.0 or later, a platform that is neither empty nor "iOS", and for "Android" 1.3.3
// or later.
bool peer_takes_multi_clipboards(std::string_view peer_version, std::string_view peer_platform);

// The message that carries a clipboard to a peer: the whole MultiClipboards when it takes it,
// else a single Clipboard copied from the first Text entry; nothing when there is none.
std::optional<zqh::Message> clipboard_message_for_peer(const zqh::MultiClipboards& clipboards,
                                                       std::string_view peer_version,
                                                       std::string_view peer_platform);

}  // namespace zqh_common
