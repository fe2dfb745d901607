// test-label: kcp
#include "libs/kcp_sys/src/endpoint.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <random>

#include "libs/kcp_sys/src/stream.h"
#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/lossy_link.h"

namespace kcp_sys {
namespace {

namespace F = KcpPacketHeaderFlags;
using namespace std::chrono_literals;

TEST(KcpConnectionStateMachine, Transitions) {
  using S = KcpFsm;
  struct Case {
    S from;
    uint8_t flags;
    S to;
    std::optional<uint8_t> answer;
  };
  const std::optional<uint8_t> none;
  const std::vector<Case> cases = {
      {S::Closed, F::FIN, S::Closed, F::RST},
      {S::Closed, F::FIN | F::RST, S::Closed, none},
      {S::Closed, F::SYN, S::Closed, none},
      {S::Listen, F::SYN, S::SynReceived, F::SYN | F::ACK},
      {S::Listen, F::SYN | F::PING, S::SynReceived, F::SYN | F::ACK},  // PING/PONG bits are ignored
      {S::Listen, F::SYN | F::ACK, S::Listen, none},
      {S::SynReceived, F::ACK | F::DATA, S::Established, none},
      {S::SynReceived, F::SYN, S::SynReceived, F::SYN | F::ACK},
      {S::SynReceived, F::RST | F::FIN, S::Closed, none},
      {S::SynReceived, F::FIN, S::Closed, F::RST},
      {S::SynReceived, F::ACK, S::SynReceived, none},
      {S::SynSent, F::SYN | F::ACK, S::Established, F::ACK | F::DATA},
      {S::SynSent, F::RST, S::Closed, none},
      {S::SynSent, F::FIN, S::Closed, F::RST},
      {S::SynSent, F::SYN, S::SynSent, none},
      {S::Established, F::SYN | F::ACK, S::Established, F::ACK | F::DATA},
      {S::Established, F::ACK | F::DATA, S::Established, none},
      {S::Established, F::RST | F::ACK, S::Closed, none},
      {S::Established, F::FIN, S::PeerClosed, none},
      {S::Established, F::SYN, S::Established, none},
      {S::LocalClosed, F::FIN | F::ACK, S::Closed, none},
      {S::LocalClosed, F::RST, S::Closed, none},
      {S::LocalClosed, F::ACK | F::DATA, S::LocalClosed, none},
      {S::PeerClosed, F::RST, S::Closed, none},
      {S::PeerClosed, F::FIN, S::PeerClosed, none},
  };
  asio::io_context io;
  for (const Case& c : cases) {
    KcpConnectionState state(io.get_executor(), c.from, {});
    auto answer = state.handle_packet(c.flags);
    EXPECT_EQ(state.fsm, c.to) << to_string(c.from) << " + flags " << int(c.flags);
    EXPECT_EQ(answer, c.answer) << to_string(c.from) << " + flags " << int(c.flags);
  }
}

// Runs queued handlers until nothing is ready.
void settle(asio::io_context& io) {
  for (int quiet = 0; quiet < 3;) quiet = io.poll() == 0 ? quiet + 1 : 0;
}

template <class T>
struct Outcome {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::string error;
  bool done = false;
};

template <class T>
std::shared_ptr<Outcome<T>> start(asio::io_context& io, Task<Result<T>> task) {
  auto outcome = std::make_shared<Outcome<T>>();
  asio::co_spawn(io, std::move(task), [outcome](std::exception_ptr e, Result<T> result) {
    outcome->done = true;
    if (e) {
      outcome->error = "exception";
    } else if (result) {
      if constexpr (std::is_void_v<T>) outcome->value = true;
      else outcome->value = std::move(*result);
    } else {
      outcome->error = result.error().message;
    }
  });
  return outcome;
}

// One endpoint whose datagrams the test writes and reads by hand, on a frozen clock.
class Endpoint : public testing::Test {
 protected:
  void SetUp() override {
    ep = std::make_unique<KcpEndpoint>(io.get_executor());
    in = ep->input_sender();
    out = ep->take_output_receiver();
  }
  // Stopped tasks end while the context still runs.
  void TearDown() override {
    ep.reset();
    settle(io);
  }
  void run() {
    ep->run();
    settle(io);
  }
  void feed(const ConnId& id, uint8_t flags, std::string payload = {}) {
    KcpPacket p = KcpPacket::from_payload(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    p.set_conn_id(id);
    p.set_flag(flags);
    ASSERT_EQ(in->try_send(p), TrySend::Ok);
    settle(io);
  }
  // The peer opens `id` (its SYN carrying `syn_payload`) and this side accepts it: whether the
  // accept gave that connection.
  bool open_from_peer(const ConnId& id, std::string syn_payload = {}) {
    feed(id, F::SYN, std::move(syn_payload));
    feed(id, F::ACK | F::DATA);
    auto accepted = start(io, ep->accept());
    settle(io);
    return accepted->value == id;
  }
  std::vector<KcpPacket> sent() {
    std::vector<KcpPacket> all;
    KcpPacket p;
    while (out->try_receive(p) == PacketQueue::Poll::Item) all.push_back(p);
    return all;
  }
  void advance(Duration by, Duration step = 1ms) {
    for (Duration done{}; done < by; done += step) {
      clock.advance(step);
      settle(io);
    }
  }
  KcpFsm state(const ConnId& id) {
    return ep->shared()->states.with(id, [](KcpConnectionState* s) { return s ? s->fsm : KcpFsm::Listen; });
  }

  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
  asio::io_context io;
  std::unique_ptr<KcpEndpoint> ep;
  std::shared_ptr<PacketQueue> in, out;
};

TEST_F(Endpoint, FirstPacketsAndPings) {
  run();
  // An empty datagram: all-zero header, no state, not SYN -> RST with an otherwise zero header.
  ASSERT_EQ(in->try_send(KcpPacket::from_datagram({})), TrySend::Ok);
  settle(io);
  auto answers = sent();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].bytes(), std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, F::RST, 0}));

  // An RST without state is not answered.
  feed({5, 0, 0}, F::RST);
  EXPECT_TRUE(sent().empty());

  // A PING without state comes back as RST with its payload; a live one gets PING|PONG.
  feed({6, 1, 2}, F::PING, "probe");
  answers = sent();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].flag(), F::RST);
  EXPECT_EQ((answers[0].conn_id()), (ConnId{6, 1, 2}));
  EXPECT_EQ(std::string(answers[0].payload().begin(), answers[0].payload().end()), "probe");

  const ConnId id{7, 0, 0};
  feed(id, F::SYN, "hello");
  answers = sent();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].flag(), F::SYN | F::ACK);
  EXPECT_EQ(ep->connect_data(id), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  feed(id, F::PING, "xy");
  answers = sent();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].flag(), F::PING | F::PONG);
  EXPECT_EQ(answers[0].payload().size(), 2u);

  // A PONG only refreshes the silence timer.
  advance(5s, 100ms);
  sent();  // keep-alive resends of SYN|ACK
  EXPECT_EQ(ep->time_since_last_packet(id), Duration(5s));
  feed(id, F::PING | F::PONG);
  EXPECT_EQ(ep->time_since_last_packet(id), Duration(0));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(state(id), KcpFsm::SynReceived);

  // A second SYN gets another SYN|ACK; once established a pure SYN is ignored.
  feed(id, F::SYN);
  ASSERT_EQ(sent().size(), 1u);
  feed(id, F::ACK | F::DATA, "early data");  // dropped: the connection is not started yet
  EXPECT_EQ(state(id), KcpFsm::Established);
  feed(id, F::SYN);
  EXPECT_TRUE(sent().empty());

  // RST closes; a FIN for the closed record gets RST, unless RST is set too.
  feed(id, F::RST);
  EXPECT_EQ(state(id), KcpFsm::Closed);
  feed(id, F::FIN);
  answers = sent();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].flag(), F::RST);
  feed(id, F::FIN | F::RST);
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(ep->time_since_last_packet({99, 0, 0}));
}

