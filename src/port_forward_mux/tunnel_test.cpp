// test-label: client
// The controlling end of the multiplexed tunnel against a scripted controlled side: 18 s
// without a frame end the tunnel and its channels, and the next local connection opens a new
// one; the 257th channel is refused locally; a refusal text reaches the user at most once
// per 10 s.
#include <gtest/gtest.h>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/listen_port.h"
#include "tests/fixtures/scripted_controlled_side.h"
#include "tests/fixtures/eventually.h"

#include <boost/asio/write.hpp>

#include <mutex>
#include <thread>

namespace vantor::port_forward_mux {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testkit::ScriptedControlledSide;
using zqh_common::Task;

zqh::PeerInfo tunnel_peer() {
  zqh::PeerInfo info;
  info.set_platform("Linux");
  info.set_version("1.5.3");
  info.mutable_features()->set_port_forward_mux(true);
  return info;
}

using vantor::testkit::eventually;

// Whether the peer end of `socket` has closed it (false while it stays open and silent).
bool closed_by_peer(tcp::socket& socket) {
  socket.non_blocking(true);
  char byte;
  boost::system::error_code ec;
  socket.read_some(asio::buffer(&byte, 1), ec);
  return ec && ec != asio::error::would_block;
}

class TunnelEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    if (session) session->close();
    session.reset();
  }

  // A forward through the multiplexed tunnel to `peer`; answers the local port.
  uint16_t start(const ScriptedControlledSide& peer) {
    zqh_common::config::LocalConfig::set_option("enable-port-forward-mux", "Y");
    client::SessionConfig config;
    config.peer_id = peer.address();
    config.password = "scripted";
    config.conn_type = zqh::PORT_FORWARD;
    config.sink = sink;
    session = client::Session::create(std::move(config));
    sink->accept_insecure(session);
    const uint16_t port = vantor::testing::unused_listen_port();
    session->start_port_forward(port, "127.0.0.1", 7);
    return port;
  }

  tcp::socket connect_local(uint16_t port) {
    for (int i = 0; i < 100; ++i) {
      tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
      if (!ec) return s;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the forward never listened on " << port;
    return tcp::socket(io);
  }

  // Time moves only when the test says so; the clock outlives the session, which still
  // sleeps on it while it closes.
  zqh_common::ManualClock& manual_clock() {
    clock.emplace();
    installed.emplace(*clock);
    return *clock;
  }

  size_t boxes_with(const std::string& text) {
    size_t n = 0;
    for (const auto& b : sink->boxes()) n += b.text == text;
    return n;
  }

  testkit::TempConfigHome home;
  std::optional<zqh_common::ManualClock> clock;
  std::optional<zqh_common::ScopedClock> installed;
  asio::io_context io;
  std::shared_ptr<client::HeadlessSink> sink = std::make_shared<client::HeadlessSink>();
  std::shared_ptr<client::Session> session;
};

// The script of a peer that takes channel opens and never answers them.
struct OpenCounter {
  std::atomic<int> opens{0};
  ScriptedControlledSide::Script script() {
    return [this](std::shared_ptr<ScriptedControlledSide::Stream> stream, zqh::LoginRequest) -> Task<void> {
      for (;;) {
        auto msg = co_await ScriptedControlledSide::next_message(*stream);
        if (!msg) co_return;
        if (msg->has_port_forward_channel() && msg->port_forward_channel().has_open()) ++opens;
      }
    };
  }
};

TEST_F(TunnelEnd, EighteenSilentSecondsEndTheTunnelAndTheNextConnectionOpensANewOne) {
  auto& clock = manual_clock();
  OpenCounter counter;
  ScriptedControlledSide peer(tunnel_peer(), counter.script());
  const uint16_t port = start(peer);

  auto first = connect_local(port);
  auto second = connect_local(port);
  ASSERT_TRUE(eventually([&] { return counter.opens == 2; }, 10s));
  EXPECT_EQ(peer.logins(), 1);  // both channels share the tunnel

  clock.advance(17s);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(closed_by_peer(first));
  clock.advance(1s);
  EXPECT_TRUE(eventually([&] { return closed_by_peer(first); }, 5s));
  EXPECT_TRUE(eventually([&] { return closed_by_peer(second); }, 5s));

  auto third = connect_local(port);
  EXPECT_TRUE(eventually([&] { return peer.logins() == 2 && counter.opens == 3; }, 10s));
  EXPECT_FALSE(closed_by_peer(third));
}

TEST_F(TunnelEnd, TheTwoHundredFiftySeventhChannelIsRefusedLocally) {
  OpenCounter counter;
  ScriptedControlledSide peer(tunnel_peer(), counter.script());
  const uint16_t port = start(peer);

  std::vector<tcp::socket> open;
  for (int i = 0; i < 256; ++i) open.push_back(connect_local(port));
  ASSERT_TRUE(eventually([&] { return counter.opens == 256; }, 20s)) << counter.opens;

  auto refused = connect_local(port);
  EXPECT_TRUE(eventually([&] { return closed_by_peer(refused); }, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(counter.opens, 256);  // nothing was sent for it
  EXPECT_EQ(peer.logins(), 1);
  EXPECT_FALSE(closed_by_peer(open.front()));
  EXPECT_FALSE(closed_by_peer(open.back()));
}

TEST_F(TunnelEnd, TheSameRefusalIsShownAtMostOncePerTenSeconds) {
  auto& clock = manual_clock();
  const std::string refusal = "Failed to access remote 127.0.0.1:7. Please make sure it is reachable/open.";
  ScriptedControlledSide peer(tunnel_peer(), [&](std::shared_ptr<ScriptedControlledSide::Stream> stream,
                                                 zqh::LoginRequest) -> Task<void> {
    for (;;) {
      auto msg = co_await ScriptedControlledSide::next_message(*stream);
      if (!msg) co_return;
      if (!msg->has_port_forward_channel() || !msg->port_forward_channel().has_open()) continue;
      zqh::Message answer;
      auto* opened = answer.mutable_port_forward_channel()->mutable_opened();
      opened->set_channel_id(msg->port_forward_channel().open().channel_id());
      opened->set_success(false);
      opened->set_message(refusal);
      co_await stream->send(answer);
    }
  });
  const uint16_t port = start(peer);

  // Refusals at 0 s, 5 s and 16 s: the second comes within 10 s of the first and is not
  // shown, and it restarts the interval; the third comes 11 s after it and is shown.
  const std::chrono::seconds steps[] = {0s, 5s, 11s};
  const size_t shown[] = {1, 1, 2};
  for (size_t i = 0; i < 3; ++i) {
    clock.advance(steps[i]);
    auto socket = connect_local(port);
    ASSERT_TRUE(eventually([&] { return closed_by_peer(socket); }, 10s)) << i;
    EXPECT_TRUE(eventually([&] { return boxes_with(refusal) == shown[i]; }, 2s)) << i;
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(boxes_with(refusal), 2u);
  EXPECT_EQ(peer.logins(), 1);
}

}  // namespace
}  // namespace vantor::port_forward_mux
