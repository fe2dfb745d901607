#include "libs/clipboard/src/file_context.h"

#include "libs/clipboard/src/channels.h"

#include <mutex>

namespace clipboard {
namespace {

std::mutex g_mu;
ClipSender& sender() {
  static ClipSender s;
  return s;
}

}  // namespace

void set_clip_sender(ClipSender s) {
  std::lock_guard lock(g_mu);
  sender() = std::move(s);
}

std::optional<CliprdrError> send_clip_data(int32_t conn_id, ClipboardFile msg) {
  ClipSender s;
  {
    std::lock_guard lock(g_mu);
    s = sender();
  }
  if (!s) return send_clip_data_to_channel(conn_id, std::move(msg));
  return s(conn_id, std::move(msg));
}

}  // namespace clipboard
