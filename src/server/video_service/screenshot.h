#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/common/process.h"
#include "src/server/connection/conn_handle.h"

namespace vantor::server {

// A captured picture as 8-bit RGBA, rows of exactly width × 4 bytes.
struct RgbaPicture {
  std::vector<uint8_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
};

// One screenshot answer: the requester's session id, where the answer goes, and either the
// error text that replaces the picture or the picture.
struct ScreenshotJob {
  std::string sid;
  OutboundSender reply;
  std::optional<std::string> error;
  std::optional<RgbaPicture> picture;
};

// Encodes an RGBA picture as a PNG file; an error text when it cannot.
struct PngResult {
  std::vector<uint8_t> data;
  std::optional<std::string> error;
};
PngResult encode_png(const RgbaPicture& picture);

// Builds the answer (PNG in `data`, or a text in `msg`) and queues it on the reply channel.
void run_screenshot_worker(ScreenshotJob job);

// The same, for a picture on a thread of its own (`start_thread`) so capture never waits for the PNG
// encoder; an answer that is only a text is queued on the caller's thread before this returns. When
// no thread can be started, the requester gets the failure text at once instead of the picture.
void start_screenshot_worker(ScreenshotJob job, void (*start_thread)(std::function<void()>) = common::start_detached_thread);

}  // namespace vantor::server
