// test-label: services
// The terminal services of the process against real shells: actions, worker passes with their
// replay and redraw, re-attaching, owners, the service limit and the idle clean-up.

#include "src/server/terminal_service/terminal_service.h"

#include "libs/zqh_common/src/wire/payloads.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <thread>

namespace vantor::server::terminal_service {
namespace {

using namespace std::chrono_literals;

const TerminalOwner kOwner{"123456789", false};

zqh::TerminalAction open_action(int32_t id, uint32_t rows = 24, uint32_t cols = 80) {
  zqh::TerminalAction a;
  a.mutable_open()->set_terminal_id(id);
  a.mutable_open()->set_rows(rows);
  a.mutable_open()->set_cols(cols);
  return a;
}
zqh::TerminalAction data_action(int32_t id, const std::string& text, bool compressed = false) {
  zqh::TerminalAction a;
  a.mutable_data()->set_terminal_id(id);
  a.mutable_data()->set_data(text);
  a.mutable_data()->set_compressed(compressed);
  return a;
}
zqh::TerminalAction resize_action(int32_t id, uint32_t rows, uint32_t cols) {
  zqh::TerminalAction a;
  a.mutable_resize()->set_terminal_id(id);
  a.mutable_resize()->set_rows(rows);
  a.mutable_resize()->set_cols(cols);
  return a;
}
zqh::TerminalAction close_action(int32_t id) {
  zqh::TerminalAction a;
  a.mutable_close()->set_terminal_id(id);
  return a;
}

class TerminalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("SHELL"); }
  // The registry is the process's: each case leaves it as it found it for the cases after it.
  void TearDown() override {
    for (const auto& id : made_) remove_service(id);
  }

  std::shared_ptr<GenericService> create(const std::string& service_id, bool persistent,
                                         const TerminalOwner& owner = kOwner) {
    made_.push_back(service_id);
    return create_service(service_id, persistent, false, owner);
  }

  // The answer of an action that must succeed.
  std::optional<zqh::TerminalResponse> act(const std::string& service_id, const zqh::TerminalAction& action,
                                           const TerminalOwner& owner = kOwner) {
    auto r = open_terminal(service_id, owner, action);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::nullopt;
  }

  static std::shared_ptr<TerminalSession> terminal_of_test(const std::string& service_id, int32_t id) {
    auto service = get_service(service_id, kOwner);
    if (!service) return nullptr;
    std::lock_guard lock(service->mutex);
    auto it = service->terminals.find(id);
    return it == service->terminals.end() ? nullptr : it->second;
  }

  zqh::TerminalOpened opened(const std::string& service_id, int32_t id, uint32_t rows = 24) {
    auto r = act(service_id, open_action(id, rows));
    EXPECT_TRUE(r && r->has_opened());
    return r ? r->opened() : zqh::TerminalOpened();
  }

  // Worker passes (every 30 ms) until the output of `terminal` matches `pattern`; every
  // response is kept in `responses`.
  std::string pass_until(const std::string& service_id, int32_t terminal, const std::string& pattern) {
    const std::regex re(pattern);
    std::string text;
    for (int i = 0; i < 400; ++i) {
      for (auto& r : read_outputs(service_id, kOwner)) {
        if (r.has_data() && r.data().terminal_id() == terminal) text += zqh_common::terminal_output(r.data());
        responses.push_back(std::move(r));
      }
      if (std::regex_search(text, re)) return text;
      std::this_thread::sleep_for(kPassPeriod);
    }
    ADD_FAILURE() << "no match for " << pattern << " in: " << text;
    return text;
  }

  // Asks the shell for its size until it answers `size`: the redraw puts the size back a pass
  // after the temporary one, and two quick size changes can reach the shell's trap as one.
  void expect_size(const std::string& service_id, int32_t terminal, const std::string& size) {
    const std::string want = "S[" + size + "]";
    std::string text;
    for (int attempt = 0; attempt < 20 && text.find(want) == std::string::npos; ++attempt) {
      act(service_id, data_action(terminal, "echo \"S[$(stty size)]\"\n"));
      for (int i = 0; i < 30 && text.find(want) == std::string::npos; ++i) {
        for (auto& r : read_outputs(service_id, kOwner)) {
          if (r.has_data() && r.data().terminal_id() == terminal) text += zqh_common::terminal_output(r.data());
        }
        std::this_thread::sleep_for(kPassPeriod);
      }
    }
    EXPECT_NE(text.find(want), std::string::npos) << "the size was not put back: " << text;
  }