TEST_F(Endpoint, BacklogOverflowResetsTheNextConnection) {
  run();
  for (uint32_t conv = 1; conv <= 65; ++conv) {
    feed({conv, 0, 0}, F::SYN);
    feed({conv, 0, 0}, F::ACK | F::DATA);
  }
  auto answers = sent();
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back().flag(), F::RST);
  EXPECT_EQ(answers.back().conn_id().conv, 65u);
  EXPECT_FALSE(ep->time_since_last_packet({65, 0, 0}));
  EXPECT_EQ(state({64, 0, 0}), KcpFsm::Established);
}

TEST_F(Endpoint, ReaperRemovesSilentAndClosedRecords) {
  run();  // first pass now (t0), then every 10 s
  feed({1, 0, 0}, F::SYN);  // silent from t0
  feed({3, 0, 0}, F::SYN);
  feed({3, 0, 0}, F::RST);  // closed: removed at the next pass
  advance(9s, 100ms);
  feed({2, 0, 0}, F::SYN);  // silent from t0 + 9 s
  advance(1s, 100ms);       // pass at t0 + 10 s
  EXPECT_EQ(state({3, 0, 0}), KcpFsm::Listen);
  advance(50s, 100ms);  // pass at t0 + 60 s: {1} silent exactly 60 s stays
  EXPECT_TRUE(ep->time_since_last_packet({1, 0, 0}));
  advance(10s, 100ms);  // pass at t0 + 70 s: {1} silent 70 s, {2} silent 61 s
  EXPECT_FALSE(ep->time_since_last_packet({1, 0, 0}));
  EXPECT_FALSE(ep->time_since_last_packet({2, 0, 0}));
}

