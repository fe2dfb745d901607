#pragma once

// What the core asks of the process's file-clipboard context (the pasting half of file copy
// and paste), and how the library hands messages to a connection's peer.

#include "libs/clipboard/src/clip_file.h"
#include "libs/clipboard/src/error.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace clipboard {

struct PasteProgress {
  double fraction = 0;  // received bytes over the list's total
  bool canceled = false;
  bool failed = false;
};

class FileClipboardContext {
 public:
  virtual ~FileClipboardContext() = default;
  // Deletes the placeholder this side offers; true when done.
  virtual bool empty_clipboard(int32_t conn_id) = 0;
  // A message of the peer on connection `conn_id`: an offer of files, the descriptor list or
  // file contents answering this side's paste, or a request to drop the offer.
  virtual std::optional<CliprdrError> handle_clip_file_message(int32_t conn_id, ClipboardFile msg) = 0;
  virtual std::optional<PasteProgress> paste_task_progress() = 0;
  virtual void cancel_paste_task() = 0;
  // Connection `conn_id` turned file transfer off: its offer is withdrawn and its paste ends.
  virtual void stop(int32_t conn_id) = 0;
};

// Sends a message to the peer of connection `conn_id` (0: every connection) through the
// process's clipboard channels (channels.h). A sender installed here replaces them (tests).
using ClipSender = std::function<std::optional<CliprdrError>(int32_t conn_id, ClipboardFile msg)>;
void set_clip_sender(ClipSender sender);
std::optional<CliprdrError> send_clip_data(int32_t conn_id, ClipboardFile msg);

}  // namespace clipboard
