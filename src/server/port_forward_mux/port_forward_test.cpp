// test-label: server
// Port forwarding on the controlled side: the relay of a forward login and the multiplexed
// tunnel, both against a local TCP echo server.

#include "libs/zqh_common/src/async/timeout.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/fake_manager.h"
#include "tests/fixtures/loopback.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <sodium.h>

#include <future>
#include <map>

namespace vantor::server {
namespace {

using testing::ControlledSide;
using testing::ServerTestPeer;
using testing::echo_server;
using zqh_common::Task;
namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

// A controlled side (`Side`) with a local TCP echo server as the forward's target.
template <class Side>
class EchoTarget : public Side {
 protected:
  void SetUp() override {
    Side::SetUp();
    echo.emplace(this->io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::co_spawn(this->io, echo_server(*echo), asio::detached);
    cfg::update_temporary_password();
  }
  void TearDown() override {
    asio::post(this->io, [this] { echo->close(); });
    Side::TearDown();
  }
  zqh::LoginRequest forward_login(const ServerTestPeer& peer, bool multiplex, int32_t port = 0) {
    auto lr = peer.login_request(cfg::get_temporary_password());
    auto* pf = lr.mutable_port_forward();
    pf->set_host("127.0.0.1");
    pf->set_port(port ? port : echo->local_endpoint().port());
    pf->set_multiplex(multiplex);
    return lr;
  }
  std::optional<asio::ip::tcp::acceptor> echo;
};
using PortForward = EchoTarget<ControlledSide>;
// The same with a connection manager, whose local user can end a session.
using ManagedPortForward = EchoTarget<testing::ManagerLink>;

// Deterministic content so the digest of what went out can be compared with what came back.
void fill(std::vector<uint8_t>& chunk, uint64_t index) {
  for (size_t i = 0; i < chunk.size(); i += 8) {
    uint64_t v = (index * 0x9E3779B97F4A7C15ull) ^ (i * 0xBF58476D1CE4E5B9ull);
    std::memcpy(chunk.data() + i, &v, std::min<size_t>(8, chunk.size() - i));
  }
}

TEST_F(PortForward, OneGibibyteBothWaysThroughTheSealedRelay) {
  constexpr uint64_t kTotal = uint64_t{1} << 30;
  constexpr size_t kChunk = 64 * 1024;
  auto peer_result = run(ServerTestPeer::connect(endpoint));
  ASSERT_TRUE(peer_result) << peer_result.error().message;
  auto& peer = *peer_result;
  auto response = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
    co_await peer->send_login(forward_login(*peer, false));
    co_return co_await peer->next_login_response();
  }());
  ASSERT_TRUE(response) << response.error().message;
  ASSERT_TRUE(response->has_peer_info()) << response->error();
  EXPECT_FALSE(response->peer_info().features().port_forward_mux());
  peer->stream().set_raw();
  EXPECT_TRUE(peer->stream().is_secured()) << "forwarded bytes stay sealed";

  auto sender = asio::co_spawn(io, [&]() -> Task<std::array<uint8_t, 32>> {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<uint8_t> chunk(kChunk);
    for (uint64_t i = 0; i < kTotal / kChunk; ++i) {
      fill(chunk, i);
      crypto_hash_sha256_update(&state, chunk.data(), chunk.size());
      auto r = co_await peer->stream().send_bytes(chunk);
      if (!r) break;
    }
    std::array<uint8_t, 32> digest;
    crypto_hash_sha256_final(&state, digest.data());
    co_return digest;
  }, asio::use_future);
  auto receiver = asio::co_spawn(io, [&]() -> Task<std::pair<uint64_t, std::array<uint8_t, 32>>> {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    uint64_t received = 0;
    while (received < kTotal) {
      auto frame = co_await peer->stream().next_timeout(20'000);
      if (!frame || !*frame) break;
      crypto_hash_sha256_update(&state, (*frame)->data(), (*frame)->size());
      received += (*frame)->size();
    }
    std::array<uint8_t, 32> digest;
    crypto_hash_sha256_final(&state, digest.data());
    co_return std::make_pair(received, digest);
  }, asio::use_future);
  auto sent_digest = sender.get();
  auto [received, received_digest] = receiver.get();
  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(received_digest, sent_digest);
}

TEST_F(PortForward, UnreachableTargetIsRefusedWithItsAddress) {
  const int32_t dead_port = vantor::testing::refusing_endpoint(asio::ip::address_v4::loopback()).port();
  auto peer = run(ServerTestPeer::connect(endpoint));
  ASSERT_TRUE(peer);
  auto response = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
    co_await (*peer)->send_login(forward_login(**peer, false, dead_port));
    co_return co_await (*peer)->next_login_response();
  }());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error(),
            "Failed to access remote 127.0.0.1:" + std::to_string(dead_port) + ". Please make sure it is reachable/open.");
}

