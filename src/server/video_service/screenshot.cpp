#include "src/server/video_service/screenshot.h"

#include <png.h>
#include "libs/zqh_common/src/lib/log.h"

#include <chrono>
#include <csetjmp>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "libs/zqh_common/src/async/clock.h"
#include "proto/message.pb.h"

namespace vantor::server {
namespace {

constexpr const char* kTarget = "vantor::server::video_service";

struct PngWriter {
  std::vector<uint8_t>* out;
  std::string error;
};

void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  writer->out->insert(writer->out->end(), data, data + length);
}

void png_fail(png_structp png, png_const_charp message) {
  auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
  writer->error = message;
  png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

}  // namespace

PngResult encode_png(const RgbaPicture& picture) {
  PngResult result;
  const size_t row = static_cast<size_t>(std::max(picture.width, 0)) * 4;
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != row * static_cast<size_t>(picture.height)) {
    result.error = fmt::format("{} bytes do not hold a {}x{} RGBA picture", picture.pixels.size(),
                               picture.width, picture.height);
    return result;
  }
  PngWriter writer{&result.data, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, png_fail, png_warn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    result.error = "out of memory";
    return result;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    result.data.clear();
    result.error = writer.error;
    return result;
  }
  png_set_write_fn(png, &writer, png_append, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (int32_t y = 0; y < picture.height; ++y) {
    png_write_row(png, picture.pixels.data() + static_cast<size_t>(y) * row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return result;
}

void run_screenshot_worker(ScreenshotJob job) {
  auto message = std::make_shared<zqh::Message>();
  auto* response = message->mutable_screenshot_response();
  response->set_sid(job.sid);
  if (job.error) {
    response->set_msg(*job.error);
  } else if (job.picture) {
    PngResult png = encode_png(*job.picture);
    if (png.error) {
      response->set_msg("Error encoding png: " + *png.error);
    } else {
      response->set_data(png.data.data(), png.data.size());
    }
  } else {
    response->set_msg("Failed to take screenshot, please try again later.");
  }
  if (!job.reply.send(OutboundItem{zqh_common::clock().now(), std::move(message)})) {
    ZLOG_ERROR(kTarget, "Failed to send screenshot, channel closed");
  }
}

void start_screenshot_worker(ScreenshotJob job, void (*start_thread)(std::function<void()>)) {
  // A text answer costs nothing to build: only a picture's encoding gets a thread.
  if (!job.picture) {
    run_screenshot_worker(std::move(job));
    return;
  }
  // Who to tell when no thread can be started (the job itself moves to the thread before that).
  ScreenshotJob unanswered{job.sid, job.reply, std::nullopt, std::nullopt};
  try {
    start_thread([job = std::move(job)]() mutable { run_screenshot_worker(std::move(job)); });
  } catch (const std::system_error& e) {
    ZLOG_ERROR(kTarget, "Failed to start the screenshot encoder: {}", e.what());
    run_screenshot_worker(std::move(unanswered));
  }
}

}  // namespace vantor::server
