#pragma once

// One terminal of a terminal service: a pseudo-terminal with a login shell, a writer thread
// that feeds the controller's input to the shell and a reader thread that collects its output,
// plus the state the service keeps for replay and redraw.
//
// The session is shared between its service's map, the service workers and actions in
// progress; its fields are guarded by `mutex`, which the two threads never take: they meet the
// rest only through the input and output channels (500 chunks each) and the `exiting` flag.
// The threads are detached, never joined. `close` runs when the last holder lets go, or before.

#include "src/server/channel.h"
#include "src/server/terminal_service/output_buffer.h"
#include "src/server/terminal_service/output_chunks.h"
#include "src/server/terminal_service/pty.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantor::server::terminal_service {

using InputSender = ChannelSender<std::string>;
using InputReceiver = ChannelReceiver<std::string>;

inline constexpr size_t kChannelChunks = 500;
inline constexpr size_t kReadSize = 4096;

// What the next worker pass does with a terminal's output. Detached: no controller has opened
// the terminal since its service was re-attached, so output is kept but not sent.
struct PendingOutput {
  enum class Kind { None, Replay, Detached };
  Kind kind = Kind::None;
  std::string replay;  // the bytes to send first, for Replay
};

class TerminalSession {
 public:
  // Starts a login shell on a new pseudo-terminal of rows x cols (their low 16 bits) and its two
  // threads. Errors: "Failed to open PTY", "Failed to spawn command", "Failed to get writer",
  // "Failed to get reader", each with the reason, and "Failed to start the terminal's threads"
  // when the system gives no thread. A shell started for a failed start is hung up.
  static zqh_common::Result<std::shared_ptr<TerminalSession>> start(int32_t terminal_id, uint32_t rows, uint32_t cols);
  // The same, with the two threads started by `start_thread` (which throws std::system_error
  // when no thread can be started).
  static zqh_common::Result<std::shared_ptr<TerminalSession>> start(int32_t terminal_id, uint32_t rows, uint32_t cols,
                                                                   void (*start_thread)(std::function<void()>));

  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Stops the session: output is no longer kept for a controller, the threads are told to end,
  // the shell is hung up and queued for collection. Nothing is typed into the shell, so a
  // half-typed command line is not run. Safe to run twice. Called with `mutex` held, or by the
  // destructor.
  void close();

  // Whether the reader thread has ended (end of the shell's output, an error, or close).
  bool reader_finished() const { return reader_finished_->load(); }
  // How often the reader has found nothing to read: each time, all it read before has been
  // offered to the output channel.
  uint64_t reader_waits() const { return reader_waits_->load(); }

  std::mutex mutex;
  // Guarded by `mutex`:
  std::optional<InputSender> input_tx;
  std::optional<OutputReceiver> output_rx;
  OutputBuffer output_buffer;
  PendingOutput pending_output;
  uint8_t resize_phase = 0;
  uint8_t resize_attempts = 0;
  // The restore step of the redraw waits for this, one pass period after the temporary size,
  // so that the shell's program sees two separate size changes however often passes come.
  std::chrono::steady_clock::time_point restore_due;
  std::optional<Pty> pty;
  std::optional<ShellProcess> child;
  uint32_t pid = 0;
  uint16_t rows = 0;
  uint16_t cols = 0;
  bool exited = false;
  bool input_dropped = false;  // since the input queue last took a chunk
  // When the service saw the shell's exit, and the reader's waits by then.
  struct ExitSeen {
    uint64_t reader_waits;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<ExitSeen> exit_seen;

 private:
  TerminalSession() = default;

  std::shared_ptr<std::atomic<bool>> exiting_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> reader_finished_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint64_t>> reader_waits_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// Queues a hung-up or ended shell for the cleanup task, which collects its exit.
void add_pending_child(ShellProcess child);
// One look at every queued shell: those that have ended are collected and forgotten; a hung-up
// shell still running after its grace is killed.
void collect_pending_children();

// The loops of the two threads, exposed for tests with descriptors of their own.
void run_writer(InputReceiver input, Fd writer, int32_t terminal_id, std::shared_ptr<std::atomic<bool>> exiting);
void run_reader(OutputSender output, Fd reader, int32_t terminal_id, std::shared_ptr<std::atomic<bool>> exiting,
                std::shared_ptr<std::atomic<bool>> finished, std::shared_ptr<std::atomic<uint64_t>> waits);

}  // namespace vantor::server::terminal_service