TEST_F(Endpoint, KeepAliveAlternatesEvenAndOddConvs) {
  for (uint32_t conv : {10u, 11u})
    ep->shared()->states.insert({conv, 0, 0}, KcpConnectionState(ep->executor(), KcpFsm::Established, {}));
  ep->shared()->states.insert({20, 0, 0}, KcpConnectionState(ep->executor(), KcpFsm::LocalClosed, {}));
  ep->shared()->states.insert({31, 0, 0}, KcpConnectionState(ep->executor(), KcpFsm::SynReceived, {}));
  run();
  auto first = sent();
  std::vector<std::pair<uint32_t, uint8_t>> got;
  for (auto& p : first) got.emplace_back(p.conn_id().conv, p.flag());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint8_t>>{{10, F::PING}, {20, F::FIN}, {31, F::SYN | F::ACK}}));
  advance(1s);
  got.clear();
  for (auto& p : sent()) got.emplace_back(p.conn_id().conv, p.flag());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint8_t>>{{11, F::PING}, {31, F::SYN | F::ACK}}));
  advance(20s, 100ms);  // SYN|ACK is resent at most 10 times in all
  size_t syn_acks = 0;
  for (auto& p : sent()) syn_acks += p.flag() == (F::SYN | F::ACK);
  EXPECT_EQ(syn_acks, 8u);
}

