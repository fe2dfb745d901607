#pragma once

// The clipboard channels of the process: for every connection that takes part in file copy and
// paste, where the library puts the messages for that connection's peer. The controlled side
// registers one per connection under the connection's id; the controlling side gets one per
// peer ID, numbered from a counter that starts at 1 and never goes back. The connection (or
// session) loop that owns a channel drains it; the paste code and the file list announcement
// send into it with `send_clip_data`.

#include "libs/clipboard/src/clip_file.h"
#include "libs/clipboard/src/error.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace clipboard {

// The receiving end of a channel: unbounded, first in first out. `closed` once the channel was
// removed and everything queued has been taken.
class ClipReceiver {
 public:
  std::optional<ClipboardFile> try_recv();
  bool closed();
  // Called after each message that arrives (outside the lock), for a loop that waits.
  void set_on_send(std::function<void()> hook);

  // The registry's end: queue a message (false once closed), close after what is queued.
  bool push(ClipboardFile msg);
  void close();

 private:

  std::mutex mu_;
  std::deque<ClipboardFile> items_;
  bool open_ = true;
  std::function<void()> on_send_;
};

// Delivers one message to a channel's receiving end; false when that end is gone.
using ClipDeliver = std::function<bool(ClipboardFile)>;

// The conn_id of the first channel made for `peer_id`.
std::optional<int32_t> find_client_conn_id(const std::string& peer_id);

struct ClientClipChannel {
  int32_t conn_id = 0;
  std::shared_ptr<ClipReceiver> receiver;
};
// The channel of `peer_id` (made when it has none); asking again gives the same conn_id and
// receiver.
ClientClipChannel get_client_clip_channel(const std::string& peer_id);

// Registers the channel of the controlled side's connection `conn_id` with its own receiving end
// (replacing one registered before for that id).
void register_server_clip_channel(int32_t conn_id, ClipDeliver deliver);

// Removes the channel of `conn_id`; its receiver yields what is queued and then reports closed.
void remove_clip_channel(int32_t conn_id);

// Removes the channel of its conn_id when it goes, however the owning loop ends.
class ClipboardChannelGuard {
 public:
  explicit ClipboardChannelGuard(int32_t conn_id) : conn_id_(conn_id) {}
  ~ClipboardChannelGuard() { remove_clip_channel(conn_id_); }
  ClipboardChannelGuard(const ClipboardChannelGuard&) = delete;
  ClipboardChannelGuard& operator=(const ClipboardChannelGuard&) = delete;

 private:
  int32_t conn_id_;
};

// Queues `msg` for the peer of `conn_id`; 0 sends a copy to every channel (a channel whose
// receiving end is gone is skipped and forgotten). Errors: "conn_id not found" (InvalidRequest),
// "channel closed" (CommonError).
std::optional<CliprdrError> send_clip_data_to_channel(int32_t conn_id, ClipboardFile msg);
void send_clip_data_to_all(const ClipboardFile& msg);

// "FileGroupDescriptorW" and "FileContents" for the two file formats; nothing for other ids.
std::optional<std::string> lookup_clipboard_format_name(int32_t format_id);

}  // namespace clipboard
