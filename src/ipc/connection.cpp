/*
 * Moves length-prefixed frames over a local stream socket and opens such connections for clients.
 * Reads pass through the packet stream, which owns the socket wrapper, while writes go straight to
 * the same socket through `io_`. `next` decodes a frame into a message and, after a block message,
 * sets `raw_expected_`, without which `next_raw` refuses to read. On the client side a postfix
 * gives both the path and the frame cap, and a thread-local flag can send a root caller to another
 * user's main socket, chosen from the process table.
 */
#include "src/ipc/connection.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/bytes_codec.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/paths.h"
#include "src/common/process.h"
#include "src/platform/linux/console_owner.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

namespace vantor::ipc {

using zqh_common::Error;

bool is_service_scoped_postfix(std::string_view postfix) {
  // The first name has to match in full, the second is a prefix: "_service2" is outside this
  // scope, "_uinput_" followed by anything is inside.
  return postfix == "_service" || postfix.starts_with("_uinput_");
}

uint64_t frame_limit_of(std::string_view postfix) {
  return is_service_scoped_postfix(postfix) ? kServiceFrameLimit : kFrameLimit;
}

Error reset_by_peer() { return Error::broken_pipe("reset by the peer"); }

// ---------------------------------------------------------------------------------------------

Task<Result<size_t>> LocalByteStream::read_some(std::span<uint8_t> buf) {
  auto [ec, n] = co_await socket_.async_read_some(boost::asio::buffer(buf.data(), buf.size()),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  // A clean end is zero bytes, not an error, so that a peer that closed can be told from a socket
  // that failed.
  if (ec == boost::asio::error::eof) co_return size_t{0};
  // Cancellation leaves as an exception, not as an error result; `next_raw` catches it to put its
  // state back.
  zqh_common::throw_if_aborted(ec);
  if (ec) co_return zqh_common::io_error(ec);
  co_return n;
}

Task<Result<void>> LocalByteStream::write_all(std::span<const uint8_t> data) {
  // Completes only when the whole of `data` is written or an error stops it, so `n` needs no
  // check.
  auto [ec, n] = co_await boost::asio::async_write(socket_, boost::asio::buffer(data.data(), data.size()),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  zqh_common::throw_if_aborted(ec);
  if (ec) co_return zqh_common::io_error(ec);
  co_return Result<void>{};
}

Task<Result<void>> LocalByteStream::shutdown() {
  boost::system::error_code ec;
  // Ends only the sending half: the peer reads an end of stream, and this side can still read.
  socket_.shutdown(LocalSocket::shutdown_send, ec);
  if (ec) co_return zqh_common::io_error(ec);
  co_return Result<void>{};
}

void LocalByteStream::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

// ---------------------------------------------------------------------------------------------

IpcConnection::IpcConnection(LocalSocket socket, uint64_t frame_limit)
    : IpcConnection(std::make_unique<LocalByteStream>(std::move(socket)), frame_limit) {}

// `io_` is declared before `stream_` and so is set first, while `io` still holds the pointer that
// the move then takes away.
IpcConnection::IpcConnection(std::unique_ptr<LocalByteStream> io, uint64_t frame_limit)
    : io_(io.get()), stream_(std::move(io), {}), frame_limit_(frame_limit) {
  stream_.set_max_frame_size(frame_limit_);
  text_.reserve(128);
}

Task<Result<void>> IpcConnection::send_frame(std::span<const uint8_t> payload) {
  // Checked before the first byte is written, so a refused payload leaves the peer's framing
  // intact. With the 4 MiB cap, 4194304 bytes pass and 4194305 do not.
  if (payload.size() > frame_limit_)
    co_return Error::invalid_input("frame of " + std::to_string(payload.size()) + " bytes is over the limit of " +
                                   std::to_string(frame_limit_));
  // Header and payload go out in one gathered write, without copying the payload.
  uint8_t header[4];
  zqh_common::Bytes encoded;
  auto fits = zqh_common::append_frame_header(payload.size(), encoded);
  if (!fits) co_return fits.error();
  std::copy(encoded.begin(), encoded.end(), header);
  // The header's length varies with the payload's (one byte for 63, two for 64), so
  // `encoded.size()` decides how much of the array is sent.
  std::array<boost::asio::const_buffer, 2> buffers = {boost::asio::buffer(header, encoded.size()),
                                                      boost::asio::buffer(payload.data(), payload.size())};
  // Both buffers must live until the write ends. The header is in this coroutine's frame; the
  // payload is kept by the caller, in `text_` for `send` and in the by-value parameter for
  // `send_raw`.
  auto [ec, n] = co_await boost::asio::async_write(io_->socket(), buffers,
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  zqh_common::throw_if_aborted(ec);
  if (ec) co_return zqh_common::io_error(ec);
  co_return Result<void>{};
}

// The text is built in the shared `text_`, so a second `send` must not start before the first has
// finished.
Task<Result<void>> IpcConnection::send(const Data& data) {
  text_.clear();
  data.serialize(text_);
  auto sent = co_await send_frame({reinterpret_cast<const uint8_t*>(text_.data()), text_.size()});
  // A large message does not keep its buffer for the life of the connection.
  if (text_.capacity() > (64u << 10)) {
    // `clear` would keep the capacity, so a fresh string takes over. The write has ended by now
    // and no longer reads the old buffer.
    text_ = std::string();
    text_.reserve(128);
  }
  co_return sent;
}

Task<Result<void>> IpcConnection::send_config(std::string name, std::string value) {
  Data data;
  data.value = Data::Config{{std::move(name), std::optional<std::string>(std::move(value))}};
  co_return co_await send(data);
}

Task<Result<std::optional<Data>>> IpcConnection::next() {
  // Cleared before the wait, so a call that fails, times out or skips a frame also withdraws the
  // leave to read a raw one.
  raw_expected_ = false;
  auto frame = co_await stream_.next();
  if (!frame) {
    stream_.close();
    co_return frame.error();
  }
  // The stream ended between two frames. An end inside a frame comes back as an error above.
  if (!*frame) co_return reset_by_peer();
  std::string_view text(reinterpret_cast<const char*>((*frame)->data()), (*frame)->size());
  if (!base::is_valid_utf8(text)) co_return std::optional<Data>{};
  auto data = Data::deserialize(text);
  if (!data) co_return std::optional<Data>{};
  // The FS alternative is tested before `std::get`, which would throw on any other.
  raw_expected_ = std::holds_alternative<Data::FileBlockFromCM>(data->value) ||
                  (std::holds_alternative<Data::FS>(data->value) &&
                   std::holds_alternative<FS::WriteBlock>(std::get<Data::FS>(data->value).value.value));
  co_return std::optional<Data>{std::move(*data)};
}

Task<Result<std::optional<Data>>> IpcConnection::next_timeout(uint64_t ms) {
  co_return co_await zqh_common::timeout(ms, next());
}

// Nothing in the frame marks it as raw: the peer takes it only if a block message went out just
// before.
Task<Result<void>> IpcConnection::send_raw(zqh_common::Bytes bytes) {
  co_return co_await send_frame(bytes);
}

Task<Result<zqh_common::Bytes>> IpcConnection::next_raw(uint64_t max) {
  if (!raw_expected_) {
    // Bytes where a message belongs: the peer does not speak our protocol.
    stream_.close();
    co_return reset_by_peer();
  }
  // One block message allows one raw frame; a second `next_raw` in a row is refused.
  raw_expected_ = false;
  // The smaller cap wins: a `max` of 1 MiB holds on a 64 MiB channel, while a `max` of 8 MiB on a
  // service channel comes down to 4 MiB.
  stream_.set_max_frame_size(std::min(max, frame_limit_));
  zqh_common::NextFrame frame = std::optional<zqh_common::Bytes>{};
  try {
    frame = co_await stream_.next();
  } catch (...) {
    // Cancelled half-way (a timeout around the read): the frame stays for the next call, and
    // the messages after it get the channel's cap back.
    stream_.set_max_frame_size(frame_limit_);
    raw_expected_ = true;
    throw;
  }
  stream_.set_max_frame_size(frame_limit_);
  if (!frame || !*frame) {
    stream_.close();
    co_return reset_by_peer();
  }
  co_return std::move(**frame);
}

// ---------------------------------------------------------------------------------------------

Task<Result<IpcConnectionPtr>> connect_to_path(std::string path, uint64_t timeout_ms, uint64_t frame_limit) {
  if (path.empty()) co_return Error::other("no folder for local sockets");
  // `sun_path` has 108 bytes on Linux and one is kept for the terminating zero: 107 characters
  // pass, 108 do not.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) co_return Error::invalid_input("socket path too long: " + path);
  auto ex = co_await boost::asio::this_coro::executor;
  auto socket = std::make_shared<LocalSocket>(ex);
  // Captures nothing: parameters are copied into the coroutine's frame, while captures would stay
  // in the lambda object.
  auto attempt = [](std::shared_ptr<LocalSocket> socket, std::string path) -> Task<Result<void>> {
    auto [ec] = co_await socket->async_connect(boost::asio::local::stream_protocol::endpoint(path),
                                               boost::asio::as_tuple(boost::asio::use_awaitable));
    zqh_common::throw_if_aborted(ec);
    if (ec) co_return zqh_common::io_error(ec);
    co_return Result<void>{};
  };
  auto connected = co_await zqh_common::timeout(timeout_ms, attempt(socket, std::move(path)));
  if (!connected) co_return connected.error();
  co_return std::make_unique<IpcConnection>(std::move(*socket), frame_limit);
}

namespace {
thread_local bool t_use_user_server_ipc = false;
}

bool use_user_server_ipc() { return t_use_user_server_ipc; }

UseUserServerIpc::UseUserServerIpc(bool on) : previous_(t_use_user_server_ipc) { t_use_user_server_ipc = on; }
// Scopes must close in reverse order and on the thread that opened them, since each restores the
// value it found there.
UseUserServerIpc::~UseUserServerIpc() { t_use_user_server_ipc = previous_; }

Task<Result<IpcConnectionPtr>> connect(uint64_t timeout_ms, std::string postfix) {
  std::string path;
  // The flag is read when the body runs, on the thread running it, so the scope must still be open
  // then. With a postfix such as "_cm" even root goes to its own channel.
  if (use_user_server_ipc() && ::geteuid() == 0 && postfix.empty()) {
    auto uid = find_server_user_uid();
    if (!uid) co_return uid.error();
    path = zqh_common::config::ipc_path_of_uid(*uid, postfix);
  } else {
    path = zqh_common::config::ipc_path(postfix);
  }
  co_return co_await connect_to_path(std::move(path), timeout_ms, frame_limit_of(postfix));
}

// ---------------------------------------------------------------------------------------------

std::optional<uid_t> console_uid() {
  std::string text = platform::get_console_owner("-n");
  uid_t uid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // The whole text must be one number in range: "501" gives 501, while "501 x", "-1" and an empty
  // text give none.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return uid;
}

Result<uid_t> choose_server_user_uid(const std::filesystem::path& current_exe, pid_t self,
                                     const std::vector<platform::ProcessEntry>& snapshot,
                                     std::optional<uid_t> console) {
  // A set, so several servers of one user count as a single candidate.
  std::set<uid_t> found;
  for (const auto& p : snapshot) {
    if (p.pid == self) continue;
    if (p.cmdline.size() < 2 || p.cmdline[1] != "--server") continue;
    std::error_code ec;
    // Resolves links, so a server started through one still matches; `current_exe` must already be
    // canonical. An image that cannot be resolved drops its entry instead of throwing.
    auto exe = std::filesystem::canonical(p.exe, ec);
    if (ec || p.exe.empty() || exe != current_exe) continue;
    // One matching server without a uid fails the whole choice, even when the console user is
    // known, since the candidates would be incomplete.
    if (!p.uid) return Error::other("Failed to read --server process uid");
    found.insert(*p.uid);
  }
  if (found.empty()) {
    if (console) return *console;
    return Error::other("No --server process found for user main IPC");
  }
  if (found.size() == 1) return *found.begin();
  // With 501 and 502 found, console user 502 is chosen; 503, who runs no server, settles nothing
  // and the error follows.
  if (console && found.contains(*console)) return *console;
  return Error::other("Multiple --server processes found for user main IPC");
}

Result<uid_t> find_server_user_uid() {
  // The servers of an updated program run the new file at the path the old one had.
  auto link = common::own_executable_path();
  if (!link) return Error::other("Failed to read the current executable's path: " + link.error().message);
  std::error_code ec;
  auto exe = std::filesystem::canonical(*link, ec);
  if (ec) return Error::other("Failed to canonicalize current executable path '" + link->string() + "': " + ec.message());
  return choose_server_user_uid(exe, ::getpid(), platform::process_snapshot(), console_uid());
}

}  // namespace vantor::ipc