TEST_F(Endpoint, ConnectResendsSynThenTimesOut) {
  run();
  auto begin = clock.now();
  auto result = start(io, ep->connect(5s, 0, 0, {}));
  std::vector<double> syn_at;
  while (!result->done && clock.now() - begin < 6s) {
    settle(io);
    for (auto& p : sent()) {
      EXPECT_EQ(p.flag(), F::SYN);
      syn_at.push_back(std::chrono::duration<double, std::milli>(clock.now() - begin).count());
    }
    clock.advance(250us);
  }
  ASSERT_TRUE(result->done);
  EXPECT_EQ(result->error, "Connect timeout");
  const std::vector<double> expected = {0, 250, 625, 1187.5, 2031.25, 3031.25, 4031.25};
  ASSERT_EQ(syn_at.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(syn_at[i], expected[i], 0.5) << "SYN " << i;
  EXPECT_EQ(ep->shared()->states.size(), 0u);
}

TEST_F(Endpoint, ConnectFailsAtOnceOnReset) {
  run();
  auto result = start(io, ep->connect(5s, 0, 0, {}));
  settle(io);
  auto syn = sent();
  ASSERT_EQ(syn.size(), 1u);
  feed(syn[0].conn_id(), F::RST);
  ASSERT_TRUE(result->done);
  EXPECT_EQ(result->error, "connect failed");
  EXPECT_EQ(ep->shared()->states.size(), 0u);
}

// The peer's SYN|ACK lands, on the input loop's thread, in the same turn as connect's resend
// timer fires (the timer's wake-up queued first): connect must still see the handshake done
// and return now, not keep resending until its deadline.
TEST_F(Endpoint, ConnectSeesAnAnswerThatCoincidesWithAResend) {
  run();
  auto result = start(io, ep->connect(5s, 0, 0, {}));
  settle(io);
  auto syn = sent();
  ASSERT_EQ(syn.size(), 1u);
  const ConnId id = syn[0].conn_id();
  clock.advance(250ms);
  ep->shared()->states.with(id, [](KcpConnectionState* s) { return s->handle_packet(F::SYN | F::ACK); });
  advance(10ms);
  ASSERT_TRUE(result->done);
  EXPECT_EQ(result->value, id) << result->error;
}

// A connection that reached Established but cannot be started (its settings are refused) is
// not left behind as a live record: the peer's pings would keep it from ever being reaped,
// and the peer would keep sending into nothing. The record goes and the peer gets a reset.
TEST_F(Endpoint, AConnectionThatCannotStartIsResetOnBothWays) {
  run();
  ep->set_kcp_config_factory([](uint32_t conv) {
    KcpConfig c = KcpConfig::defaults(conv);
    c.mtu = 20;  // below what the core takes
    return c;
  });
  struct Case {
    const char* what;
    std::function<std::optional<ConnId>()> open;  // the id, once the start has failed
  };
  const Case cases[] = {
      {"accepted",
       [this]() -> std::optional<ConnId> {
         const ConnId id{60, 0, 0};
         feed(id, F::SYN);
         feed(id, F::ACK | F::DATA);
         sent();
         auto accepted = start(io, ep->accept());
         settle(io);
         EXPECT_TRUE(accepted->done);
         EXPECT_EQ(accepted->error, "setmtu failed, return: -1");
         return id;
       }},
      {"connected",
       [this]() -> std::optional<ConnId> {
         auto connected = start(io, ep->connect(5s, 0, 0, {}));
         settle(io);
         auto syn = sent();
         if (syn.size() != 1u) return std::nullopt;
         feed(syn[0].conn_id(), F::SYN | F::ACK);
         EXPECT_TRUE(connected->done);
         EXPECT_EQ(connected->error, "setmtu failed, return: -1");
         return syn[0].conn_id();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto id = c.open();
    ASSERT_TRUE(id);
    EXPECT_EQ(state(*id), KcpFsm::Listen) << "the record of the failed start stays";
    EXPECT_FALSE(ep->shared()->connections.get(*id));
    bool reset = false;
    for (auto& p : sent()) reset = reset || (p.conn_id() == *id && p.has(F::RST));
    EXPECT_TRUE(reset) << "the peer is not told";
    // The peer's next ping is answered with a reset, not a pong.
    feed(*id, F::PING);
    auto answers = sent();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].flag(), F::RST);
  }
}

// Everything up to the end of the peer's data ("stream closed").
Task<Result<std::string>> read_all(KcpConnStream& s) {
  std::string all;
  std::vector<uint8_t> buf(10000);
  for (;;) {
    Result<size_t> n = co_await s.read_some(buf);
    if (!n) {
      if (n.error() != stream_closed_error()) co_return n.error();
      co_return all;
    }
    all.append(buf.begin(), buf.begin() + *n);
  }
}

// An incoming connection taken through the handshake by hand, accepted and started.
class Connection : public Endpoint {
 protected:
  void SetUp() override {
    Endpoint::SetUp();
    run();
    ASSERT_TRUE(open_from_peer(id, "hi"));
    sent();
    stream = KcpConnStream::make(*ep, id);
    ASSERT_TRUE(stream);
    core = (*ep->shared()->connections.get(id))->core();
  }
  void TearDown() override {
    stream.reset();
    core.reset();
    Endpoint::TearDown();
  }
  void deliver(const std::string& bytes) {
    ASSERT_EQ(core->recv_channel->try_send(std::vector<uint8_t>(bytes.begin(), bytes.end())), TrySend::Ok);
  }
  std::string read(size_t capacity) {
    std::vector<uint8_t> buf(capacity);
    auto n = start(io, stream->read_some(buf));
    settle(io);
    if (!n->value) return "error: " + n->error;
    return std::string(buf.begin(), buf.begin() + static_cast<long>(*n->value));
  }

  const ConnId id{40, 0, 0};
  std::unique_ptr<KcpConnStream> stream;
  std::shared_ptr<ConnectionCore> core;
};

TEST_F(Connection, ReadsServeLeftoversAndGatherBuffers) {
  EXPECT_EQ(stream->connect_data(), std::vector<uint8_t>({'h', 'i'}));
  deliver(std::string(10, 'a') + std::string(10, 'b') + "ccccc");
  EXPECT_EQ(read(10), std::string(10, 'a'));
  EXPECT_EQ(read(10), std::string(10, 'b'));  // from the leftover alone
  EXPECT_EQ(read(10), "ccccc");               // the leftover, then one look at the empty channel
  deliver("one ");
  deliver("two ");
  deliver("three");
  EXPECT_EQ(read(100), "one two three");

  // The peer finished: what is left is read first, then "stream closed".
  deliver("tail");
  (*ep->shared()->connections.get(id))->mark_peer_closed();
  settle(io);
  EXPECT_EQ(read(100), "tail");
  EXPECT_EQ(read(100), "error: stream closed");
}

TEST_F(Connection, FinWaitsUntilEverythingSentIsAcknowledged) {
  auto written = start(io, stream->write_all(std::span(reinterpret_cast<const uint8_t*>("hello"), 5)));
  settle(io);
  ASSERT_TRUE(written->value) << written->error;
  auto shut = start(io, stream->shutdown());
  settle(io);
  auto no_fin = [&] {
    for (auto& p : sent())
      if (p.has(F::FIN)) return false;
    return true;
  };
  advance(3s, 10ms);  // the segment is resent, but it is never acknowledged
  EXPECT_TRUE(no_fin());
  EXPECT_EQ(state(id), KcpFsm::Established);
  auto written_late = start(io, stream->write_all(std::span(reinterpret_cast<const uint8_t*>("x"), 1)));
  settle(io);
  EXPECT_EQ(written_late->error, "stream closed");

  // The peer acknowledges everything (una = 1): the FIN goes out and the state moves on.
  std::vector<uint8_t> ack(24, 0);
  ack[0] = static_cast<uint8_t>(id.conv);
  ack[4] = CMD_ACK;
  ack[6] = 128;
  ack[16] = 1;  // una
  KcpPacket packet = KcpPacket::from_payload(ack);
  packet.set_conn_id(id);
  packet.set_flag(F::ACK | F::DATA);
  in->try_send(packet);
  advance(50ms);
  bool fin = false;
  for (auto& p : sent()) fin |= p.flag() == F::FIN;
  EXPECT_TRUE(fin);
  EXPECT_EQ(state(id), KcpFsm::LocalClosed);
  // The peer's FIN completes the close and drops the connection.
  feed(id, F::FIN);
  EXPECT_EQ(state(id), KcpFsm::Closed);
  EXPECT_FALSE(ep->shared()->connections.get(id));
}

// The peer's data segments, one per packet: sequence numbers from `first`, each payload "<sn>;".
void feed_segments(PacketQueue& in, const ConnId& id, uint32_t first, uint32_t count) {
  for (uint32_t sn = first; sn < first + count; ++sn) {
    std::string text = std::to_string(sn) + ";";
    std::vector<uint8_t> seg(24, 0);
    seg[0] = static_cast<uint8_t>(id.conv);
    seg[4] = CMD_PUSH;
    seg[7] = 4;  // window 1024
    for (int i = 0; i < 4; ++i) seg[12 + i] = static_cast<uint8_t>(sn >> (8 * i));
    seg[20] = static_cast<uint8_t>(text.size());
    seg.insert(seg.end(), text.begin(), text.end());
    KcpPacket packet = KcpPacket::from_payload(seg);
    packet.set_conn_id(id);
    packet.set_flag(F::ACK | F::DATA);
    ASSERT_EQ(in.try_send(packet), TrySend::Ok);
  }
}

// The peer's data arrives while the reader is behind (more than the receive channel holds), then
// the peer finishes and the connection record goes. Whatever the core accepted still reaches the
// reader, in order, before the end.
TEST_F(Connection, DataHeldInTheCoreOutlivesTheCloseThatDropsTheConnection) {
  const uint32_t segments = 300;  // well past the 128 buffers of the receive channel
  std::string expected;
  for (uint32_t sn = 0; sn < segments; ++sn) expected += std::to_string(sn) + ";";
  struct Case {
    const char* name;
    bool local_close_first;  // we shut down first (LocalClosed), else the peer's FIN comes first
  };
  for (const Case& c : {Case{"peer data after our shutdown", true}, Case{"our shutdown after peer FIN", false}}) {
    SCOPED_TRACE(c.name);
    const ConnId cid{c.local_close_first ? 60u : 61u, 0, 0};
    ASSERT_TRUE(open_from_peer(cid));
    auto s = KcpConnStream::make(*ep, cid);
    ASSERT_TRUE(s);
    if (c.local_close_first) {
      start(io, s->shutdown());
      advance(20ms);
      ASSERT_EQ(state(cid), KcpFsm::LocalClosed);
      feed_segments(*in, cid, 0, segments);
      advance(20ms);
      feed(cid, F::FIN);  // LocalClosed -> Closed: the record is removed
    } else {
      feed_segments(*in, cid, 0, segments);
      advance(20ms);
      feed(cid, F::FIN);  // Established -> PeerClosed
      start(io, s->shutdown());
      advance(20ms);  // the close watcher: PeerClosed -> Closed, the record is removed
    }
    ASSERT_EQ(state(cid), KcpFsm::Closed);
    EXPECT_FALSE(ep->shared()->connections.get(cid));
    auto all = start(io, read_all(*s));
    advance(50ms);
    ASSERT_TRUE(all->done);
    ASSERT_TRUE(all->value) << all->error;
    EXPECT_EQ(all->value->size(), expected.size());
    EXPECT_TRUE(*all->value == expected);
  }
}

TEST_F(Connection, SendTaskChunksByWindowAndBoundsTheCoreQueue) {
  const std::vector<uint8_t> big(100'000, 'z');
  auto pending = [](const std::shared_ptr<ConnectionCore>& c) {
    std::lock_guard lock(c->control_lock);
    return ikcp_pending_count(c->control->kcp());
  };
  // Windows of 1024: one chunk, all 86 segments handed over at once.
  auto w1 = start(io, stream->write_all(big));
  settle(io);
  ASSERT_TRUE(w1->value);
  EXPECT_EQ(pending(core), 86);

  // Windows of 8: chunks of 8 x 1176 bytes, and no more once 16 segments wait.
  ep->set_kcp_config_factory([](uint32_t conv) {
    KcpConfig c = KcpConfig::defaults(conv);
    c.send_window = 8;
    c.recv_window = 8;
    return c;
  });
  const ConnId small{42, 0, 0};
  ASSERT_TRUE(open_from_peer(small));
  auto small_stream = KcpConnStream::make(*ep, small);
  auto small_core = (*ep->shared()->connections.get(small))->core();
  auto w2 = start(io, small_stream->write_all(big));
  settle(io);
  EXPECT_EQ(pending(small_core), 24);  // three chunks of 8: the third pushed it past 16
  EXPECT_EQ(small_core->control->kcp()->recv_window, 128u);
}

TEST_F(Endpoint, StreamOfAConnectionWithoutStateClosesItsChannels) {
  run();
  const ConnId id{41, 0, 0};
  ASSERT_TRUE(open_from_peer(id));
  auto core = (*ep->shared()->connections.get(id))->core();
  ep->shared()->states.remove(id);
  EXPECT_FALSE(KcpConnStream::make(*ep, id));
  EXPECT_TRUE(core->send_channel->closed());
  settle(io);
  for (auto& p : sent()) EXPECT_FALSE(p.has(F::FIN)) << "no state, so no FIN";
}

// A context destroyed while connections still have tasks waiting (say at process exit) must
// not crash on the wake-ups that the dropped connections would send.
TEST(KcpEndpointShutdown, ContextDestroyedWithLiveConnections) {
  auto io = std::make_unique<asio::io_context>();
  auto ep = std::make_unique<KcpEndpoint>(io->get_executor());
  ep->run();
  auto in = ep->input_sender();
  for (uint8_t flags : {F::SYN, uint8_t(F::ACK | F::DATA)}) {
    KcpPacket p;
    p.set_conn_id({50, 0, 0});
    p.set_flag(flags);
    in->try_send(p);
  }
  auto accepted = start(*io, ep->accept());
  settle(*io);
  ASSERT_TRUE(accepted->value);
  auto stream = KcpConnStream::make(*ep, *accepted->value);
  ASSERT_TRUE(stream);
  auto written = start(*io, stream->write_all(std::span(reinterpret_cast<const uint8_t*>("pending"), 7)));
  settle(*io);
  stream.reset();
  in.reset();
  ep.reset();
  io.reset();  // the tasks are destroyed without ever running again
}

TEST(KcpControlSettings, AbsentMtuAndShortInterval) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock(clock);
  KcpConfig config;
  config.conv = 5;
  config.interval = 5;
  auto control = KcpControl::make(config);
  ASSERT_TRUE(control);
  EXPECT_EQ((*control)->kcp()->mtu, 1200u);
  EXPECT_EQ((*control)->kcp()->interval, 5u);  // below the core's own lower bound of 10
  EXPECT_EQ((*control)->kcp()->stream_mode, 1);
  config.mtu = 20;
  auto refused = KcpControl::make(config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "setmtu failed, return: -1");
}

// Two endpoints joined by a simulated lossy link, on a frozen clock.
struct LinkedEndpoints {
  explicit LinkedEndpoints(vantor::testkit::LossyLinkConfig link)
      : a_to_b(link), b_to_a([&] { link.seed += 77; return link; }()) {
    a = std::make_unique<KcpEndpoint>(io.get_executor());
    b = std::make_unique<KcpEndpoint>(io.get_executor());
    a->run();
    b->run();
    a_out = a->take_output_receiver();
    b_out = b->take_output_receiver();
  }
  ~LinkedEndpoints() {
    a.reset();
    b.reset();
    settle(io);
  }
  void step(Duration by = 1ms) {
    clock.advance(by);
    now += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(by).count());
    KcpPacket p;
    while (a_out->try_receive(p) == PacketQueue::Poll::Item) a_to_b.send(p.bytes().data(), p.bytes().size(), now);
    while (b_out->try_receive(p) == PacketQueue::Poll::Item) b_to_a.send(p.bytes().data(), p.bytes().size(), now);
    for (auto& d : a_to_b.take_due(now)) b->input_sender()->try_send(KcpPacket::from_datagram(d));
    for (auto& d : b_to_a.take_due(now)) a->input_sender()->try_send(KcpPacket::from_datagram(d));
    settle(io);
  }
  template <class T>
  void until(const std::shared_ptr<Outcome<T>>& o, Duration limit = 120s) {
    auto end = clock.now() + limit;
    while (!o->done && clock.now() < end) step();
  }

  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
  asio::io_context io;
  vantor::testkit::LossyLink a_to_b, b_to_a;
  uint64_t now = 0;
  std::unique_ptr<KcpEndpoint> a, b;
  std::shared_ptr<PacketQueue> a_out, b_out;
};