// The connection manager's close, or an error it reports, ends a forward while its bytes are
// being relayed.
TEST_F(ManagedPortForward, TheConnectionManagerEndsARelayingForward) {
  const FromCm requests[] = {CmClose{}, CmError{"manager failed"}};
  for (const auto& request : requests) {
    SCOPED_TRACE(request.index());
    auto peer = run(ServerTestPeer::connect(endpoint));
    ASSERT_TRUE(peer);
    auto response = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
      co_await (*peer)->send_login(forward_login(**peer, false));
      co_return co_await (*peer)->next_login_response();
    }());
    ASSERT_TRUE(response);
    ASSERT_TRUE(response->has_peer_info()) << response->error();
    auto& stream = (*peer)->stream();
    stream.set_raw();
    const std::string ping = "ping";
    auto echoed = run([&]() -> Task<std::string> {
      co_await stream.send_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ping.data()), ping.size()));
      auto frame = co_await stream.next_timeout(10'000);
      if (!frame || !*frame) co_return "";
      co_return std::string(reinterpret_cast<const char*>((*frame)->data()), (*frame)->size());
    }());
    ASSERT_EQ(echoed, ping) << "the forward does not relay";

    manager.send_all(request);
    const bool ended = run([&]() -> Task<bool> {
      for (;;) {
        auto frame = co_await zqh_common::timeout(10'000, stream.next());
        if (!frame) co_return frame.error() != zqh_common::Error::deadline_elapsed();
        if (!*frame) co_return true;
      }
    }());
    EXPECT_TRUE(ended) << "the forward went on after the connection manager's request";
  }
}

// A forward waiting for the local user's approval is shown to them as a forward to its target.
TEST_F(ManagedPortForward, TheLocalUserIsAskedAboutTheForwardsTarget) {
  cfg::Config::set_option("approve-mode", "click");
  const std::string target = "127.0.0.1:" + std::to_string(echo->local_endpoint().port());
  for (const bool multiplex : {false, true}) {
    SCOPED_TRACE(multiplex);
    auto peer = run(ServerTestPeer::connect(endpoint));
    ASSERT_TRUE(peer);
    auto response = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
      co_await (*peer)->send_login(forward_login(**peer, multiplex));
      co_return co_await (*peer)->next_login_response();
    }());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->error(), "No Password Access");
    std::vector<CmLogin> asked;
    for (int i = 0; i < 200 && asked.empty(); ++i) {
      for (const auto& login : manager.notices_of<CmLogin>()) {
        if (!login.authorized) asked.push_back(login);
      }
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].port_forward, target);
    std::lock_guard lock(manager.mutex);
    manager.notices.clear();
  }
}

// The peer's end of a tunnel, just enough to open channels and exchange data.
struct TunnelPeer {
  std::unique_ptr<ServerTestPeer> peer;
  std::map<int32_t, zqh::PortForwardOpened> opened;
  std::map<int32_t, std::string> echoed;