  testkit::TempConfigHome home;
  std::vector<zqh::TerminalResponse> responses;

 private:
  std::vector<std::string> made_;
};

TEST_F(TerminalServiceTest, AShellOpensTakesInputAndClosesWhileUnknownIdsAnswerNothing) {
  create("ts_one", false);
  const auto first = opened("ts_one", 1);
  EXPECT_TRUE(first.success());
  EXPECT_EQ(first.message(), "Terminal opened");
  EXPECT_GT(first.pid(), 0u);
  EXPECT_EQ(first.service_id(), "ts_one");
  EXPECT_EQ(first.persistent_sessions_size(), 0);
  EXPECT_FALSE(first.replay_terminal_output());

  EXPECT_FALSE(act("ts_one", data_action(1, "echo hi-$((6*7))\n")));
  pass_until("ts_one", 1, "hi-42");
  // Data marked compressed reaches the shell as it is.
  EXPECT_FALSE(act("ts_one", data_action(1, "echo raw-$((1+1))\n", true)));
  pass_until("ts_one", 1, "raw-2");

  for (const auto& quiet : {data_action(9, "x"), resize_action(9, 10, 10), close_action(9), zqh::TerminalAction()})
    EXPECT_FALSE(act("ts_one", quiet)) << quiet.ShortDebugString();

  auto closed = act("ts_one", close_action(1));
  ASSERT_TRUE(closed && closed->has_closed());
  EXPECT_EQ(closed->closed().terminal_id(), 1);
  EXPECT_EQ(closed->closed().exit_code(), -1) << "the shell was killed";
  EXPECT_TRUE(get_service("ts_one", kOwner)->terminals.empty());
}

TEST_F(TerminalServiceTest, AShellThatEndsIsReportedOnceWithItsExitCodeAndItsIdIsFreeAgain) {
  create("ts_exit", false);
  opened("ts_exit", 4);
  act("ts_exit", data_action(4, "exit 3\n"));
  std::vector<zqh::TerminalClosed> closed;
  for (int i = 0; i < 300 && closed.empty(); ++i) {
    for (auto& r : read_outputs("ts_exit", kOwner)) {
      if (r.has_closed()) closed.push_back(r.closed());
    }
    std::this_thread::sleep_for(kPassPeriod);
  }
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].terminal_id(), 4);
  EXPECT_EQ(closed[0].exit_code(), 3);
  for (int i = 0; i < 5; ++i) {
    for (auto& r : read_outputs("ts_exit", kOwner)) EXPECT_FALSE(r.has_closed());
  }
  EXPECT_EQ(opened("ts_exit", 4).message(), "Terminal opened");
}

// A pass that has found a shell's end and meets an action before it removes the terminal.
TEST_F(TerminalServiceTest, AnEndedShellTheControllerActedOnMeanwhileLeavesOtherShellsAlone) {
  struct Case {
    const char* name;
    bool reopen;  // close the ended terminal and open a new shell under its id
    int32_t remap_to;  // or re-attach and open this id, which takes the ended terminal over
  };
  for (const Case& c : {Case{"ts_race_reopen", true, 0}, Case{"ts_race_remap", false, 7}}) {
    SCOPED_TRACE(c.name);
    create(c.name, true);
    opened(c.name, 4);
    act(c.name, data_action(4, "exit 3\n"));
    std::shared_ptr<TerminalSession> fresh;
    bool acted = false;
    set_ended_scan_hook([&] {
      if (std::exchange(acted, true)) return;
      if (c.reopen) {
        auto closed = act(c.name, close_action(4));
        ASSERT_TRUE(closed && closed->has_closed());
        opened(c.name, 4);
      } else {
        create(c.name, true);
        EXPECT_EQ(opened(c.name, c.remap_to).message().rfind("Reconnected", 0), 0u);
      }
      fresh = terminal_of_test(c.name, c.reopen ? 4 : c.remap_to);
    });
    std::vector<zqh::TerminalClosed> closed;
    for (int i = 0; i < 300 && !acted; ++i) {
      for (auto& r : read_outputs(c.name, kOwner)) {
        if (r.has_closed()) closed.push_back(r.closed());
      }
      std::this_thread::sleep_for(kPassPeriod);
    }
    set_ended_scan_hook({});
    ASSERT_TRUE(acted);
    auto service = get_service(c.name, kOwner);
    ASSERT_TRUE(service);
    std::lock_guard lock(service->mutex);
    if (c.reopen) {
      EXPECT_TRUE(closed.empty()) << "the close already reported the old shell";
      auto it = service->terminals.find(4);
      EXPECT_TRUE(it != service->terminals.end() && it->second == fresh) << "the new shell was removed";
    } else {
      EXPECT_EQ(closed.size(), 1u);
      for (const auto& one : closed) {
        EXPECT_EQ(one.terminal_id(), c.remap_to) << "reported under the id it had before the remap";
        EXPECT_EQ(one.exit_code(), 3);
      }
      EXPECT_TRUE(service->terminals.empty()) << "the ended terminal stayed under its new id";
    }
  }
}

