// test-label: client
// A relay's local socket operations that finish at once when they can: whatever mix of writes
// the socket takes at once, partial writes finished by waiting and reads of bytes already
// there, every byte arrives once and in order, and the end of the stream shows as eof; a
// blocking socket gives the same.
#include "src/port_forward/socket_now.h"

#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace vantor::port_forward {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class SocketNowTransfer : public ::testing::TestWithParam<bool> {};

TEST_P(SocketNowTransfer, EveryByteArrivesInOrderThenTheEnd) {
  const bool non_blocking = GetParam();
  testing::run_task([](bool non_blocking) -> zqh_common::Task<void> {
    using namespace asio::experimental::awaitable_operators;
    auto [sender, receiver] = co_await testing::socket_pair();
    // A small send buffer: most writes are taken in part, and the rest waits for the reader.
    sender.set_option(asio::socket_base::send_buffer_size(32 * 1024));
    sender.non_blocking(non_blocking);
    receiver.non_blocking(non_blocking);

    constexpr size_t kChunk = 256 * 1024;
    constexpr size_t kChunks = 24;
    std::vector<uint8_t> sent(kChunk * kChunks);
    std::iota(sent.begin(), sent.end(), uint8_t{0});
    for (size_t i = 0; i < sent.size(); i += 4099) sent[i] ^= static_cast<uint8_t>(i >> 12);

    boost::system::error_code write_error;
    auto write_all = [&]() -> zqh_common::Task<void> {
      SocketNow out(sender);
      for (size_t at = 0; at < sent.size() && !write_error; at += kChunk) {
        co_await out.write(asio::buffer(sent.data() + at, kChunk), write_error);
      }
      sender.shutdown(tcp::socket::shutdown_send);
    };
    std::vector<uint8_t> got;
    boost::system::error_code read_end;
    auto read_all = [&]() -> zqh_common::Task<void> {
      SocketNow in(receiver);
      std::vector<uint8_t> buf(3000);  // smaller than a write: several reads find bytes waiting
      for (;;) {
        const size_t n = co_await in.read_some(asio::buffer(buf), read_end);
        if (read_end) co_return;
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      }
    };
    co_await (write_all() && read_all());
    EXPECT_FALSE(write_error) << write_error.message();
    EXPECT_EQ(read_end, asio::error::eof);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the bytes arrived changed or out of order";
  }(non_blocking));
}

INSTANTIATE_TEST_SUITE_P(NonBlockingAndBlocking, SocketNowTransfer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "NonBlocking" : "Blocking"; });

// A write to a peer that has gone fails instead of reporting the bytes written.
TEST(SocketNow, AWriteToAClosedPeerFails) {
  testing::run_task([]() -> zqh_common::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket sender(ex);
    co_await sender.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    {
      auto receiver = co_await acceptor.async_accept(asio::use_awaitable);
      receiver.set_option(asio::socket_base::linger(true, 0));  // a reset, not an end
    }
    sender.non_blocking(true);
    SocketNow out(sender);
    const std::vector<uint8_t> chunk(64 * 1024, 1);
    boost::system::error_code ec;
    for (int i = 0; i < 64 && !ec; ++i) co_await out.write(asio::buffer(chunk), ec);
    EXPECT_TRUE(ec);
  }());
}

}  // namespace
}  // namespace vantor::port_forward
