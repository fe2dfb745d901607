// The process's file-clipboard context: one, created when a message first needs it (and again
// when it is missing), used under one lock so that messages reach it one at a time.

#include "src/clipboard_file/clipboard_file.h"

#include "libs/clipboard/src/platform/unix/local_file.h"
#include "libs/clipboard/src/platform/unix/x11/file_offer.h"
#include "libs/zqh_common/src/lib/log.h"

#include <mutex>

namespace vantor::clipboard_file {
namespace {

struct Holder {
  std::mutex mu;
  std::unique_ptr<::clipboard::FileClipboardContext> context;
  ContextFactory factory = [] { return ::clipboard::platform::unix::x11::PasteboardContext::create(); };
};

// Never destroyed: the clipboard threads may still reach it while the process exits.
Holder& holder() {
  static Holder& h = *new Holder;
  return h;
}

}  // namespace

ContextFactory set_context_factory(ContextFactory factory) {
  std::lock_guard lock(holder().mu);
  return std::exchange(holder().factory, std::move(factory));
}

std::optional<CliprdrError> clipboard_context_send() {
  auto& h = holder();
  std::lock_guard lock(h.mu);
  if (h.context) return std::nullopt;
  auto made = h.factory();
  if (auto* err = std::get_if<CliprdrError>(&made)) return *err;
  h.context = std::move(std::get<0>(made));
  zqh_common::log::target("clipboard::context_send")->info("clipboard context for file transfer recreated.");
  return std::nullopt;
}

std::optional<CliprdrError> send_clip_to_file_context(int32_t conn_id, ClipboardFile clip) {
  auto& h = holder();
  std::lock_guard lock(h.mu);
  if (!h.context) return std::nullopt;
  return h.context->handle_clip_file_message(conn_id, std::move(clip));
}

bool empty_file_clipboard(int32_t conn_id) {
  auto& h = holder();
  std::lock_guard lock(h.mu);
  return h.context && h.context->empty_clipboard(conn_id);
}

void stop_file_clipboard(int32_t conn_id) {
  ::clipboard::platform::unix::file_lists().forget(conn_id);
  auto& h = holder();
  std::lock_guard lock(h.mu);
  if (h.context) h.context->stop(conn_id);
}

void drop_file_clipboard_context() {
  std::unique_ptr<::clipboard::FileClipboardContext> gone;
  {
    std::lock_guard lock(holder().mu);
    gone = std::move(holder().context);
  }
}

}  // namespace vantor::clipboard_file