TEST_F(TerminalServiceTest, AShellEndingAsAReattachTakesItOverIsReportedToTheNewConnection) {
  create("ts_race_attach", true);
  opened("ts_race_attach", 4);
  act("ts_race_attach", data_action(4, "exit 3\n"));
  const uint64_t earlier = get_service("ts_race_attach", kOwner)->attach;
  bool acted = false;
  set_ended_scan_hook([&] {
    if (std::exchange(acted, true)) return;
    create("ts_race_attach", true);
    opened("ts_race_attach", 7);
  });
  std::vector<zqh::TerminalClosed> closed;
  for (int i = 0; i < 300 && !acted; ++i) {
    for (auto& r : read_outputs("ts_race_attach", kOwner, earlier)) {
      if (r.has_closed()) closed.push_back(r.closed());
    }
    std::this_thread::sleep_for(kPassPeriod);
  }
  set_ended_scan_hook({});
  ASSERT_TRUE(acted);
  EXPECT_TRUE(closed.empty()) << "the earlier connection's worker reported the end";
  const uint64_t latest = get_service("ts_race_attach", kOwner)->attach;
  for (int i = 0; i < 100 && closed.empty(); ++i) {
    for (auto& r : read_outputs("ts_race_attach", kOwner, latest)) {
      if (r.has_closed()) closed.push_back(r.closed());
    }
    std::this_thread::sleep_for(kPassPeriod);
  }
  ASSERT_EQ(closed.size(), 1u) << "the latest connection never heard of the end";
  EXPECT_EQ(closed[0].terminal_id(), 7);
  EXPECT_EQ(closed[0].exit_code(), 3);
  EXPECT_TRUE(get_service("ts_race_attach", kOwner)->terminals.empty());
}

// A controller comes back and opens its terminal while a pass that listed the terminals before
// that open is still under way: the replay goes to the connection that opened, under the id it
// opened.
TEST_F(TerminalServiceTest, AnOpenDuringAPassGetsItsReplayUnderItsIdOnItsConnection) {
  struct Case {
    const char* name;
    int32_t reopen_as;  // 4 re-attaches the terminal under its id; another id takes it over
    bool earlier_pass;  // the pass is the earlier connection's worker
  };
  for (const Case& c : {Case{"ts_open_remap", 7, false}, Case{"ts_open_takeover", 4, true}}) {
    SCOPED_TRACE(c.name);
    create(c.name, true);
    opened(c.name, 4);
    act(c.name, data_action(4, "echo kept-$((2*4))\n"));
    pass_until(c.name, 4, "kept-8");
    if (!c.earlier_pass) create(c.name, true);  // the controller came back before the pass
    const uint64_t pass_attach = get_service(c.name, kOwner)->attach;
    bool acted = false;
    set_listed_hook([&] {
      if (std::exchange(acted, true)) return;
      if (c.earlier_pass) create(c.name, true);
      EXPECT_EQ(opened(c.name, c.reopen_as).message(), "Reconnected to existing terminal with pending output");
    });
    std::map<int32_t, std::string> to_pass;
    for (auto& r : read_outputs(c.name, kOwner, pass_attach)) {
      if (r.has_data()) to_pass[r.data().terminal_id()] += zqh_common::terminal_output(r.data());
    }
    set_listed_hook({});
    ASSERT_TRUE(acted);
    const uint64_t latest = get_service(c.name, kOwner)->attach;
    std::string replayed;
    for (int i = 0; i < 5; ++i) {
      for (auto& r : read_outputs(c.name, kOwner, latest)) {
        if (r.has_data() && r.data().terminal_id() == c.reopen_as) replayed += zqh_common::terminal_output(r.data());
      }
    }
    if (c.earlier_pass) {
      EXPECT_TRUE(to_pass.empty()) << "the earlier connection took the replay";
      EXPECT_NE(replayed.find("kept-8"), std::string::npos) << "the connection that opened got no replay";
    } else {
      EXPECT_FALSE(to_pass.contains(4)) << "the replay went under the id before the remap";
      EXPECT_NE(to_pass[c.reopen_as].find("kept-8"), std::string::npos) << "no replay under the id opened";
    }
  }
}

