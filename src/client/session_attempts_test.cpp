// test-label: client
// Connection attempts of one session against a scripted controlled side on 127.0.0.1: a
// reconnect ends the running connection before its replacement logs in, reconnects racing each
// other start one attempt at a time, a start while a connection runs keeps it, and a closed
// session is not revived.
#include "src/client/clipboard_sync.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <sys/socket.h>

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/scripted_controlled_side.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedControlledSide;

// In order, each login at the controlled side ("login") and each end of a connection there
// ("end"); every connection stays open until the controlling side ends it.
class AttemptLog {
 public:
  void append(const char* what) {
    std::lock_guard lock(mutex_);
    entries_.push_back(what);
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  zqh_common::Task<void> serve(std::shared_ptr<ScriptedControlledSide::Stream> stream) {
    append("login");
    std::vector<zqh::Message> says;
    {
      std::lock_guard lock(mutex_);
      says = std::exchange(next_says_, {});
    }
    for (const auto& m : says) co_await stream->send(m);
    for (;;) {
      auto msg = co_await ScriptedControlledSide::next_message(*stream);
      if (!msg) break;
    }
    append("end");
  }
  // Messages the next connection sends right after its login.
  void next_connection_says(std::vector<zqh::Message> messages) {
    std::lock_guard lock(mutex_);
    next_says_ = std::move(messages);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
  std::vector<zqh::Message> next_says_;
};

class ConnectionAttempts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionConfig config;
    config.peer_id = side.address();
    config.password = "any";
    config.sink = sink;
    session = Session::create(std::move(config));
    sink->accept_insecure(session);
    session->start();
    ASSERT_TRUE(logged_in(1));
  }
  void TearDown() override { session->close(); }

  bool logged_in(size_t n) {
    return sink->wait_for(20s, [&](const HeadlessSink& s) {
      size_t infos = 0;
      for (const auto& e : s.events()) infos += e.name == "peer_info";
      return infos >= n;
    });
  }

  testkit::TempConfigHome home;
  AttemptLog peer;
  ScriptedControlledSide side{ScriptedControlledSide::linux_peer(),
                              [this](std::shared_ptr<ScriptedControlledSide::Stream> s, zqh::LoginRequest) {
                                return peer.serve(std::move(s));
                              }};
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  std::shared_ptr<Session> session;
};

TEST_F(ConnectionAttempts, AReconnectEndsTheRunningConnectionBeforeTheNextLogsIn) {
  EXPECT_EQ(session->round(), 1u);
  ASSERT_TRUE(session->reconnect(true));
  EXPECT_EQ(session->round(), 2u);
  EXPECT_EQ(session->reconnect_count.load(), 1u);
  EXPECT_TRUE(session->read([](const SessionLoginState& s) { return s.force_relay && s.relay_only; }));
  ASSERT_TRUE(logged_in(2));
  EXPECT_EQ(session->connection_state(), ConnectionState::Connected);
  EXPECT_EQ(peer.entries(), (std::vector<std::string>{"login", "end", "login"}));
}

// Reconnects that race each other start their attempts one at a time: each new connection
// logs in only after the one before it ended, and callers that find an attempt still
// connecting start nothing (usually all but the first). An attempt whose stream is up runs and
// may be replaced before its login reaches the peer; the last one logs in.
TEST_F(ConnectionAttempts, RacingReconnectsStartOneAttemptAtATime) {
  std::atomic<int> started{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] { started += session->reconnect(false); });
  }
  for (auto& c : callers) c.join();
  ASSERT_GE(started.load(), 1);
  EXPECT_EQ(session->round(), 1u + started.load());
  EXPECT_EQ(session->reconnect_count.load(), static_cast<uint64_t>(started.load()));
  // A reconnect forgets the peer's information: it is back once the last attempt logged in.
  ASSERT_TRUE(sink->wait_for(20s, [&](const HeadlessSink&) {
    return session->read([](const SessionLoginState& s) { return s.peer_info.has_value(); });
  }));
  std::this_thread::sleep_for(300ms);
  const auto entries = peer.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "login");
  EXPECT_LE(entries.size(), 1u + 2u * started.load());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i], i % 2 == 0 ? "login" : "end") << "entry " << i << " of " << entries.size();
  }
}

