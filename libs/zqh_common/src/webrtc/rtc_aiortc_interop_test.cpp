// test-label: transport
// Our WebRTC stream against an independent implementation: python3-aiortc as the far peer
// (tests/interop/rtc_peer.py), speaking our endpoint texts, candidate JSON and message framing
// over its standard input and output. Everything gathers on loopback; the relay-only cases run
// through a TURN server (coturn) on loopback.
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"
#include "libs/zqh_common/src/webrtc/session.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/coturn.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace zqh_common::webrtc {
namespace {

using namespace std::chrono_literals;
using vantor::testkit::ChildProcess;

constexpr const char* kPython = "/usr/bin/python3";

// The far peer's lines: its endpoint, its candidates (all at once: it gathers before it
// publishes), then "candidates-end".
struct FarSignalling {
  std::string endpoint;
  std::vector<std::string> candidates;
};

class AiortcPeer {
 public:
  explicit AiortcPeer(std::vector<std::string> args) {
    std::vector<std::string> argv{kPython, RTC_PEER_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<ChildProcess>(argv, ChildProcess::Output::Interactive);
  }

  // Reads until "candidates-end"; throws when the peer stops talking.
  FarSignalling read_signalling() {
    FarSignalling out;
    for (;;) {
      auto line = child_->read_line(20s);
      if (!line) throw std::runtime_error("the aiortc peer sent no candidates-end");
      if (line->starts_with("endpoint ")) out.endpoint = line->substr(9);
      if (line->starts_with("candidate ")) out.candidates.push_back(line->substr(10));
      if (*line == "candidates-end") return out;
    }
  }
  // Waits for a line (e.g. "open", "closed").
  bool wait_for(const std::string& wanted, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto line = child_->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (!line) return false;
      if (*line == wanted) return true;
    }
    return false;
  }
  void send(const std::string& line) { child_->write_line(line); }
  pid_t pid() const { return child_->pid(); }

 private:
  std::unique_ptr<ChildProcess> child_;
};

struct Connected {
  std::optional<RtcChannelStream> stream;
  FarSignalling far;
  std::vector<std::string> ours;  // our candidate texts
};

// Our candidates to the far peer until gathering ends.
Task<std::vector<std::string>> hand_over_candidates(RtcChannelStream& s, AiortcPeer& peer) {
  std::vector<std::string> sent;
  auto receiver = s.take_local_candidates();
  while (auto c = co_await receiver->next()) {
    peer.send("candidate " + *c);
    sent.push_back(*c);
  }
  peer.send("candidates-end");
  co_return sent;
}

Task<void> add_far_candidates(RtcChannelStream& s, const FarSignalling& far) {
  for (const auto& c : far.candidates) {
    auto added = co_await s.add_ice_candidate(c);
    EXPECT_TRUE(added) << c << ": " << (added ? "" : added.error().message);
  }
}

// `we_offer`: our offer goes first; otherwise the aiortc peer offers and we answer.
Task<Connected> connect(AiortcPeer& peer, bool we_offer, bool relay_only) {
  Connected out;
  if (we_offer) {
    auto s = co_await RtcChannelStream::create("", 18'000, relay_only);
    if (!s) throw std::runtime_error(s.error().message);
    out.stream = *s;
    peer.send("endpoint " + s->local_endpoint());
    out.far = peer.read_signalling();
    auto set = co_await s->set_remote_sdp(out.far.endpoint);
    if (!set) throw std::runtime_error(set.error().message);
  } else {
    out.far = peer.read_signalling();
    auto s = co_await RtcChannelStream::create(out.far.endpoint, 18'000, relay_only);
    if (!s) throw std::runtime_error(s.error().message);
    out.stream = *s;
    peer.send("endpoint " + s->local_endpoint());
  }
  co_await add_far_candidates(*out.stream, out.far);
  out.ours = co_await hand_over_candidates(*out.stream, peer);
  auto open = co_await out.stream->wait_connected(15'000);
  if (!open) throw std::runtime_error(open.error().message);
  out.stream->set_max_message_size(32u << 20);
  co_return out;
}

Bytes message_for(size_t i, size_t size) {
  Bytes b(size);
  for (size_t k = 0; k < size; ++k) b[k] = static_cast<uint8_t>(i * 131 + k * 7 + (k >> 8));
  return b;
}

// Message sizes across the fragment edges.
size_t size_of(size_t i) {
  static const size_t edges[] = {0, 1, 59'999, 60'000, 60'001, 65'536, 120'000, 120'001, 250'000};
  if (i % 20 == 0) return edges[(i / 20) % std::size(edges)];
  return (i * 53) % 3000;
}

Task<void> send_all(RtcChannelStream s, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto sent = co_await s.send(message_for(i, size_of(i)));
    CO_ASSERT_TRUE(sent);
  }
}

// An echo that does not come back within a minute is lost: the path died (the association would
// only give up after minutes of retransmissions).
constexpr uint64_t kEchoLimitMs = 60'000;

Task<void> read_all(RtcChannelStream s, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto read = s.read_data_channel_frames();
    auto got = co_await timeout(kEchoLimitMs, std::move(read));
    if (!got || !*got) {
      ADD_FAILURE() << "echo " << i << ": " << (got ? "the stream ended" : got.error().message);
      co_return;
    }
    if (**got != message_for(i, size_of(i))) {
      ADD_FAILURE() << "echo " << i << " differs (" << (*got)->size() << " bytes, sent " << size_of(i) << ")";
      co_return;
    }
  }
}

Task<void> expect_echoes(RtcChannelStream s, size_t count) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (send_all(s, count) && read_all(s, count));
}

Task<bool> wait_until(std::function<bool()> done, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 50ms) {
    if (done()) co_return true;
    co_await sleep_for(50ms);
  }
  co_return done();
}

class AiortcInterop : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kPython) ||
        std::system((std::string(kPython) + " -c 'import aiortc' >/dev/null 2>&1").c_str()) != 0)
      VANTOR_SKIP_UNLESS_CI("python3-aiortc is not installed for /usr/bin/python3");
    set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"});
  }
  void TearDown() override { set_ice_local_addresses_for_test(std::nullopt); }

  bool we_offer() const { return GetParam(); }
  std::vector<std::string> peer_args() const { return {we_offer() ? "answer" : "offer"}; }

  vantor::testkit::TempConfigHome home_;
};