TEST_F(TerminalServiceTest, ReattachingKeepsOutputForTheNextOpenWhichRemapsReplaysAndRedraws) {
  create("ts_keep", true);
  opened("ts_keep", 1);
  opened("ts_keep", 2);
  act("ts_keep", data_action(1, "trap 'echo \"W[$(stty size)]\"' WINCH; seq 1 5000; echo mark-$((3*3))\n"));
  pass_until("ts_keep", 1, "mark-9");

  // The controller comes back: nothing is sent until a terminal is opened again, while the
  // shell's output goes on being kept.
  create("ts_keep", true);
  act("ts_keep", data_action(1, "echo away-$((4+4))\n"));
  const auto kept = [](const std::string& text) {
    auto service = get_service("ts_keep", kOwner);
    std::shared_ptr<TerminalSession> session;
    {
      std::lock_guard lock(service->mutex);
      session = service->terminals.at(1);
    }
    std::lock_guard lock(session->mutex);
    return session->output_buffer.get_recent(kReplayBudget).find(text) != std::string::npos;
  };
  bool away_kept = false;
  for (int i = 0; i < 400 && !away_kept; ++i) {
    EXPECT_TRUE(read_outputs("ts_keep", kOwner).empty());
    away_kept = kept("away-8");
    std::this_thread::sleep_for(kPassPeriod);
  }
  ASSERT_TRUE(away_kept) << "output while detached is kept";

  responses.clear();
  const auto back = opened("ts_keep", 7);  // an unknown id takes over the smallest one
  EXPECT_EQ(back.message(), "Reconnected to existing terminal with pending output");
  EXPECT_TRUE(back.replay_terminal_output());
  EXPECT_EQ(std::vector<int32_t>(back.persistent_sessions().begin(), back.persistent_sessions().end()),
            std::vector<int32_t>{2});
  pass_until("ts_keep", 7, "W\\[23 80\\]");  // the redraw's temporary size
  ASSERT_FALSE(responses.empty());
  const std::string replay = zqh_common::terminal_output(responses.front().data());
  EXPECT_LE(replay.size(), kReplayBudget);
  EXPECT_GT(replay.size(), kReplayBudget - 100) << "the replay fills its budget with whole lines";
  EXPECT_NE(replay.find("away-8"), std::string::npos) << "output while detached is kept";
  EXPECT_NE(replay.find("5000"), std::string::npos);
  expect_size("ts_keep", 7, "24 80");  // then the stored size again

  const auto fresh = opened("ts_keep", 1);
  EXPECT_EQ(fresh.message(), "Terminal opened") << "only the first open after an attach remaps";
  EXPECT_EQ(fresh.persistent_sessions_size(), 0);
  const auto known = opened("ts_keep", 2);
  EXPECT_TRUE(known.message().starts_with("Reconnected to existing terminal")) << known.message();
  EXPECT_EQ(known.persistent_sessions_size(), 0);
}

