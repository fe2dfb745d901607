#include "src/server/terminal_service/terminal_session.h"

#include "src/server/terminal_service/log.h"
#include "src/server/terminal_service/shell_command.h"
#include "src/common/process.h"

#include <system_error>
#include <thread>
#include <vector>

namespace vantor::server::terminal_service {
namespace {

using namespace std::chrono_literals;

// A read that finds nothing waits this long for output before it looks at `exiting` again.
constexpr int kReadWaitMs = 10;

struct PendingChildren {
  std::mutex mutex;
  std::vector<ShellProcess> children;
};

// Never destroyed: the cleanup thread may use it while the process exits.
PendingChildren& pending_children() {
  static auto* pending = new PendingChildren;
  return *pending;
}

// A started shell that cannot be served is hung up rather than left running.
void let_go(ShellProcess child, std::optional<pid_t> foreground) {
  (void)child.kill(foreground);
  add_pending_child(std::move(child));
}

}  // namespace

zqh_common::Result<std::shared_ptr<TerminalSession>> TerminalSession::start(int32_t terminal_id, uint32_t rows,
                                                                           uint32_t cols) {
  return start(terminal_id, rows, cols, common::start_detached_thread);
}

zqh_common::Result<std::shared_ptr<TerminalSession>> TerminalSession::start(int32_t terminal_id, uint32_t rows,
                                                                           uint32_t cols,
                                                                           void (*start_thread)(std::function<void()>)) {
  ZLOG_DEBUG(kLog, "Opening PTY with size: {}x{}", rows, cols);
  const auto command = shell_command(this_host());
  ZLOG_DEBUG(kLog, "Spawning shell process...");
  const PtySize size{static_cast<uint16_t>(rows), static_cast<uint16_t>(cols)};
  auto spawned = Pty::spawn(command, size);
  if (!spawned) return spawned.error();
  auto& [pty, child] = *spawned;

  auto writer = pty.take_writer();
  if (!writer) {
    let_go(std::move(child), pty.foreground_group());
    return zqh_common::Error::other("Failed to get writer: " + writer.error().message);
  }
  auto reader = pty.reader();
  if (!reader) {
    let_go(std::move(child), pty.foreground_group());
    return zqh_common::Error::other("Failed to get reader: " + reader.error().message);
  }

  std::shared_ptr<TerminalSession> session(new TerminalSession());
  session->pid = child.pid();
  auto [input_tx, input_rx] = make_channel<std::string>(kChannelChunks);
  auto [output_tx, output_rx] = make_channel<std::string>(kChannelChunks);
  // A thread's body must be copyable; the channel ends and descriptors it owns are not.
  auto writer_ends = std::make_shared<std::pair<InputReceiver, Fd>>(std::move(input_rx), std::move(*writer));
  auto reader_ends = std::make_shared<std::pair<OutputSender, Fd>>(std::move(output_tx), std::move(*reader));
  try {
    start_thread([writer_ends, terminal_id, exiting = session->exiting_] {
      run_writer(std::move(writer_ends->first), std::move(writer_ends->second), terminal_id, exiting);
    });
    start_thread([reader_ends, terminal_id, exiting = session->exiting_, finished = session->reader_finished_,
                  waits = session->reader_waits_] {
      run_reader(std::move(reader_ends->first), std::move(reader_ends->second), terminal_id, exiting, finished, waits);
    });
  } catch (const std::system_error& e) {
    // A writer already started stops once the input channel's sending end goes on return.
    let_go(std::move(child), pty.foreground_group());
    return zqh_common::Error::other(std::string("Failed to start the terminal's threads: ") + e.what());
  }
  session->input_tx = std::move(input_tx);
  session->output_rx = std::move(output_rx);
  session->pty = std::move(pty);
  session->child = std::move(child);
  session->rows = size.rows;
  session->cols = size.cols;
  return session;
}

TerminalSession::~TerminalSession() { close(); }

void TerminalSession::close() {
  pending_output = PendingOutput{PendingOutput::Kind::Detached, {}};
  exiting_->store(true);
  // The writer writes what is queued and stops; the reader's next offer finds the channel closed.
  input_tx.reset();
  output_rx.reset();
  if (child) {
    ShellProcess shell = std::move(*child);
    child.reset();
    let_go(std::move(shell), pty ? pty->foreground_group() : std::nullopt);
  }
}

void add_pending_child(ShellProcess child) {
  auto& pending = pending_children();
  std::lock_guard lock(pending.mutex);
  pending.children.push_back(std::move(child));
}

void collect_pending_children() {
  auto& pending = pending_children();
  std::lock_guard lock(pending.mutex);
  std::erase_if(pending.children, [](ShellProcess& child) {
    if (!child.finish_kill()) return false;
    auto status = child.try_wait();
    if (!status) {
      ZLOG_INFO(kLog, "Process exited with error: {}, err: {}", child.pid(), status.error().message);
      return true;
    }
    if (!*status) return false;
    ZLOG_INFO(kLog, "Process exited: {}", child.pid());
    return true;
  });
}

void run_writer(InputReceiver input, Fd writer, int32_t terminal_id, std::shared_ptr<std::atomic<bool>> exiting) {
  while (auto chunk = input.recv()) {
    auto written = write_pty(writer, *chunk, [&] { return exiting->load(); });
    if (!written) {
      ZLOG_ERROR(kLog, "Terminal {} write error: {}", terminal_id, written.error().message);
      break;
    }
  }
  ZLOG_DEBUG(kLog, "Terminal {} writer thread exiting", terminal_id);
}

void run_reader(OutputSender output, Fd reader, int32_t terminal_id, std::shared_ptr<std::atomic<bool>> exiting,
                std::shared_ptr<std::atomic<bool>> finished, std::shared_ptr<std::atomic<uint64_t>> waits) {
  std::vector<char> buffer(kReadSize);
  Utf8HoldBack hold_back;
  OutputDrops drops{0, zqh_common::clock().now() - 6s};
  for (;;) {
    auto n = read_pty(reader, buffer.data(), buffer.size());
    if (!n) {
      if (n.error().kind != zqh_common::ErrorKind::WouldBlock) {
        ZLOG_ERROR(kLog, "Terminal {} read error: {}", terminal_id, n.error().message);
        break;
      }
      waits->fetch_add(1);
      if (exiting->load()) break;
      wait_pty(reader, false, kReadWaitMs);
      continue;
    }
    if (*n == 0) {
      if (auto last = hold_back.finish()) send_output_chunk(output, std::move(*last), terminal_id, drops);
      break;
    }
    if (exiting->load()) break;
    auto chunk = hold_back.push(std::string_view(buffer.data(), *n));
    if (chunk && send_output_chunk(output, std::move(*chunk), terminal_id, drops)) break;
  }
  ZLOG_DEBUG(kLog, "Terminal {} reader thread exiting", terminal_id);
  finished->store(true);
}

}  // namespace vantor::server::terminal_service