TEST_P(AiortcInterop, EchoesAThousandFramedMessagesAndTwentyMegabytesIntact) {
  AiortcPeer peer(peer_args());
  vantor::testing::run_task_to_end([&]() -> Task<void> {
    auto c = co_await connect(peer, we_offer(), false);
    auto s = *c.stream;
    EXPECT_EQ(s.uses_relay(), std::optional<bool>(false));
    co_await expect_echoes(s, 1'000);
    Bytes big = message_for(7, 20u << 20);
    auto sent = co_await s.send(big);
    CO_ASSERT_TRUE(sent);
    auto back = co_await s.read_data_channel_frames();
    CO_ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->size(), big.size());
    EXPECT_TRUE(**back == big) << "the 20 MB echo differs";
    co_await s.close_and_wait(5'000);
  }());
}

TEST_P(AiortcInterop, ItsCloseEndsOurStreamAsClosed) {
  AiortcPeer peer(peer_args());
  vantor::testing::run_task_to_end([&]() -> Task<void> {
    auto c = co_await connect(peer, we_offer(), false);
    auto s = *c.stream;
    co_await expect_echoes(s, 3);
    peer.send("close");
    auto got = co_await s.read_data_channel_frames();
    EXPECT_TRUE(!got || !*got) << "a message after the peer closed";
    EXPECT_TRUE(co_await wait_until([&] { return s.state().kind == RtcSessionState::Kind::Closed; }, 10s));
    auto after = co_await s.send(Bytes(3, 1));
    EXPECT_FALSE(after);
  }());
}

TEST_P(AiortcInterop, AKilledPeerIsFlaggedByTheStallWatch) {
  AiortcPeer peer(peer_args());
  vantor::testing::run_task_to_end([&]() -> Task<void> {
    auto c = co_await connect(peer, we_offer(), false);
    auto s = *c.stream;
    co_await expect_echoes(s, 3);
    auto before = s.channel_state();
    CO_ASSERT_TRUE(before);
    EXPECT_FALSE(before->silent);
    ::kill(peer.pid(), SIGKILL);
    bool silent = co_await wait_until(
        [&] {
          auto state = s.channel_state();
          return state && state->silent;
        },
        90s);
    EXPECT_TRUE(silent) << "the channel of a killed peer never went silent";
    auto after = s.channel_state();
    if (after) {
      EXPECT_EQ(after->channel, before->channel);
    }
    co_await s.close_and_wait(5'000);
  }());
}

// Texts that the stack would read as the end of the candidates are refused; the channel of
// a negotiated session still carries messages afterwards.
TEST_P(AiortcInterop, BadCandidateStringsGetAnErrorAndLeaveTheSessionWorking) {
  AiortcPeer peer(peer_args());
  vantor::testing::run_task_to_end([&]() -> Task<void> {
    auto c = co_await connect(peer, we_offer(), false);
    auto s = *c.stream;
    const std::string mid = nlohmann::json::parse(c.far.candidates.at(0)).value("sdpMid", "0");
    const std::string bad[] = {"", "end-of-candidates", "a=end-of-candidates", "candidat:1 1 udp 1 127.0.0.1 9 typ host",
                               " candidate:1 1 udp 1 127.0.0.1 9 typ host"};
    for (const auto& text : bad) {
      nlohmann::json j{{"candidate", text}, {"sdpMid", mid}, {"sdpMLineIndex", 0}};
      auto added = co_await s.add_ice_candidate(j.dump());
      EXPECT_FALSE(added) << "accepted \"" << text << "\"";
    }
    for (const auto& text : {std::string("not json"), std::string("[]"), std::string("{\"sdpMid\":\"0\"}")}) {
      auto added = co_await s.add_ice_candidate(text);
      EXPECT_FALSE(added) << "accepted " << text;
    }
    co_await expect_echoes(s, 50);
    co_await s.close_and_wait(5'000);
  }());
}

// A second channel the far peer opens is not the stream's: what it carries never reaches our
// reader, and the stream's own channel goes on carrying every message.
TEST_P(AiortcInterop, AnExtraChannelOfThePeerLeavesTheStreamIntact) {
  auto args = peer_args();
  args.push_back("--extra-channel");
  AiortcPeer peer(args);
  vantor::testing::run_task_to_end([&]() -> Task<void> {
    auto c = co_await connect(peer, we_offer(), false);
    auto s = *c.stream;
    co_await expect_echoes(s, 3);
    co_await sleep_for(500ms);  // the extra channel opens and writes meanwhile
    co_await expect_echoes(s, 50);
    co_await s.close_and_wait(5'000);
  }());
}

INSTANTIATE_TEST_SUITE_P(BothWays, AiortcInterop, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WeOffer" : "ItOffers"; });

// coturn on a free loopback UDP port with long-term credentials, stopped by its PID.
class TurnServer {
 public:
  TurnServer() {
    if (auto turnserver = vantor::testkit::find_program("turnserver")) {
      coturn_ = vantor::testkit::start_coturn(*turnserver, "127.0.0.1",
                                              {"--relay-ip", "127.0.0.1", "--lt-cred-mech", "--user",
                                               "vantor:turn-secret", "--realm", "vantor.test", "--allow-loopback-peers"});
    }
  }
  bool running() const { return coturn_.has_value(); }
  const std::string& port() const { return coturn_->port; }

 private:
  std::optional<vantor::testkit::Coturn> coturn_;
};

bool is_relay_candidate(const std::string& json) {
  return nlohmann::json::parse(json).value("candidate", "").find(" typ relay") != std::string::npos;
}

class AiortcThroughTurn : public AiortcInterop {
 protected:
  void SetUp() override {
    AiortcInterop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!turn_.running()) VANTOR_SKIP_UNLESS_CI("no turnserver (coturn)");
    config::Config::set_option("ice-servers", "turn://vantor:turn-secret@127.0.0.1:" + turn_.port());
  }
  TurnServer turn_;
};

TEST_P(AiortcThroughTurn, RelayOnlyUsesRelayCandidatesAlone) {
  AiortcPeer peer({we_offer() ? "answer" : "offer", "--turn", "127.0.0.1:" + turn_.port(), "vantor", "turn-secret",
                   "--relay-only"});
  vantor::testing::run_task_to_end([&]() -> Task<void> {
    auto c = co_await connect(peer, we_offer(), true);
    auto s = *c.stream;
    EXPECT_FALSE(c.far.candidates.empty());
    EXPECT_FALSE(c.ours.empty());
    for (const auto& cand : c.far.candidates) EXPECT_TRUE(is_relay_candidate(cand)) << "theirs: " << cand;
    for (const auto& cand : c.ours) EXPECT_TRUE(is_relay_candidate(cand)) << "ours: " << cand;
    EXPECT_FALSE(endpoint_allows_all_candidates(s.local_endpoint()));
    EXPECT_FALSE(endpoint_allows_all_candidates(c.far.endpoint));
    EXPECT_EQ(s.uses_relay(), std::optional<bool>(true));
    EXPECT_EQ(s.uses_relay_candidate(), 1);
    co_await expect_echoes(s, 100);
    auto pair = s.selected_candidate_pair();
    CO_ASSERT_TRUE(pair);
    EXPECT_NE(pair->find("relay"), std::string::npos) << *pair;
    co_await s.close_and_wait(5'000);
  }());
}

INSTANTIATE_TEST_SUITE_P(BothWays, AiortcThroughTurn, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WeOffer" : "ItOffers"; });

}  // namespace
}  // namespace zqh_common::webrtc
