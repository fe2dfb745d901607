#pragma once

// The controlling side's clipboard: one loop per process watches the local clipboard and sends
// each change to every session that synchronises it. Sessions join at login and leave when
// their connection ends; the loop runs from the first join (`start`) until no session that
// could use it is left (`try_stop`). A session takes the text clipboard while the peer granted
// the keyboard and the clipboard and neither "disable-clipboard" nor "view-only" is set.
// Thread-safe; the loop runs on a thread of its own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/message.pb.h"
#include "src/client/session.h"
#include "src/clipboard/sync.h"
#include "src/client/screenshot/screenshot.h"

namespace vantor::client {

// Whether `session` exchanges the text clipboard with its peer now.
bool is_text_clipboard_required(const Session& session);

// Whether `session` takes part in file copy and paste now: a remote-desktop session with
// "enable-file-copy-paste" on, not view-only, and the peer's keyboard and file permissions
// granted.
bool is_file_clipboard_required(const Session& session);
// Whether the session's peer speaks the file clipboard (1.3.8 or later).
bool peer_takes_file_clipboard(const Session& session);

// Whether `session` keeps the clipboard loop running: a connected remote-desktop session with
// at least one view attached.
bool keeps_clipboard_loop(Session& session);

class ClientClipboard {
 public:
  explicit ClientClipboard(clipboard::ClipboardHub& hub) : hub_(hub) {}
  ~ClientClipboard() { stop(); }
  // The process's loop: never destroyed, it is stopped and its thread joined at exit.
  static ClientClipboard& process();

  void add_session(const std::shared_ptr<Session>& session);
  void remove_session(const Session* session);

  // Starts the loop unless it runs; true when this call started it. `started` is notified
  // once the loop's thread runs.
  bool start(std::shared_ptr<zqh_common::Notify> started = nullptr);
  // Stops the loop when no session keeps it (`keeps_clipboard_loop`).
  void try_stop();
  // Stops the loop whoever keeps it and waits for its thread.
  void stop();
  bool running() const;

  // Whether any connected remote-desktop session takes the text (the file) clipboard: stored
  // by the updates, which run whenever a session joins or leaves or a permission or option
  // they depend on changes, and read by the loop at every local change.
  void update_text_clipboard_required();
  void update_file_clipboard_required();
  bool text_clipboard_required() const;
  bool file_clipboard_required() const;

  // Sends `msg` (a clipboard of either kind) to every session that takes the text clipboard,
  // but `except`; a peer that cannot take `MultiClipboards` gets its first text.
  void send_clipboard_to_sessions(const zqh::Message& msg, const Session* except);

  clipboard::ClipboardHub& hub() { return hub_; }

 private:
  void run_loop(std::shared_ptr<clipboard::NoticeQueue> queue, uint64_t generation,
                std::shared_ptr<zqh_common::Notify> started);
  // Whether a connected remote-desktop session of the list passes `required`. Under mutex_.
  bool any_session_requires(bool (*required)(const Session&)) const;
  // Files copied here: the offered list is rebuilt and announced to each session that takes it.
  void offer_files(const std::vector<std::string>& files);

  clipboard::ClipboardHub& hub_;
  mutable std::mutex mutex_;
  bool running_ = false;
  uint64_t generation_ = 0;  // of the loop that `running_` speaks for
  std::thread loop_;
  std::vector<std::weak_ptr<Session>> sessions_;
  bool text_required_ = false;
  bool file_required_ = false;
};

// How long a session's login waits for the loop it started to run: 333 ms of the process
// clock; the outcome is not used.
zqh_common::Task<void> wait_for_loop_start(std::shared_ptr<zqh_common::Notify> started);

// What the session loop does with the result of its first clipboard read: nothing when the
// peer's clipboard came first (`pending` cleared) or the session no longer takes the clipboard,
// send it when the change count is the one read before, else read again (the listener sends the
// change that came in between).
enum class InitialSync { Drop, Send, ReadAgain };
InitialSync decide_initial_sync(bool pending, bool required, uint64_t count_before, uint64_t count_now);

// The message a session's peer takes for a clipboard message; nothing when it takes none.
std::optional<zqh::Message> clipboard_for_session(const zqh::Message& msg, const Session& session);

// The writer of a copied screenshot: the process clipboard, written as the controlling side.
ClipboardWriter screenshot_clipboard_writer();

}  // namespace vantor::client
