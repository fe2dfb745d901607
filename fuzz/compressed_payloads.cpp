// Reads arbitrary bytes as the compressed payloads a peer sends: a zstd stream as a message
// payload and as a file block (two readers that must agree on every input), as clipboard
// content, terminal output and cursor colours. The first byte picks the cursor's size.
#include "libs/base/src/fs/file_job.h"
#include "libs/zqh_common/src/compress.h"
#include "libs/zqh_common/src/wire/payloads.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Small enough that one short input cannot reach the allocation limit of a run.
constexpr size_t kLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t shape = data[0];
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::span<const uint8_t> bytes(data + 1, size - 1);

  const auto frame = zqh_common::decompress_frame(bytes, kLimit);
  const auto block = base::fs::decompress_block(stream, kLimit);
  if (frame.has_value() != block.has_value()) std::abort();
  if (frame && std::string_view(reinterpret_cast<const char*>(frame->data()), frame->size()) != *block) {
    std::abort();
  }
  (void)base::fs::decompress_block(stream, base::fs::kMaxBlockDecompressed);

  // The readers with their own limits, only where the content is known to stay small.
  if (frame) {
    zqh::Clipboard entry;
    entry.set_format(shape & 1 ? zqh::ImageRgba : zqh::Text);
    entry.set_width(shape >> 4);
    entry.set_height(shape & 0xf);
    entry.set_compress(true);
    entry.set_content(stream);
    auto payload = zqh_common::clipboard_payload(entry);
    if (entry.format() == zqh::Text && (!payload || *payload.value != *block)) std::abort();

    zqh::TerminalData terminal;
    terminal.set_compressed(true);
    terminal.set_data(stream);
    if (zqh_common::terminal_output(terminal) != *block) std::abort();
  }

  zqh::CursorData cursor;
  cursor.set_width((shape >> 4) + 1);
  cursor.set_height((shape & 0xf) + 1);
  cursor.set_colors(stream);
  auto pixels = zqh_common::cursor_pixels(cursor);
  if (pixels && pixels.value->size() != static_cast<size_t>(cursor.width() * cursor.height() * 4)) std::abort();
  return 0;
}
