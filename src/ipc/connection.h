#pragma once

// One framed local-socket connection between two of our processes, the same type at both ends:
// a client makes one with `connect` or `connect_to_path`, a server wraps each accepted socket
// in one (server.h). Each frame carries one `Data` as JSON text, or, right after a block
// message (`WriteBlock`, `FileBlockFromCM`), the block's raw bytes.
//
// A connection has one owner and is used by one task at a time, on the executor it was made
// on. `next` and `next_raw` are cancel-safe: `next_timeout` that runs out keeps the bytes of a
// half-read frame, and the next read completes it; a `next_raw` cut short may be called again.
// Nothing here logs or retries.
//
// Frame caps: a "_service" (or "_uinput_") connection takes frames of at most 4 MiB, every
// other one at most 64 MiB. A header announcing more ends the connection; a send of more fails
// without sending. A raw frame is taken only after a block message and is capped at the largest
// block plus a margin, unless the caller of `next_raw` allows more (still within the channel's
// cap).

#include "libs/base/src/fs/file_job.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "src/ipc/data.h"
#include "src/platform/linux/process_table.h"

#include <boost/asio/local/stream_protocol.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::ipc {

using zqh_common::Result;
using zqh_common::Task;
using LocalSocket = boost::asio::local::stream_protocol::socket;

inline constexpr uint64_t kServiceFrameLimit = 4ull << 20;
inline constexpr uint64_t kFrameLimit = 64ull << 20;
inline constexpr uint64_t kRawFrameLimit = base::fs::kMaxBlockDecompressed + (64u << 10);

// "_service", or a postfix beginning with "_uinput_": the channels of the root service, in the
// shared service folder, open to every local user and guarded by peer checks.
bool is_service_scoped_postfix(std::string_view postfix);
// The frame cap of a channel.
uint64_t frame_limit_of(std::string_view postfix);

// The error of a peer that closed the connection.
zqh_common::Error reset_by_peer();

// A ByteStream over a connected local socket.
class LocalByteStream final : public zqh_common::ByteStream {
 public:
  explicit LocalByteStream(LocalSocket socket) : socket_(std::move(socket)) {}

  zqh_common::Executor get_executor() override { return socket_.get_executor(); }
  Task<Result<size_t>> read_some(std::span<uint8_t> buf) override;
  Task<Result<void>> write_all(std::span<const uint8_t> data) override;
  Task<Result<void>> shutdown() override;
  void close() override;

  LocalSocket& socket() { return socket_; }

 private:
  LocalSocket socket_;
};

class IpcConnection {
 public:
  IpcConnection(LocalSocket socket, uint64_t frame_limit);

  zqh_common::Executor get_executor() { return stream_.get_executor(); }
  // The socket's descriptor, for the peer's credentials.
  int native_handle() { return io_->socket().native_handle(); }
  uint64_t frame_limit() const { return frame_limit_; }

  Task<Result<void>> send(const Data& data);
  // Sends `Config` with the pair (name, value).
  Task<Result<void>> send_config(std::string name, std::string value);
  // The next message; nothing when the frame was not one `Data` (it is dropped and the
  // connection stays usable); "reset by the peer" when the peer closed.
  Task<Result<std::optional<Data>>> next();
  // As `next`, or "deadline has elapsed" after `ms` milliseconds.
  Task<Result<std::optional<Data>>> next_timeout(uint64_t ms);
  Task<Result<void>> send_raw(zqh_common::Bytes bytes);
  // The next frame's bytes, read right after a block message; every failure is "reset by the
  // peer". A frame longer than `max` (bounded by the channel's cap) ends the connection.
  Task<Result<zqh_common::Bytes>> next_raw(uint64_t max = kRawFrameLimit);

  void close() { stream_.close(); }

 private:
  IpcConnection(std::unique_ptr<LocalByteStream> io, uint64_t frame_limit);
  Task<Result<void>> send_frame(std::span<const uint8_t> payload);

  LocalByteStream* io_;  // owned by stream_
  zqh_common::PacketStream stream_;
  uint64_t frame_limit_;
  bool raw_expected_ = false;
  std::string text_;  // the JSON text of the message being sent
  // Frames are written straight to the socket (header and payload gathered, no copy); the
  // stream only reads.
};

using IpcConnectionPtr = std::unique_ptr<IpcConnection>;

// Connects to the socket at `path` within `timeout_ms` ("deadline has elapsed" after it).
Task<Result<IpcConnectionPtr>> connect_to_path(std::string path, uint64_t timeout_ms,
                                               uint64_t frame_limit = kFrameLimit);
// Connects to the channel `postfix` of this process's user; a root thread with the flag below
// on reaches the main channel of the user whose "--server" runs instead.
Task<Result<IpcConnectionPtr>> connect(uint64_t timeout_ms, std::string postfix);

// The per-thread flag of a root process that runs one-shot commands against the user's server
// (off in every thread until set). The scope sets it and restores the previous value.
bool use_user_server_ipc();
class UseUserServerIpc {
 public:
  explicit UseUserServerIpc(bool on);
  ~UseUserServerIpc();
  UseUserServerIpc(const UseUserServerIpc&) = delete;
  UseUserServerIpc& operator=(const UseUserServerIpc&) = delete;

 private:
  bool previous_;
};

// The uid of the user whose "--server" process (of this same executable) runs. Blocking: reads
// the process table.
Result<uid_t> find_server_user_uid();
// The decision behind it, on a given snapshot: processes other than `self` whose first argument
// is "--server" and whose canonical image is `current_exe` vote with their uid; the console
// user breaks a tie or stands in when none runs.
Result<uid_t> choose_server_user_uid(const std::filesystem::path& current_exe, pid_t self,
                                     const std::vector<platform::ProcessEntry>& snapshot,
                                     std::optional<uid_t> console_uid);
// The user of the console (the active session of seat0); none when there is no such user.
std::optional<uid_t> console_uid();

}  // namespace vantor::ipc
