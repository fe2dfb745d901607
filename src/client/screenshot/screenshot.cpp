#include "src/client/screenshot/screenshot.h"

#include "libs/zqh_common/src/wire/payloads.h"
#include "src/client/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

namespace vantor::client {
namespace {

struct ScreenshotStore {
  std::mutex mutex;
  std::optional<std::string> bytes;
};

ScreenshotStore& screenshot_store() {
  static ScreenshotStore store;
  return store;
}

// Creates or truncates `path` and writes all of `bytes`; the error text on failure.
std::optional<std::string> write_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::string(std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string error = std::strerror(errno);
      ::close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace

void store_screenshot(std::string bytes) {
  auto& store = screenshot_store();
  std::lock_guard lock(store.mutex);
  store.bytes = std::move(bytes);
}

void handle_screenshot_response(SessionEventSink& sink, const zqh::ScreenshotResponse& response) {
  store_screenshot(response.data());
  sink.handle_screenshot_resp(response.sid(), response.msg());
}

ScreenshotAction ScreenshotAction::parse(std::string_view text) {
  if (text.size() > 2 && text[0] == '0') return {SaveAs{std::string(text.substr(2))}};
  if (!text.empty() && text[0] == '1') return {CopyToClipboard{}};
  return {Discard{}};
}

std::string handle_screenshot_action(std::string_view action, const ClipboardWriter& write_clipboard) {
  auto& store = screenshot_store();
  std::lock_guard lock(store.mutex);
  if (!store.bytes) return "No cached screenshot";
  const auto parsed = ScreenshotAction::parse(action);
  if (auto* save = std::get_if<ScreenshotAction::SaveAs>(&parsed.action)) {
    if (auto error = write_file(save->path, *store.bytes)) return *error;
  } else if (std::holds_alternative<ScreenshotAction::CopyToClipboard>(parsed.action)) {
    write_clipboard(zqh_common::make_clipboard(zqh::ImagePng, *store.bytes));
  }
  store.bytes.reset();
  return {};
}

}  // namespace vantor::client