TEST_F(TerminalServiceTest, TheRedrawResizeGoesOneRowUpForSmallTerminalsAndGivesUpOnAZeroSize) {
  testkit::LogCapture logs;
  create("ts_small", true);
  opened("ts_small", 1, 2);
  act("ts_small", data_action(1, "trap 'echo \"W[$(stty size)]\"' WINCH; echo set-$((5+5))\n"));
  pass_until("ts_small", 1, "set-10");
  create("ts_small", true);
  opened("ts_small", 1);
  pass_until("ts_small", 1, "W\\[3 80\\]");  // one row more for a terminal this small
  expect_size("ts_small", 1, "2 80");

  act("ts_small", resize_action(1, 0, 80));
  create("ts_small", true);
  opened("ts_small", 1);
  for (int pass = 0; pass < 4; ++pass) read_outputs("ts_small", kOwner);
  EXPECT_EQ(logs.count("Terminal 1 SIGWINCH phase 1 (temp resize) failed after 3 attempts, giving up"), 1u);
}

TEST_F(TerminalServiceTest, AnotherPeerOrElevationNamingAServiceReachesNothing) {
  testkit::LogCapture logs;
  create("ts_mine", false);
  opened("ts_mine", 1);
  for (const TerminalOwner& stranger : {TerminalOwner{"987654321", false}, TerminalOwner{kOwner.peer_id, true}}) {
    SCOPED_TRACE(stranger.peer_id + (stranger.elevated ? " elevated" : ""));
    auto worker = create("ts_mine", true, stranger);
    auto answer = act("ts_mine", open_action(1), stranger);
    ASSERT_TRUE(answer && answer->has_error());
    EXPECT_EQ(answer->error().message(), "Terminal service ts_mine not found");
    EXPECT_EQ(answer->error().terminal_id(), 0);
    EXPECT_FALSE(set_persistent("ts_mine", stranger, true));
    EXPECT_TRUE(read_outputs("ts_mine", stranger).empty());
    // Its worker ending does not end the owner's service.
    worker->on_subscribe(ConnHandle(5, std::nullopt, std::nullopt));
    std::this_thread::sleep_for(100ms);
    worker->join();
    ASSERT_TRUE(get_service("ts_mine", kOwner));
  }
  EXPECT_GE(logs.count("Terminal service ts_mine belongs to another peer or elevation"), 2u);
  auto service = get_service("ts_mine", kOwner);
  std::lock_guard lock(service->mutex);
  EXPECT_FALSE(service->persistent) << "a stranger's attach changes nothing";
  std::lock_guard terminal_lock(service->terminals.at(1)->mutex);
  EXPECT_EQ(service->terminals.at(1)->pending_output.kind, PendingOutput::Kind::None);
}