  // True once the login's answer carries the peer info.
  Task<bool> log_in(zqh::LoginRequest request) {
    co_await peer->send_login(request);
    auto response = co_await peer->next_login_response();
    co_return response && response->has_peer_info();
  }
  Task<void> open(int32_t id, int32_t port) {
    zqh::Message m;
    auto* o = m.mutable_port_forward_channel()->mutable_open();
    o->set_channel_id(id);
    o->set_host("127.0.0.1");
    o->set_port(port);
    o->set_window(262'144);
    co_await peer->send(m);
  }
  Task<void> close(int32_t id) {
    zqh::Message m;
    m.mutable_port_forward_channel()->mutable_close()->set_channel_id(id);
    co_await peer->send(m);
  }
  Task<void> data(int32_t id, const std::string& bytes) {
    zqh::Message m;
    auto* d = m.mutable_port_forward_channel()->mutable_data();
    d->set_channel_id(id);
    d->set_data(bytes);
    co_await peer->send(m);
  }
  // Reads frames until `done` holds (false on a deadline or the end of the stream).
  Task<bool> read_until(std::function<bool()> done) {
    while (!done()) {
      auto msg = co_await peer->next(10'000);
      if (!msg || !*msg) co_return false;
      if ((*msg)->has_test_delay()) {
        co_await peer->send(**msg);
        continue;
      }
      if (!(*msg)->has_port_forward_channel()) continue;
      const auto& f = (*msg)->port_forward_channel();
      if (f.has_opened()) opened[f.opened().channel_id()] = f.opened();
      if (f.has_data()) echoed[f.data().channel_id()] += f.data().data();
    }
    co_return true;
  }
};

TEST_F(PortForward, TunnelCarries256ChannelsAndRefusesThe257thAndOtherTargets) {
  const int32_t port = echo->local_endpoint().port();
  auto peer = run(ServerTestPeer::connect(endpoint));
  ASSERT_TRUE(peer);
  TunnelPeer tunnel{std::move(*peer), {}, {}};
  auto response = run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
    co_await tunnel.peer->send_login(forward_login(*tunnel.peer, true));
    co_return co_await tunnel.peer->next_login_response();
  }());
  ASSERT_TRUE(response);
  ASSERT_TRUE(response->has_peer_info()) << response->error();
  EXPECT_TRUE(response->peer_info().features().port_forward_mux());

  bool ok = run([&]() -> Task<bool> {
    co_await tunnel.open(9999, port + 1);
    for (int32_t id = 1; id <= 256; ++id) co_await tunnel.open(id, port);
    co_return co_await tunnel.read_until([&] { return tunnel.opened.size() == 257; });
  }());
  ASSERT_TRUE(ok);
  EXPECT_FALSE(tunnel.opened[9999].success());
  EXPECT_EQ(tunnel.opened[9999].message(), "Port forward target not authorized");
  for (int32_t id = 1; id <= 256; ++id) ASSERT_TRUE(tunnel.opened[id].success()) << id;
  EXPECT_EQ(tunnel.opened[1].window(), 262'144u);

  ok = run([&]() -> Task<bool> {
    co_await tunnel.open(257, port);
    co_return co_await tunnel.read_until([&] { return tunnel.opened.contains(257); });
  }());
  ASSERT_TRUE(ok);
  EXPECT_FALSE(tunnel.opened[257].success());
  EXPECT_EQ(tunnel.opened[257].message(), "Too many port forward channels");

  // Every channel carries its own bytes at the same time.
  ok = run([&]() -> Task<bool> {
    for (int32_t id = 1; id <= 256; ++id) co_await tunnel.data(id, std::string(1000, char('a' + id % 26)) + std::to_string(id));
    co_return co_await tunnel.read_until([&] {
      for (int32_t id = 1; id <= 256; ++id) {
        if (tunnel.echoed[id].size() < 1000 + std::to_string(id).size()) return false;
      }
      return true;
    });
  }());
  ASSERT_TRUE(ok);
  for (int32_t id = 1; id <= 256; ++id) {
    EXPECT_EQ(tunnel.echoed[id], std::string(1000, char('a' + id % 26)) + std::to_string(id));
  }

  // Switching the permission off takes effect at the next open.
  cfg::Config::set_option("enable-tunnel", "N");
  ok = run([&]() -> Task<bool> {
    co_await tunnel.open(5000, port);
    co_return co_await tunnel.read_until([&] { return tunnel.opened.contains(5000); });
  }());
  ASSERT_TRUE(ok);
  EXPECT_EQ(tunnel.opened[5000].message(), "No permission of IP tunneling");
}

// A forward target that records what its first connection sends until it is closed.
struct RecordingTarget {
  explicit RecordingTarget(asio::io_context& io)
      : acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        port(acceptor.local_endpoint().port()),
        received(everything_received(io, acceptor)) {}

