#pragma once

// Keeping the peer's clipboard in step with the local one, on both sides of a session.
//
// A `ClipboardHub` is everything the process shares about one display's clipboard: the lock
// that serialises reads and writes, the change listener and its counter, and the one writer
// thread that puts what peers send into the clipboard. `ClipboardHub::process()` is the hub of
// $DISPLAY, created on first use and kept to the end of the process; tests make hubs of their
// own displays.
//
// Reads take a handle slot owned by the calling loop (filled on first use). A read that finds
// the program's own owner marker gives nothing unless forced, so what came from a peer is never
// sent back. Received clipboards go to the writer thread, which keeps only the newest pending
// one (at most 256 MiB decompressed in all) and never makes its callers wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "proto/message.pb.h"
#include "src/clipboard/listener.h"
#include "src/clipboard/pasteboard.h"
#include "src/server/connection/session_services.h"

namespace vantor::clipboard {

using server::ClipboardSide;  // Controlled is the host side (marker 1), Controlling the client (2)
const char* side_name(ClipboardSide side);  // "host" or "client"
uint8_t owner_marker_byte(ClipboardSide side);

using PasteboardSlot = std::shared_ptr<Pasteboard>;

// Largest decompressed size of one received clipboard, all entries together.
inline constexpr size_t kMaxReceivedClipboard = size_t{256} << 20;

// The read list of the synchronisation, in this order.
const std::vector<Want>& sync_read_list();

// A read that failed: the text, and whether the owner kept silent.
struct ReadError {
  std::string text;
  bool occupied = false;
};
using EntriesOrError = std::variant<std::vector<Entry>, ReadError>;

// Reads `wants`, retrying an occupied clipboard three times with 33 ms between tries.
EntriesOrError get_clipboard_formats_with_retry(Pasteboard& pasteboard, const std::vector<Want>& wants);

// One `Clipboard` entry for a read entry (compressed when that makes it shorter, PNG never);
// nothing for kinds that do not travel (file lists).
std::optional<zqh::Clipboard> to_peer_entry(const Entry& entry);
// The local entry for a received one, or nothing when it is dropped; `budget` is what may still
// be decompressed and shrinks by what was.
std::optional<Entry> from_peer_entry(const zqh::Clipboard& entry, size_t& budget);

// True when `files` is exactly one entry naming the program's placeholder file.
bool is_own_temp_file_url(const std::vector<std::string>& files);
// The prefixes a placeholder path begins with (the UUID follows); the file clipboard sets the
// folder it keeps its placeholders in.
void set_placeholder_prefixes(std::vector<std::string> prefixes);

// Whether clipboard content received in one session is passed on to the other sessions: the
// local option "allow-sync-clipboard-between-sessions", read at every call.
bool allow_sync_clipboard_between_sessions();

class ClipboardHub {
 public:
  explicit ClipboardHub(std::string display, std::chrono::milliseconds read_timeout = std::chrono::milliseconds(1000));
  ~ClipboardHub();  // ends the writer thread after the write in progress
  ClipboardHub(const ClipboardHub&) = delete;
  ClipboardHub& operator=(const ClipboardHub&) = delete;

  static ClipboardHub& process();

  // A new handle to this display's clipboard.
  std::shared_ptr<Pasteboard> open(std::string& error) const;
  ClipboardListener& listener() { return listener_; }
  uint64_t change_count() const { return listener_.change_count(); }

  // Reads `wants` under the access lock; gives an empty list when the owner marker is present,
  // unless `force`. Marker entries and empty texts are left out.
  EntriesOrError read_clipboard_data(PasteboardSlot& slot, const std::vector<Want>& wants, bool force);
  // The clipboard as a `MultiClipboards` message and its entries; nothing when empty, ours (not
  // forced), holding files, unreadable (logged) or when no handle can be had.
  std::optional<std::pair<zqh::Message, std::vector<zqh::Clipboard>>> get_clipboard(PasteboardSlot& slot, bool force);
  std::optional<zqh::Message> get_clipboard_msg(PasteboardSlot& slot);
  // The file paths on the clipboard, or nothing (none, ours, or unreadable).
  std::optional<std::vector<std::string>> get_clipboard_file_urls(PasteboardSlot& slot);
  // The message of the first synchronisation of a session, ours included, in the form the peer
  // takes (`MultiClipboards`, else one `Clipboard` of the first text).
  std::optional<zqh::Message> get_initial_clipboard_msg(std::string_view peer_version, std::string_view peer_platform);

  // Queues a received clipboard for the writer; a newer one replaces one not yet written.
  void update_clipboard(std::vector<zqh::Clipboard> entries, ClipboardSide side);
  // Queues taking the program's placeholder off the clipboard, then asks the file clipboard to
  // drop what it offers for `conn_id`; one such job of `side` and `conn_id` that waits already
  // stands for this one.
  void try_empty_clipboard_files(ClipboardSide side, int32_t conn_id);
  // What the file clipboard does for `conn_id` after the placeholder left; false: nothing to drop.
  void set_file_clipboard_emptier(std::function<bool(int32_t)> emptier);
  // Waits until the writer has nothing queued or in progress (tests and orderly shutdown).
  void wait_writer_idle();
  // Ends the writer after the job in progress; what is still queued is dropped.
  void stop_writer();

 private:
  void writer_loop();
  void write_entries(std::vector<zqh::Clipboard> entries, ClipboardSide side);
  void empty_files(ClipboardSide side, int32_t conn_id);
  bool ensure_write_handle();

  std::string display_;
  std::chrono::milliseconds read_timeout_;
  ClipboardListener listener_;
  std::mutex access_;        // every read and write of the clipboard
  std::mutex write_context_;  // taken before `access_`
  std::shared_ptr<Pasteboard> write_handle_;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_cv_;
  std::optional<std::pair<std::vector<zqh::Clipboard>, ClipboardSide>> pending_write_;
  std::deque<std::pair<ClipboardSide, int32_t>> pending_empties_;
  std::function<bool(int32_t)> emptier_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

// The process hub's operations, for the connection and session code.
inline void update_clipboard(std::vector<zqh::Clipboard> entries, ClipboardSide side) {
  ClipboardHub::process().update_clipboard(std::move(entries), side);
}
inline void try_empty_clipboard_files(ClipboardSide side, int32_t conn_id) {
  ClipboardHub::process().try_empty_clipboard_files(side, conn_id);
}
inline std::optional<zqh::Message> get_clipboard_msg(PasteboardSlot& slot) {
  return ClipboardHub::process().get_clipboard_msg(slot);
}

}  // namespace vantor::clipboard