// A view that joins after the session's first view went starts it again while its connection
// runs: the running attempt is kept (waiting for its end would wait as long as the session).
TEST_F(ConnectionAttempts, AStartWhileTheConnectionRunsKeepsIt) {
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> done = started->get_future();
  std::thread([session = session, started] {
    session->start();
    started->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the second start waits for the session to end";
  EXPECT_EQ(session->round(), 1u);
  EXPECT_EQ(session->connection_state(), ConnectionState::Connected);
  EXPECT_EQ(peer.entries(), (std::vector<std::string>{"login"}));

  // Once the user closed it, a start connects again.
  session->close();
  session->start();
  ASSERT_TRUE(logged_in(2));
  EXPECT_EQ(session->round(), 2u);
}

// A controlled side announces at each connection only the permissions it withholds: what an
// earlier connection's peer revoked does not hold for the next connection.
TEST_F(ConnectionAttempts, PermissionsRevokedOnOneConnectionAreGrantedAgainOnTheNext) {
  using P = zqh::PermissionInfo;
  auto granted = [&] {
    return std::vector<bool>{session->keyboard_permission.load(), session->clipboard_permission.load(),
                             session->file_permission.load(),
                             session->read([](const SessionLoginState& s) { return s.recording_permission; })};
  };
  {
    std::vector<zqh::Message> revoked;
    for (auto p : {P::Keyboard, P::Clipboard, P::File, P::Recording}) {
      zqh::Message m;
      m.mutable_misc()->mutable_permission_info()->set_permission(p);
      m.mutable_misc()->mutable_permission_info()->set_enabled(false);
      revoked.push_back(std::move(m));
    }
    peer.next_connection_says(std::move(revoked));
  }
  ASSERT_TRUE(session->reconnect(false));
  ASSERT_TRUE(logged_in(2));
  ASSERT_TRUE(testkit::eventually([&] { return granted() == std::vector<bool>(4, false); }, 10s));

  ASSERT_TRUE(session->reconnect(false));
  ASSERT_TRUE(logged_in(3));
  EXPECT_EQ(granted(), std::vector<bool>(4, true));
  EXPECT_TRUE(is_text_clipboard_required(*session));
}

TEST_F(ConnectionAttempts, AClosedSessionIsNotRevived) {
  session->close();
  EXPECT_FALSE(session->reconnect(false));
  EXPECT_EQ(session->round(), 1u);
  EXPECT_EQ(session->reconnect_count.load(), 0u);
  EXPECT_TRUE(sink->wait_for(10s, [&](const HeadlessSink&) { return peer.entries().size() == 2; }));
  EXPECT_EQ(peer.entries(), (std::vector<std::string>{"login", "end"}));
}

// Starts a session for `peer` whose attempt reaches `server`, which takes the connection and
// never says a word. Closing the session then ends within 2 s, and the server sees its
// connection end (after whatever the attempt had sent, a WebSocket upgrade request say).
void expect_a_prompt_close_before_a_silent(boost::asio::ip::tcp::acceptor& server,
                                          const std::string& peer = "123456789") {
  SessionConfig config;
  config.peer_id = peer;
  config.sink = std::make_shared<HeadlessSink>();
  auto session = Session::create(std::move(config));
  session->start();
  boost::asio::ip::tcp::socket silent(server.get_executor());
  server.accept(silent);
  std::this_thread::sleep_for(200ms);  // the attempt now waits for the server

  const auto started = std::chrono::steady_clock::now();
  auto closing = std::async(std::launch::async, [session] { session->close(); });
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready) << "the close waits for the attempt to time out";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the close waited for something the attempt left";
  silent.non_blocking(false);
  struct timeval limit{5, 0};
  setsockopt(silent.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte = 0;
  boost::system::error_code ec;
  while (!ec) silent.read_some(boost::asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, boost::asio::error::eof) << ec.message();
}

// A session closed while it is still connecting ends at once and lets go of the connection: a
// peer that took the connection but never answers held the close (and the user's window) for
// the whole handshake time.
TEST(ConnectingSession, ACloseWhileConnectingEndsTheAttemptAtOnce) {
  testkit::TempConfigHome home;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  expect_a_prompt_close_before_a_silent(acceptor, "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
}

// A session by ID closed while the rendezvous server it dialled has taken the connection and
// stays silent: each kind of wait of the exchange ends with the close, and the server sees its
// connection end. Nothing the attempt started may outlast it and hold the close either.
struct SilentServerCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> options;        // the shared settings
  std::vector<std::pair<const char*, const char*>> local_options;  // this user's settings
  std::vector<std::pair<const char*, const char*>> builtin;
  uint16_t listen_offset;  // the silent listener's port less the server's configured port
};

void PrintTo(const SilentServerCase& c, std::ostream* os) { *os << c.name; }

class ConnectingById : public ::testing::TestWithParam<SilentServerCase> {};

TEST_P(ConnectingById, ACloseEndsTheExchangeWithASilentServer) {
  namespace cfg = zqh_common::config;
  const auto& c = GetParam();
  testkit::TempConfigHome home;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = acceptor.local_endpoint().port();
  cfg::Config::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(port - c.listen_offset));
  for (const auto& [key, value] : c.options) cfg::Config::set_option(key, value);
  for (const auto& [key, value] : c.local_options) cfg::LocalConfig::set_option(key, value);
  for (const auto& [key, value] : c.builtin) cfg::BUILTIN_SETTINGS.set(key, value);
  struct ClearBuiltin {
    ~ClearBuiltin() { cfg::BUILTIN_SETTINGS.clear(); }
  } clear_builtin;

  expect_a_prompt_close_before_a_silent(acceptor);
}

const SilentServerCase kSilentServers[] = {
    {"PunchRequestUnanswered", {}, {}, {}, 0},
    {"WebSocketUpgradeUnanswered", {{"allow-websocket", "Y"}}, {}, {}, 2},
    {"KeyExchangeUnanswered",
     {{"key", "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw="}},
     {{"access_token", "account-token"}},
     {},
     0},
    {"UdpPunchRequestUnanswered", {}, {{"enable-udp-punch", "Y"}}, {}, 0},
    {"WebRtcSignallingUnanswered", {}, {{"enable-webrtc", "Y"}}, {}, 0},
    // The IPv6 leg asks a STUN server (on the built-in rendezvous host) that never answers.
    {"Ipv6AddressLookupUnanswered", {}, {{"enable-ipv6-punch", "Y"}}, {{"rendezvous-host", "0:0:0:0:0:0:0:1"}}, 0},
};
INSTANTIATE_TEST_SUITE_P(Waits, ConnectingById, ::testing::ValuesIn(kSilentServers),
                         [](const auto& info) { return std::string(info.param.name); });

// The peer asks for a relay, and the relay takes the connection and stays silent: the close
// ends the wait for the peer's handshake over the relay and lets go of the relay connection.
TEST(ConnectingViaRelay, ACloseEndsTheWaitForThePeerBehindASilentRelay) {
  namespace cfg = zqh_common::config;
  testkit::TempConfigHome home;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor relay(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  testkit::TestRendezvousServer::Options options;
  options.mode = testkit::TestRendezvousServer::Mode::Rendezvous;
  testkit::TestRendezvousServer rv(options);
  const std::string relay_address = "127.0.0.1:" + std::to_string(relay.local_endpoint().port());
  rv.set_hook([relay_address](const testkit::TestRendezvousServer::Event& e) {
    testkit::TestRendezvousServer::Verdict verdict;
    if (!e.received && e.message.has_punch_hole_response()) {
      zqh::RendezvousMessage answer;
      answer.mutable_relay_response()->set_relay_server(relay_address);
      answer.mutable_relay_response()->set_uuid("relay-uuid-1");
      verdict.replace = answer;
    }
    return verdict;
  });
  cfg::Config::set_option("custom-rendezvous-server", rv.address());

  expect_a_prompt_close_before_a_silent(relay);  // it reads the relay request and never answers
}

// The connect path waits for a close on the request queue; what else is queued meanwhile stays
// there, and still wakes the loop that takes requests once the connection is up.
TEST(RequestQueueClose, WaitingForACloseLeavesTheOtherRequestsToTheLoop) {
  boost::asio::io_context io;
  RequestQueue queue(io.get_executor());
  queue.push(request::RecordScreen{true});
  const bool woken = testing::run_task(io, [&]() -> zqh_common::Task<bool> {
    auto closed = co_await zqh_common::timeout(50, queue.until_close());
    if (closed) co_return false;  // no close was queued
    auto ready = co_await zqh_common::timeout(1'000, queue.wait());
    co_return ready.has_value();
  }());
  EXPECT_TRUE(woken) << "the queued request no longer wakes the loop";
  auto left = queue.try_pop();
  ASSERT_TRUE(left);
  EXPECT_TRUE(std::holds_alternative<request::RecordScreen>(*left));

  queue.push(request::Close{});
  EXPECT_TRUE(testing::run_task(io, [&]() -> zqh_common::Task<bool> {
    co_return (co_await zqh_common::timeout(1'000, queue.until_close())).has_value();
  }()));
}

// Clipboards for a session whose peer takes them slowly (a peer's clipboards passed on to the
// other sessions come as fast as that peer sends them) do not pile up in its request queue: a
// newer clipboard takes the place of one still queued, and the other requests stay as queued.
TEST(RequestQueueClipboard, ANewerClipboardReplacesOneStillQueued) {
  boost::asio::io_context io;
  RequestQueue queue(io.get_executor());
  const auto clipboard = [](const std::string& text, bool multi) {
    zqh::Message msg;
    if (multi) {
      auto* entry = msg.mutable_multi_clipboards()->add_clipboards();
      entry->set_format(zqh::Text);
      entry->set_content(text);
    } else {
      msg.mutable_clipboard()->set_content(text);
    }
    return request::OutgoingMessage{std::move(msg)};
  };
  queue.push(clipboard("first", false));
  queue.push(request::RecordScreen{true});
  const std::string filler(64 << 10, 'x');
  for (int i = 0; i < 1000; ++i) queue.push(clipboard(filler + std::to_string(i), i % 2 == 0));
  zqh::Message chat;
  chat.mutable_misc()->mutable_chat_message()->set_text("after");
  queue.push(request::OutgoingMessage{chat});

  // The texts read without the filler.
  const auto text = [&](const std::string& content) {
    return content.starts_with(filler) ? content.substr(filler.size()) : content;
  };
  std::vector<std::string> left;
  while (auto r = queue.try_pop()) {
    const auto* out = std::get_if<request::OutgoingMessage>(&*r);
    if (!out) {
      left.push_back("record");
    } else if (out->message.has_clipboard()) {
      left.push_back("clipboard " + text(out->message.clipboard().content()));
    } else if (out->message.has_multi_clipboards()) {
      left.push_back("clipboard " + text(out->message.multi_clipboards().clipboards(0).content()));
    } else {
      left.push_back(out->message.misc().chat_message().text());
    }
  }
  ASSERT_LE(left.size(), 3u) << left.size() - 2 << " clipboards were queued";
  EXPECT_EQ(left, (std::vector<std::string>{"clipboard 999", "record", "after"}));
}

}  // namespace
}  // namespace vantor::client
