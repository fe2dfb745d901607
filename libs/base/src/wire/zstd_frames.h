#pragma once
// The frames of a zstd stream decoded piece by piece. The library holds a frame to the content
// size its header declares only when its output has room for the whole frame at once; a
// decoder that streams through smaller buffers checks it here at each frame's end, so a frame
// that holds more or less than it declares is refused at any buffer size.

#include <zstd.h>

#include <cstddef>

namespace base {

class ZstdFrameSizes {
 public:
  // At a frame's end (the library's hint is 0): `input` the stream, `consumed` the input read
  // and `produced` the output written so far. False when the frame just ended did not hold the
  // size its header declares; frames that declare none, and skippable ones, pass.
  bool frame_ended(const void* input, size_t consumed, size_t produced) {
    const auto declared = ZSTD_getFrameContentSize(static_cast<const char*>(input) + frame_in_, consumed - frame_in_);
    const bool held = declared >= ZSTD_CONTENTSIZE_ERROR || declared == produced - frame_out_;
    frame_in_ = consumed;
    frame_out_ = produced;
    return held;
  }

 private:
  size_t frame_in_ = 0, frame_out_ = 0;  // where the frame being decoded starts
};

}  // namespace base