Task<Result<void>> write_all_then_shutdown(KcpConnStream& s, std::string data, size_t chunk) {
  for (size_t off = 0; off < data.size(); off += chunk) {
    auto slice = std::span(reinterpret_cast<const uint8_t*>(data.data()) + off, std::min(chunk, data.size() - off));
    Result<void> written = co_await s.write_all(slice);
    if (!written) co_return written;
  }
  co_return co_await s.shutdown();
}

std::string pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(KcpEndpointLink, HandshakeTransferAndCloseBothWaysOverALossyLink) {
  LinkedEndpoints net({.drop = 0.10, .duplicate = 0.05, .reorder = 0.1, .delay_ms = 30, .seed = 9});
  auto accepted = start(net.io, net.b->accept());
  auto connected = start(net.io, net.a->connect(10s, 0, 0, {}));
  net.until(connected);
  net.until(accepted);
  ASSERT_TRUE(connected->value) << connected->error;
  ASSERT_TRUE(accepted->value) << accepted->error;
  ConnId id = *connected->value;
  EXPECT_EQ(*accepted->value, id);

  auto sa = KcpConnStream::make(*net.a, id);
  auto sb = KcpConnStream::make(*net.b, id);
  ASSERT_TRUE(sa && sb);
  EXPECT_FALSE(KcpConnStream::make(*net.a, id)) << "channels can be taken once";

  const std::string up = pattern(2'000'000, 1), down = pattern(700'000, 2);
  auto b_reads = start(net.io, read_all(*sb));
  auto a_reads = start(net.io, read_all(*sa));
  auto a_writes = start(net.io, write_all_then_shutdown(*sa, up, 100'000));
  auto b_writes = start(net.io, write_all_then_shutdown(*sb, down, 3'000));
  net.until(b_reads, 600s);
  net.until(a_reads, 600s);
  ASSERT_TRUE(b_reads->value) << b_reads->error;
  ASSERT_TRUE(a_reads->value) << a_reads->error;
  EXPECT_TRUE(*b_reads->value == up) << "received " << b_reads->value->size() << " of " << up.size();
  EXPECT_TRUE(*a_reads->value == down) << "received " << a_reads->value->size() << " of " << down.size();

  // Both sides sent FIN; both records end Closed (and leave at the next reaper pass).
  for (int i = 0; i < 5000 && (net.a->shared()->connections.size() + net.b->shared()->connections.size()) > 0; ++i)
    net.step();
  EXPECT_EQ(net.a->shared()->connections.size(), 0u);
  EXPECT_EQ(net.b->shared()->connections.size(), 0u);
  for (auto* ep : {net.a.get(), net.b.get()})
    EXPECT_EQ(ep->shared()->states.with(id, [](KcpConnectionState* s) { return s ? s->fsm : KcpFsm::Listen; }),
              KcpFsm::Closed);
  auto late = start(net.io, sa->write_all(std::span<const uint8_t>()));
  settle(net.io);
  EXPECT_EQ(late->error, "stream closed");
}

}  // namespace
}  // namespace kcp_sys
