// Feeds arbitrary bytes, in arbitrary pieces, to the accepting end of a WebSocket: the upgrade
// request first (the seeds start with a valid one), then frames, read as messages under a small
// message limit, optionally under a key. Pings and closes are answered into a sink. Nothing may
// crash, hang or allocate without bound.
//
// Input: one byte of settings (its low 4 bits + 1: the size of the pieces the stream hands out;
// bit 4: a key is installed after the upgrade), then the bytes the peer sends.
#include "fuzz/harness.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/websocket/websocket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

namespace {

using zqh_common::Result;
using zqh_common::Task;

// The peer's bytes in pieces of a fixed size, then the end of the stream; writes go nowhere.
class FedByteStream final : public zqh_common::ByteStream {
 public:
  FedByteStream(zqh_common::Executor ex, std::span<const uint8_t> input, size_t piece)
      : ex_(std::move(ex)), input_(input), piece_(piece) {}

  zqh_common::Executor get_executor() override { return ex_; }
  Task<Result<size_t>> read_some(std::span<uint8_t> buf) override {
    const size_t n = std::min({buf.size(), piece_, input_.size()});
    if (n > 0) std::memcpy(buf.data(), input_.data(), n);
    input_ = input_.subspan(n);
    co_return n;
  }
  Task<Result<void>> write_all(std::span<const uint8_t>) override { co_return Result<void>{}; }
  Task<Result<void>> shutdown() override { co_return Result<void>{}; }
  void close() override {}

 private:
  zqh_common::Executor ex_;
  std::span<const uint8_t> input_;
  size_t piece_;
};

Task<void> read_messages(std::unique_ptr<zqh_common::ByteStream> io, bool keyed) {
  auto accepted = co_await zqh_common::WsPacketStream::accept(std::move(io), {});
  if (!accepted) co_return;
  auto& ws = **accepted;
  ws.set_max_frame_size(1 << 16);
  if (keyed) {
    std::array<uint8_t, 32> key{};
    (void)ws.set_key(zqh_common::SecretKey(key), false, zqh_common::KeyExchangeTranscript{{}, {}, 0, 0});
  }
  for (;;) {
    auto frame = co_await ws.next();
    if (!frame || !*frame) break;
  }
  ws.close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantor::fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = (data[0] & 0x0f) + 1;
  const bool keyed = data[0] & 0x10;
  boost::asio::io_context io;
  auto stream = std::make_unique<FedByteStream>(io.get_executor(), std::span<const uint8_t>(data + 1, size - 1), piece);
  bool ended = false;
  boost::asio::co_spawn(io, read_messages(std::move(stream), keyed), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    ended = true;
  });
  io.run();
  if (!ended) std::abort();
  return 0;
}