  static std::future<std::string> everything_received(asio::io_context& io, asio::ip::tcp::acceptor& target) {
    return asio::co_spawn(io, [&target]() -> Task<std::string> {
      auto socket = co_await target.async_accept(asio::use_awaitable);
      std::string got;
      char buf[4096];
      for (;;) {
        boost::system::error_code ec;
        const size_t n = co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        got.append(buf, n);
      }
      co_return got;
    }, asio::use_future);
  }

  asio::ip::tcp::acceptor acceptor;
  const int32_t port;
  std::future<std::string> received;
};

// Data frames queued right before the peer's close all reach the target, in order, before its
// connection is closed.
TEST_F(PortForward, DataQueuedBeforeAChannelCloseAllReachesTheTarget) {
  RecordingTarget target(io);
  auto peer = run(ServerTestPeer::connect(endpoint));
  ASSERT_TRUE(peer);
  TunnelPeer tunnel{std::move(*peer), {}, {}};
  bool ok = run([&]() -> Task<bool> {
    if (!co_await tunnel.log_in(forward_login(*tunnel.peer, true, target.port))) co_return false;
    co_await tunnel.open(1, target.port);
    co_return co_await tunnel.read_until([&] { return tunnel.opened.contains(1); });
  }());
  ASSERT_TRUE(ok);
  ASSERT_TRUE(tunnel.opened[1].success()) << tunnel.opened[1].message();

  // Hundreds of frames, from one byte to the largest, in one burst inside the window: many
  // wait in the channel's queue together with the close.
  std::string sent;
  run([&]() -> Task<void> {
    std::vector<size_t> sizes{65'536};
    for (int round = 0; round < 100; ++round) sizes.insert(sizes.end(), {1, 63, 64, 1000, 7, 500});
    for (size_t size : sizes) {
      std::string bytes(size, '\0');
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (sent.size() + i) % 26);
      sent += bytes;
      co_await tunnel.data(1, bytes);
    }
    co_await tunnel.close(1);
  }());
  ASSERT_EQ(target.received.wait_for(20s), std::future_status::ready) << "the target's connection was never closed";
  EXPECT_EQ(target.received.get(), sent);
}

// A channel the peer opens, fills and closes before the target's connection is made (a local
// client that writes and leaves at once) still delivers its bytes to the target.
TEST_F(PortForward, DataAndCloseSentBeforeTheChannelOpenedStillReachTheTarget) {
  RecordingTarget target(io);
  auto peer = run(ServerTestPeer::connect(endpoint));
  ASSERT_TRUE(peer);
  TunnelPeer tunnel{std::move(*peer), {}, {}};
  const std::string sent = "GET / HTTP/1.0\r\n\r\n" + std::string(30'000, 'x');
  bool ok = run([&]() -> Task<bool> {
    if (!co_await tunnel.log_in(forward_login(*tunnel.peer, true, target.port))) co_return false;
    co_await tunnel.open(1, target.port);
    co_await tunnel.data(1, sent.substr(0, 18));
    co_await tunnel.data(1, sent.substr(18));
    co_await tunnel.close(1);
    co_return true;
  }());
  ASSERT_TRUE(ok);
  ASSERT_EQ(target.received.wait_for(20s), std::future_status::ready) << "the target's connection was never closed";
  EXPECT_EQ(target.received.get(), sent);
}

}  // namespace
}  // namespace vantor::server