TEST_F(TerminalServiceTest, ANonPersistentServiceEndsWithItsLastSubscriber) {
  auto [tx, rx] = make_channel<OutboundItem>();
  auto worker = create("ts_short", false);
  worker->on_subscribe(ConnHandle(3, tx, std::nullopt));
  const auto pid = static_cast<pid_t>(opened("ts_short", 1).pid());
  act("ts_short", data_action(1, "echo sent-$((7*6))\n"));
  std::string text;
  for (int i = 0; i < 300 && text.find("sent-42") == std::string::npos; ++i) {
    if (auto item = rx.recv_for(20ms); item && item->message->terminal_response().has_data())
      text += zqh_common::terminal_output(item->message->terminal_response().data());
  }
  EXPECT_NE(text.find("sent-42"), std::string::npos) << "the worker sends output to its subscribers";
  worker->join();
  EXPECT_FALSE(get_service("ts_short", kOwner));
  for (int i = 0; i < 200 && testkit::process_running(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(testkit::process_running(pid)) << "the shell was hung up";
}

// A controller that comes back while the server still holds its earlier connection (the network
// dropped on the controller's side): the new login takes the terminals over, and the earlier
// connection, when it finally goes, neither takes their output nor ends them.
TEST_F(TerminalServiceTest, AReattachTakesTheTerminalsOverFromTheEarlierConnection) {
  auto [old_tx, old_rx] = make_channel<OutboundItem>();
  auto earlier = create("ts_back", false);
  earlier->on_subscribe(ConnHandle(11, old_tx, std::nullopt));
  const auto pid = static_cast<pid_t>(opened("ts_back", 1).pid());
  act("ts_back", data_action(1, "echo before-$((2*3))\n"));
  auto text_of = [](ChannelReceiver<OutboundItem>& rx, std::chrono::milliseconds wait) {
    std::string text;
    while (auto item = rx.recv_for(wait)) {
      if (item->message->terminal_response().has_data())
        text += zqh_common::terminal_output(item->message->terminal_response().data());
    }
    return text;
  };
  std::string before;
  for (int i = 0; i < 100 && before.find("before-6") == std::string::npos; ++i) before += text_of(old_rx, 50ms);
  EXPECT_NE(before.find("before-6"), std::string::npos);

  auto [new_tx, new_rx] = make_channel<OutboundItem>();
  auto later = create("ts_back", false);
  later->on_subscribe(ConnHandle(12, new_tx, std::nullopt));
  EXPECT_TRUE(opened("ts_back", 1).replay_terminal_output());
  for (int n = 0; n < 20; ++n) act("ts_back", data_action(1, "echo line-$((" + std::to_string(n) + "+100))\n"));
  act("ts_back", data_action(1, "echo last-$((7*7))\n"));
  std::string now;
  for (int i = 0; i < 100 && now.find("last-49") == std::string::npos; ++i) now += text_of(new_rx, 50ms);
  EXPECT_NE(now.find("before-6"), std::string::npos) << "the replay reaches the controller that came back";
  for (int n = 0; n < 20; ++n) EXPECT_NE(now.find("line-" + std::to_string(n + 100)), std::string::npos) << n;
  EXPECT_EQ(text_of(old_rx, 100ms).find("line-"), std::string::npos) << "the earlier connection took output";

  earlier->join();
  EXPECT_TRUE(get_service("ts_back", kOwner)) << "the earlier connection's end ended the terminals";
  EXPECT_TRUE(testkit::process_running(pid));
  act("ts_back", data_action(1, "echo after-$((4*4))\n"));
  std::string after;
  for (int i = 0; i < 100 && after.find("after-16") == std::string::npos; ++i) after += text_of(new_rx, 50ms);
  EXPECT_NE(after.find("after-16"), std::string::npos);

  later->join();
  EXPECT_FALSE(get_service("ts_back", kOwner)) << "the last connection's end still ends a non-persistent service";
}

TEST_F(TerminalServiceTest, AControllerThatFallsBehindLosesOutputInsteadOfPilingItUp) {
  auto [tx, rx] = make_channel<OutboundItem>();
  auto worker = create("ts_flood", false);
  worker->on_subscribe(ConnHandle(7, tx, std::nullopt));
  opened("ts_flood", 1);
  // 8 MB of output, while the controller takes nothing.
  const auto done = home.root() / "flooded";
  act("ts_flood", data_action(1, "yes | head -c 8000000; touch " + done.string() + "\n"));
  for (int i = 0; i < 1000 && !std::filesystem::exists(done); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(done)) << "the shell went on";
  std::this_thread::sleep_for(200ms);
  size_t waiting = 0;
  while (rx.try_recv()) ++waiting;
  EXPECT_LT(waiting, 2 * kChannelChunks) << "the worker queues no more while its output has not gone out";

  // Once the controller has caught up (with what waited in the shell's channel), output flows again.
  while (rx.recv_for(300ms)) {
  }
  act("ts_flood", data_action(1, "echo after-$((2*5))\n"));
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (text.find("after-10") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (auto item = rx.recv_for(20ms); item && item->message->terminal_response().has_data())
      text += zqh_common::terminal_output(item->message->terminal_response().data());
  }
  EXPECT_NE(text.find("after-10"), std::string::npos);
  worker->join();
}

TEST_F(TerminalServiceTest, InputForAShellThatReadsNothingNeverHoldsUpTheNextActions) {
  create("ts_stuck", true);
  opened("ts_stuck", 1);
  act("ts_stuck", data_action(1, "sleep 1000\n"));
  // The terminal is filled first, so its writer is already stuck when the flood comes: the drops
  // are then one run, however slowly the writer would have taken its last chunks.
  const std::string line = std::string(1023, 'x') + "\n";
  for (size_t i = 0; i < kChannelChunks / 4; ++i) act("ts_stuck", data_action(1, line));
  std::this_thread::sleep_for(500ms);
  // From the connection's thread: more whole lines than the input queue holds, then the next
  // terminal.
  auto answers = std::make_shared<std::promise<std::vector<zqh::TerminalResponse>>>();
  auto answered = answers->get_future();
  std::thread connection([answers, line] {
    std::vector<zqh::TerminalResponse> responses;
    for (size_t i = 0; i < 2 * kChannelChunks; ++i) {
      auto r = open_terminal("ts_stuck", kOwner, data_action(1, line));
      if (r && *r) responses.push_back(**r);
    }
    if (auto r = open_terminal("ts_stuck", kOwner, open_action(2)); r && *r) responses.push_back(**r);
    answers->set_value(std::move(responses));
  });
  const bool in_time = answered.wait_for(30s) == std::future_status::ready;
  if (!in_time) remove_service("ts_stuck");  // lets the held-up action go
  connection.join();
  ASSERT_TRUE(in_time) << "an action waited for a shell that reads nothing";

  const auto responses = answered.get();
  const auto dropped = std::find_if(responses.begin(), responses.end(), [](const auto& r) { return r.has_error(); });
  ASSERT_NE(dropped, responses.end()) << "the controller hears that its input was dropped";
  EXPECT_EQ(dropped->error().terminal_id(), 1);
  EXPECT_EQ(dropped->error().message(), "Terminal 1 is not reading its input; input dropped");
  EXPECT_EQ(std::count_if(responses.begin(), responses.end(), [](const auto& r) { return r.has_error(); }), 1)
      << "one notice for a run of drops";
  ASSERT_TRUE(responses.back().has_opened());
  EXPECT_EQ(responses.back().opened().terminal_id(), 2);
  act("ts_stuck", data_action(2, "echo two-$((2*2))\n"));
  pass_until("ts_stuck", 2, "two-4");
}

TEST_F(TerminalServiceTest, WhatAShellPrintedJustBeforeItEndedIsSentBeforeItsEnd) {
  create("ts_last", false);
  const auto pid = static_cast<pid_t>(opened("ts_last", 1).pid());
  std::shared_ptr<TerminalSession> session;  // held here, so that no pass closes it under the stalled reader
  {
    auto service = get_service("ts_last", kOwner);
    std::lock_guard lock(service->mutex);
    session = service->terminals.at(1);
  }
  // The reader stalls after its next chunk: what the shell prints next waits in the terminal
  // until after its exit. The stall ends at the latest with this case (the promise goes).
  auto stalled = std::make_shared<std::promise<void>>();
  auto first = std::make_shared<std::atomic<bool>>(true);
  auto entered = stalled->get_future();
  std::promise<void> resume;
  {
    std::lock_guard lock(session->mutex);
    session->output_rx->set_on_send([stalled, first, resumed = resume.get_future().share()] {
      if (first->exchange(false)) stalled->set_value();
      resumed.wait();
    });
  }
  act("ts_last", data_action(1, "echo stall\n"));
  ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
  act("ts_last", data_action(1, "echo last-$((6*7)); exit\n"));

  std::string text;
  bool closed = false;
  auto pass = [&] {
    for (auto& r : read_outputs("ts_last", kOwner)) {
      if (r.has_data()) {
        EXPECT_FALSE(closed) << "output after the end";
        text += zqh_common::terminal_output(r.data());
      }
      if (r.has_closed()) closed = true;
    }
    std::this_thread::sleep_for(kPassPeriod);
  };
  for (int i = 0; i < 300 && testkit::process_running(pid); ++i) pass();
  pass();  // one that sees the exit while the last output waits
  resume.set_value();
  for (int i = 0; i < 300 && !closed; ++i) pass();
  EXPECT_TRUE(closed);
  EXPECT_NE(text.find("last-42"), std::string::npos) << text;
}

TEST_F(TerminalServiceTest, ANonPersistentServiceEndsWithAWorkerThatStoppedBeforeItSawItsSubscriber) {
  auto [tx, rx] = make_channel<OutboundItem>();
  auto worker = create("ts_brief", false);
  const auto pid = static_cast<pid_t>(opened("ts_brief", 1).pid());
  // The worker looks for subscribers every 30 ms: this connection comes and goes between two looks.
  worker->on_subscribe(ConnHandle(6, tx, std::nullopt));
  worker->join();
  EXPECT_FALSE(get_service("ts_brief", kOwner));
  for (int i = 0; i < 200 && testkit::process_running(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(testkit::process_running(pid)) << "the shell was hung up";
}

TEST_F(TerminalServiceTest, TheHundredAndFirstServiceIdIsNotFound) {
  for (int i = 0; i < 100; ++i) create("ts_" + std::to_string(i), false);
  create("ts_100", false);
  EXPECT_TRUE(get_service("ts_99", kOwner));
  EXPECT_FALSE(get_service("ts_100", kOwner));
  EXPECT_EQ(get_mode_flag("ts_100"), std::nullopt);
  EXPECT_EQ(get_mode_flag("ts_99"), false);
  auto answer = act("ts_100", open_action(1));
  ASSERT_TRUE(answer && answer->has_error());
  EXPECT_EQ(answer->error().message(), "Terminal service ts_100 not found");
  auto persistent = set_persistent("ts_100", kOwner, true);
  ASSERT_FALSE(persistent);
  EXPECT_EQ(persistent.error().message, "Service ts_100 not found");
}

// A kept terminal whose shell ends while no controller is attached: no worker pass sees it, so
// the clean-up collects it instead of leaving a zombie until someone comes back, who still hears
// how it ended.
TEST_F(TerminalServiceTest, AShellThatEndsWhileNobodyIsAttachedLeavesNoZombie) {
  auto state_of = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '-' : line[close + 2];
  };
  create("ts_left", true);
  const auto pid = static_cast<pid_t>(opened("ts_left", 1).pid());
  act("ts_left", data_action(1, "exit 5\n"));
  for (int i = 0; i < 300 && state_of(pid) != 'Z'; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(state_of(pid), 'Z');

  cleanup_idle_services();
  EXPECT_EQ(state_of(pid), '-') << "the ended shell is still a zombie";
  ASSERT_TRUE(get_service("ts_left", kOwner)) << "a kept service with its terminal stays";

  create("ts_left", true);  // the controller comes back
  std::vector<zqh::TerminalClosed> closed;
  for (int i = 0; i < 100 && closed.empty(); ++i) {
    for (auto& r : read_outputs("ts_left", kOwner)) {
      if (r.has_closed()) closed.push_back(r.closed());
    }
    std::this_thread::sleep_for(kPassPeriod);
  }
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].terminal_id(), 1);
  EXPECT_EQ(closed[0].exit_code(), 5);
}

TEST_F(TerminalServiceTest, IdleServicesGoAfterAnHourOrEmptyPersistentOnesAfterTwo) {
  static zqh_common::ManualClock manual;  // the cleanup thread reads it until the process ends
  // The cleanup thread is the process's: an earlier case may have started it on the real clock,
  // and it counts its 300 s from a last pass on that clock. Moving this clock up to the real time
  // keeps that pass in its past, so the passes come as they would on one clock.
  if (const auto real = std::chrono::steady_clock::now(); real > manual.now()) manual.advance(real - manual.now());
  zqh_common::ScopedClock scoped(manual);
  create("ts_idle", false);
  create("ts_empty", true);
  create("ts_busy", true);
  opened("ts_idle", 1);
  opened("ts_busy", 1);
  act("ts_idle", data_action(1, "while :; do echo tick; sleep 0.05; done\n"));  // output is not activity
  auto gone = [](const std::string& id) {
    for (int i = 0; i < 100; ++i) {
      if (!get_service(id, kOwner)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };

  manual.advance(3600s);
  std::this_thread::sleep_for(300ms);  // a clean-up pass runs
  EXPECT_TRUE(get_service("ts_idle", kOwner)) << "exactly an hour is not more than an hour";
  manual.advance(299s);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(get_service("ts_idle", kOwner)) << "the next pass comes more than 300 s after the last";
  manual.advance(2s);
  EXPECT_TRUE(gone("ts_idle"));
  EXPECT_TRUE(get_service("ts_empty", kOwner));

  act("ts_empty", data_action(1, ""));  // an action, even for no terminal, is activity
  manual.advance(7201s);
  EXPECT_TRUE(gone("ts_empty"));
  EXPECT_TRUE(get_service("ts_busy", kOwner)) << "a persistent service with a shell stays";
}

}  // namespace
}  // namespace vantor::server::terminal_service
