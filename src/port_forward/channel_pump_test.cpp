// test-label: client
// A tunnel channel's relay of its local connection to the peer: however the local bytes arrive
// (single bytes, writes larger than a frame, reads that find a write only partly there and take
// the rest of it at once), every byte leaves once and in order, no data frame is larger than
// 64 KiB, and the charged bytes in flight never exceed the send window the peer granted.
#include "src/port_forward/channel_pump.h"

#include "libs/base/src/wire/codec.h"
#include "proto/message.pb.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace vantor::port_forward {
namespace {

namespace asio = boost::asio;
namespace pf = base::port_forward;
using tcp = asio::ip::tcp;

// What the peer end sees, granting back the charged bytes it received in steps of `grant_every`.
struct PeerEnd {
  PeerEnd(std::shared_ptr<ChannelWindows> windows, uint32_t grant_every, uint64_t granted)
      : windows(std::move(windows)), grant_every(grant_every), granted(granted) {}

  std::shared_ptr<ChannelWindows> windows;
  uint32_t grant_every = 0;
  std::vector<uint8_t> got;
  uint64_t granted = 0;  // the send window so far, from the start
  uint64_t charged = 0;
  uint32_t ungranted = 0;
  size_t largest = 0;
  std::string overran;  // the first frame beyond the window, if any
  bool closed = false;

  void take(const zqh::Message& msg) {
    const auto& frame = msg.port_forward_channel();
    if (frame.has_close()) {
      closed = true;
      return;
    }
    if (!frame.has_data()) return;
    const auto& bytes = frame.data().data();
    got.insert(got.end(), bytes.begin(), bytes.end());
    largest = std::max(largest, bytes.size());
    charged += pf::charge(bytes.size());
    if (charged > granted && overran.empty()) {
      overran = std::to_string(charged) + " charged of " + std::to_string(granted) + " granted";
    }
    ungranted += pf::charge(bytes.size());
    // Whole steps only: the window the relay reads against takes odd sizes.
    const uint32_t add = ungranted / grant_every * grant_every;
    if (add > 0) {
      ungranted -= add;
      granted += add;
      windows->add_send_window(add);
    }
  }
};

struct Case {
  const char* name;
  std::vector<size_t> writes;  // the local client's write sizes, repeated until the total
  uint32_t grant_every;
  // Whether the acceptor's opened has grown the window; without it, granting less than a frame's
  // worth at a time keeps the window below a frame, at sizes that are not a read's multiple.
  bool opened = true;
};

class ChannelPumpToPeer : public ::testing::TestWithParam<Case> {};

TEST_P(ChannelPumpToPeer, EveryByteLeavesInOrderInsideTheWindow) {
  const Case& c = GetParam();
  testing::run_task([](const Case& c) -> zqh_common::Task<void> {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    auto [client, relayed] = co_await testing::socket_pair();
    // A small receive buffer: a large write reaches the relay in pieces, and a read finds the
    // next piece there as soon as it has taken the one before.
    relayed.set_option(asio::socket_base::receive_buffer_size(32 * 1024));

    constexpr size_t kTotal = 2 * 1024 * 1024 + 123;
    std::vector<uint8_t> sent(kTotal);
    std::iota(sent.begin(), sent.end(), uint8_t{0});
    for (size_t i = 0; i < sent.size(); i += 4099) sent[i] ^= static_cast<uint8_t>(i >> 12);

    auto windows = std::make_shared<ChannelWindows>(ex, pf::SendWindow{}, pf::ReceiveWindow::for_opener());
    if (c.opened) windows->send.on_opened(pf::kMaxWindow);
    auto queue = std::make_shared<ChannelQueue>(ex, kChannelQueueCapacity);
    PeerEnd peer{windows, c.grant_every, windows->send.bytes()};
    FrameSink sink = [&peer](std::shared_ptr<const zqh::Message> msg) { peer.take(*msg); };

    auto write_all = [&]() -> zqh_common::Task<void> {
      for (size_t at = 0, i = 0; at < sent.size(); ++i) {
        const size_t n = std::min(c.writes[i % c.writes.size()], sent.size() - at);
        co_await asio::async_write(client, asio::buffer(sent.data() + at, n), asio::use_awaitable);
        at += n;
      }
      client.shutdown(tcp::socket::shutdown_send);
    };
    co_await (write_all() && run_channel_pump(7, std::move(relayed), {}, queue, windows, sink));

    EXPECT_EQ(peer.overran, "") << "a data frame went beyond the send window";
    EXPECT_LE(peer.largest, pf::kMaxDataPerMessage);
    EXPECT_TRUE(peer.closed);
    EXPECT_EQ(peer.got.size(), sent.size());
    EXPECT_TRUE(peer.got == sent) << "the bytes relayed changed or came out of order";
  }(c));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ChannelPumpToPeer,
    ::testing::Values(Case{"FullFramesWindowBackEverySecond", {64 * 1024}, 131'072},
                      Case{"LargeWritesWindowBelowAFrame", {200'000, 70'001}, 40'009, false},
                      Case{"SmallAndLargeWritesWindowBackAtOnce", {1, 100, 4099, 65'537}, 1},
                      Case{"WindowBackInSmallSteps", {64 * 1024, 3}, 100}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantor::port_forward
