// Capture of one display through XShm. XDamage says what on the monitor changed, so an idle
// screen costs one event check and no copy; a small change is grabbed rectangle by rectangle,
// a large one whole, and only what differs from the last delivered frame makes a new frame, so
// identical redraws yield none either.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libs/grabix/src/common/convert.h"
#include "libs/grabix/src/common/result.h"
#include "libs/grabix/src/x11/display.h"

namespace grabix {

// A captured BGRA frame. Its bytes belong to the capturer and stay valid until the next call
// of Capturer::frame.
struct CapturedFrame {
  std::span<const uint8_t> data;
  size_t stride = 0;
  size_t width = 0;
  size_t height = 0;
  // When the first change that this frame shows was reported by the X server.
  std::chrono::steady_clock::time_point damage_seen{};
  // Where it differs from the frame delivered before it; none: anywhere.
  std::optional<std::span<const PixelArea>> changed_areas{};

  std::vector<size_t> strides() const { return {stride}; }
  BgraFrame bgra() const { return {data, stride, width, height}; }
  // Converts the frame into `buffer` as `layout` says and lends it as encoder input.
  Result<FrameInput> to_input(const InputLayout& layout, std::vector<uint8_t>& buffer) const;
};

class Capturer {
 public:
  // Starts capturing `display` (start_display_stream).
  static Result<std::unique_ptr<Capturer>> start(const Display& display);
  ~Capturer();
  Capturer(const Capturer&) = delete;
  Capturer& operator=(const Capturer&) = delete;

  // The newest frame, or ErrorKind::WouldBlock when the monitor shows nothing new. Fails with
  // ErrorKind::Other "display changed" when the monitor moved or changed size (the owner then
  // starts a new capturer) and on X errors.
  Result<CapturedFrame> frame();
  // The same, waiting up to `wait` for the screen to change before answering WouldBlock.
  Result<CapturedFrame> frame(std::chrono::milliseconds wait);

  size_t width() const { return width_; }
  size_t height() const { return height_; }

 private:
  struct Impl;
  explicit Capturer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  size_t width_ = 0;
  size_t height_ = 0;
};

}  // namespace grabix
