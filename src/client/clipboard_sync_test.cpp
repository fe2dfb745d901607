// test-label: client clipboard
// The controlling side's clipboard against scripted peers on 127.0.0.1, on a display of the
// test's own with xclip as the user's program: the first synchronisation, changes to every
// session in the form its peer takes, the peer's clipboard written here and passed on to the
// other sessions only when allowed, never back to its sender.
#include "src/client/clipboard_sync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/client/headless_sink.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/hold_at_log_line.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/scripted_controlled_side.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::ScriptedControlledSide;

// A peer that records the clipboard messages it receives and sends clipboards on request.
class ClipboardPeer {
 public:
  explicit ClipboardPeer(std::string version)
      : side_(info(std::move(version)), [this](std::shared_ptr<ScriptedControlledSide::Stream> stream, zqh::LoginRequest) {
          return record(std::move(stream));
        }) {}

  std::string address() const { return side_.address(); }
  std::vector<zqh::Message> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Waits until `n` clipboard messages arrived.
  bool wait_count(size_t n, std::chrono::milliseconds limit = 5s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= n; });
  }
  void send(zqh::Message msg) {
    boost::asio::co_spawn(
        side_.io(),
        [this, msg = std::move(msg)]() -> zqh_common::Task<void> {
          std::shared_ptr<ScriptedControlledSide::Stream> stream;
          {
            std::lock_guard lock(mutex_);
            stream = stream_.lock();
          }
          if (stream) (void)co_await stream->send(msg);
        },
        boost::asio::detached);
  }

 private:
  static zqh::PeerInfo info(std::string version) {
    zqh::PeerInfo info;
    info.set_platform("Linux");
    info.set_version(std::move(version));
    auto* display = info.add_displays();
    display->set_width(800);
    display->set_height(600);
    return info;
  }
  zqh_common::Task<void> record(std::shared_ptr<ScriptedControlledSide::Stream> stream) {
    {
      std::lock_guard lock(mutex_);
      stream_ = stream;
    }
    for (;;) {
      auto msg = co_await ScriptedControlledSide::next_message(*stream);
      if (!msg) co_return;
      if (!msg->has_clipboard() && !msg->has_multi_clipboards()) continue;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(*msg));
      }
      changed_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<zqh::Message> received_;
  // Not owned: the stream belongs to the side's connection task and goes with its runtime.
  std::weak_ptr<ScriptedControlledSide::Stream> stream_;
  ScriptedControlledSide side_;
};

std::string text_of(const zqh::Message& msg) {
  if (msg.has_clipboard()) return msg.clipboard().content();
  for (const auto& c : msg.multi_clipboards().clipboards()) {
    if (c.format() == zqh::Text && !c.compress()) return c.content();
  }
  return "";
}

TEST(InitialClipboardSync, SentOnlyWhenTheCountStayedAndNothingCameFirst) {
  struct Case {
    bool pending, required;
    uint64_t before, now;
    InitialSync want;
  };
  for (const auto& c : std::vector<Case>{{true, true, 5, 5, InitialSync::Send},
                                         {true, true, 5, 6, InitialSync::ReadAgain},
                                         {false, true, 5, 5, InitialSync::Drop},
                                         {true, false, 5, 5, InitialSync::Drop},
                                         {false, false, 5, 9, InitialSync::Drop}}) {
    EXPECT_EQ(decide_initial_sync(c.pending, c.required, c.before, c.now), c.want)
        << c.pending << c.required << c.before << c.now;
  }
}

// A sink whose number of attached views the test sets.
class ViewsSink : public HeadlessSink {
 public:
  explicit ViewsSink(size_t views) : views_(views) {}
  size_t view_count() const override { return views_; }

 private:
  size_t views_;
};

struct LoopSession {
  zqh::ConnType type;
  size_t views;
  ConnectionState state;
};

std::shared_ptr<Session> loop_session(const LoopSession& described) {
  SessionConfig config;
  config.peer_id = "127.0.0.1:1";
  config.conn_type = described.type;
  config.sink = std::make_shared<ViewsSink>(described.views);
  auto session = Session::create(std::move(config));
  session->set_connection_state(0, described.state);
  return session;
}

// The loop keeps running only for a connected remote-desktop session with a view attached.
TEST(ClientClipboardLoop, StopsWhenNoConnectedDesktopSessionWithAViewIsLeft) {
  testkit::XvfbServer xvfb{320, 240};
  ASSERT_TRUE(xvfb.running());
  clipboard::ClipboardHub hub(xvfb.name());
  const auto desktop = zqh::DEFAULT_CONN, transfer = zqh::FILE_TRANSFER, forward = zqh::PORT_FORWARD;
  const auto up = ConnectionState::Connected, connecting = ConnectionState::Connecting,
             down = ConnectionState::Disconnected;
  struct Case {
    const char* name;
    std::vector<LoopSession> sessions;
    bool keeps_running;
  };
  const std::vector<Case> cases{
      {"no session", {}, false},
      {"connected desktop with a view", {{desktop, 1, up}}, true},
      {"connected desktop with two views", {{desktop, 2, up}}, true},
      {"desktop whose view was closed", {{desktop, 0, up}}, false},
      {"desktop still connecting", {{desktop, 1, connecting}}, false},
      {"desktop disconnected", {{desktop, 1, down}}, false},
      {"only a file transfer", {{transfer, 1, up}}, false},
      {"only a port forward", {{forward, 1, up}}, false},
      {"file transfer beside a connected desktop", {{transfer, 1, up}, {desktop, 1, up}}, true},
      {"viewless desktop beside a connecting one", {{desktop, 0, up}, {desktop, 1, connecting}}, false},
  };
  for (const auto& c : cases) {
    ClientClipboard clip(hub);
    std::vector<std::shared_ptr<Session>> sessions;
    for (const auto& described : c.sessions) {
      sessions.push_back(loop_session(described));
      clip.add_session(sessions.back());
    }
    ASSERT_TRUE(clip.start()) << c.name;
    EXPECT_FALSE(clip.start()) << c.name << ": a running loop is not started twice";
    clip.try_stop();
    EXPECT_EQ(clip.running(), c.keeps_running) << c.name;
    // A stopped loop starts again with the next session.
    if (!c.keeps_running) {
      EXPECT_TRUE(clip.start()) << c.name;
      EXPECT_TRUE(clip.running()) << c.name;
    }
  }
}

// The last session leaves while a new one joins: whichever comes first, the loop runs for the
// new session afterwards. The leaving session's stop is held at its unsubscribe, and the new
// session joins right then.
TEST(ClientClipboardLoop, ASessionJoiningWhileTheLastOneLeavesKeepsTheLoop) {
  testkit::XvfbServer xvfb{320, 240};
  ASSERT_TRUE(xvfb.running());
  clipboard::ClipboardHub hub(xvfb.name());
  ClientClipboard clip(hub);
  auto leaving = loop_session({zqh::DEFAULT_CONN, 1, ConnectionState::Connected});
  clip.add_session(leaving);
  ASSERT_TRUE(clip.start());
  leaving->set_connection_state(0, ConnectionState::Disconnected);
  clip.remove_session(leaving.get());

  auto hold = std::make_shared<testkit::HoldAtLogLine>("Unsubscribe clipboard listener: client-clipboard");
  zqh_common::log::add_sink(hold);
  std::thread stopper([&] { clip.try_stop(); });
  const bool held = hold->wait_held();
  auto joining = loop_session({zqh::DEFAULT_CONN, 1, ConnectionState::Connected});
  auto joined = std::async(std::launch::async, [&] {
    clip.add_session(joining);
    clip.start();
  });
  // The join may have to wait for the stop to finish; it is given a moment, then the stop goes on.
  joined.wait_for(300ms);
  hold->release();
  stopper.join();
  joined.get();
  zqh_common::log::remove_sink(hold);
  ASSERT_TRUE(held) << "the stop never unsubscribed";
  EXPECT_TRUE(clip.running()) << "the new session's copies would never reach its peer";
  EXPECT_TRUE(hub.listener().watcher_running()) << "nobody listens to the clipboard";
}

// The stored needs: a connected remote-desktop session that takes the text (the file)
// clipboard sets the text (the file) flag; sessions that connect, have ended or are of another
// kind never do.
TEST(ClientClipboardNeeds, OnlyConnectedDesktopSessionsThatTakeAClipboardSetItsFlag) {
  testkit::XvfbServer xvfb{320, 240};
  ASSERT_TRUE(xvfb.running());
  clipboard::ClipboardHub hub(xvfb.name());
  struct Described {
    zqh::ConnType type = zqh::DEFAULT_CONN;
    ConnectionState state = ConnectionState::Connected;
    bool keyboard = true, clipboard = true, file = true;
    bool disable_clipboard = false, view_only = false, file_copy_paste = true;
  };
  struct Case {
    const char* name;
    std::vector<Described> sessions;
    bool text, file;
  };
  const auto connecting = ConnectionState::Connecting, down = ConnectionState::Disconnected;
  const std::vector<Case> cases{
      {"no session", {}, false, false},
      {"connected desktop", {{}}, true, true},
      {"still connecting", {{.state = connecting}}, false, false},
      {"ended", {{.state = down}}, false, false},
      {"file transfer", {{.type = zqh::FILE_TRANSFER}}, false, false},
      {"keyboard withdrawn", {{.keyboard = false}}, false, false},
      {"clipboard withdrawn", {{.clipboard = false}}, false, true},
      {"files withdrawn", {{.file = false}}, true, false},
      {"clipboard disabled", {{.disable_clipboard = true}}, false, true},
      {"view only", {{.view_only = true}}, false, false},
      {"file copy and paste off", {{.file_copy_paste = false}}, true, false},
      {"one of two takes each", {{.clipboard = false}, {.file = false}}, true, true},
      {"the taking one still connects", {{.view_only = true}, {.state = connecting}}, false, false},
  };
  for (const auto& c : cases) {
    ClientClipboard clip(hub);
    std::vector<std::shared_ptr<Session>> sessions;
    for (const auto& d : c.sessions) {
      sessions.push_back(loop_session({d.type, 1, d.state}));
      auto& s = *sessions.back();
      s.keyboard_permission = d.keyboard;
      s.clipboard_permission = d.clipboard;
      s.file_permission = d.file;
      s.write([&](SessionLoginState& st) {
        st.profile.disable_clipboard = d.disable_clipboard;
        st.profile.view_only = d.view_only;
        st.profile.enable_file_copy_paste = d.file_copy_paste;
      });
      clip.add_session(sessions.back());
    }
    clip.update_text_clipboard_required();
    clip.update_file_clipboard_required();
    EXPECT_EQ(clip.text_clipboard_required(), c.text) << c.name;
    EXPECT_EQ(clip.file_clipboard_required(), c.file) << c.name;
    // A session that leaves takes its need with it at the next update.
    for (auto& s : sessions) clip.remove_session(s.get());
    clip.update_text_clipboard_required();
    clip.update_file_clipboard_required();
    EXPECT_FALSE(clip.text_clipboard_required()) << c.name;
    EXPECT_FALSE(clip.file_clipboard_required()) << c.name;
  }
}

// The loop notifies its starter once it runs.
TEST(ClientClipboardLoop, TheStarterHearsTheLoopRun) {
  testkit::XvfbServer xvfb{320, 240};
  ASSERT_TRUE(xvfb.running());
  clipboard::ClipboardHub hub(xvfb.name());
  ClientClipboard clip(hub);
  boost::asio::io_context io;
  auto started = std::make_shared<zqh_common::Notify>(io.get_executor());
  ASSERT_TRUE(clip.start(started));
  auto heard = vantor::testing::run_task(io, [](std::shared_ptr<zqh_common::Notify> n) -> zqh_common::Task<bool> {
    auto waited = co_await zqh_common::timeout(10'000, n->wait());
    co_return bool(waited);
  }(started));
  EXPECT_TRUE(heard);
  auto second = std::make_shared<zqh_common::Notify>(io.get_executor());
  EXPECT_FALSE(clip.start(second)) << "a running loop is not started again";
}

// A login waits for the loop's signal at most 333 ms of the process clock.
TEST(ClientClipboardLoop, TheWaitForTheLoopEndsAfter333Ms) {
  zqh_common::ManualClock manual;
  zqh_common::ScopedClock installed(manual);
  boost::asio::io_context wait_io;
  auto never = std::make_shared<zqh_common::Notify>(wait_io.get_executor());
  auto done = boost::asio::co_spawn(wait_io, wait_for_loop_start(never), boost::asio::use_future);
  std::thread runner([&] { wait_io.run(); });
  for (int i = 0; i < 2000 && manual.sleepers() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(manual.sleepers(), 1u);
  manual.advance(332ms);
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  manual.advance(1ms);
  EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
  wait_io.stop();
  runner.join();
}

class ClientClipboardSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running());
    dir_ = fs::temp_directory_path() / ("vantor-clientclip-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (auto& s : sessions_) s->close();
    fs::remove_all(dir_);
  }
  // `sync_init`: the user asked for the first synchronisation with this peer.
  std::shared_ptr<Session> connect(ClipboardPeer& peer, bool sync_init = true) {
    auto profile = zqh_common::config::PeerProfile::load(peer.address());
    profile.sync_init_clipboard = sync_init;
    zqh_common::config::PeerProfile::store(profile, peer.address());
    SessionConfig config;
    config.peer_id = peer.address();
    config.password = "any";
    auto sink = std::make_shared<HeadlessSink>();
    config.sink = sink;
    auto session = Session::create(std::move(config));
    sink->accept_insecure(session);
    session->start();
    EXPECT_TRUE(sink->wait_event("peer_info", 10s));
    sinks_.push_back(sink);
    sessions_.push_back(session);
    return session;
  }
  void copy(const std::string& text) {
    {
      std::ofstream(dir_ / "in", std::ios::binary) << text;
    }
    ASSERT_TRUE(xvfb_.run({"xclip", "-selection", "clipboard", "-i", (dir_ / "in").string()}));
  }
  std::string paste() {
    xvfb_.run({"sh", "-c", "xclip -selection clipboard -o > " + (dir_ / "out").string()});
    std::ifstream in(dir_ / "out", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testkit::XvfbServer xvfb_{320, 240};
  testkit::DisplayEnv display_{xvfb_.name()};  // the process's clipboard is this display's
  testkit::TempConfigHome home_;
  fs::path dir_;
  std::vector<std::shared_ptr<HeadlessSink>> sinks_;
  std::vector<std::shared_ptr<Session>> sessions_;
};

TEST_F(ClientClipboardSync, FirstSyncChangesAndThePeersClipboard) {
  copy("there before");
  ClipboardPeer modern("1.5.3"), old("1.2.9");
  auto first = connect(modern);
  // The first synchronisation offers what the clipboard held.
  ASSERT_TRUE(modern.wait_count(1));
  EXPECT_TRUE(modern.received()[0].has_multi_clipboards());
  EXPECT_EQ(text_of(modern.received()[0]), "there before");
  auto second = connect(old);
  ASSERT_TRUE(old.wait_count(1));
  EXPECT_TRUE(old.received()[0].has_clipboard());  // a peer below 1.3.0 takes one entry

  // A change goes to every session, in the form each peer takes.
  copy("changed here");
  ASSERT_TRUE(modern.wait_count(2));
  ASSERT_TRUE(old.wait_count(2));
  EXPECT_EQ(text_of(modern.received()[1]), "changed here");
  EXPECT_TRUE(modern.received()[1].has_multi_clipboards());
  EXPECT_TRUE(old.received()[1].has_clipboard());
  EXPECT_EQ(text_of(old.received()[1]), "changed here");

  // The peer's clipboard is written here and not sent anywhere: sharing between sessions is off.
  zqh::Message from_peer;
  auto* entry = from_peer.mutable_multi_clipboards()->add_clipboards();
  entry->set_format(zqh::Text);
  entry->set_content("from the modern peer");
  modern.send(from_peer);
  for (int i = 0; i < 300 && paste() != "from the modern peer"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(paste(), "from the modern peer");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(modern.received().size(), 2u);
  EXPECT_EQ(old.received().size(), 2u);

  // Allowed: the other session gets it, the sender does not.
  zqh_common::config::LocalConfig::set_option("allow-sync-clipboard-between-sessions", "Y");
  entry->set_content("shared on");
  modern.send(from_peer);
  ASSERT_TRUE(old.wait_count(3));
  EXPECT_EQ(text_of(old.received()[2]), "shared on");
  EXPECT_TRUE(old.received()[2].has_clipboard());
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(modern.received().size(), 2u);
  EXPECT_EQ(old.received().size(), 3u);
}

TEST_F(ClientClipboardSync, WithoutTheFirstSyncOnlyLaterChangesGoToThePeer) {
  copy("there before");
  ClipboardPeer peer("1.5.3");
  auto session = connect(peer, false);
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(peer.received().empty());
  copy("changed here");
  ASSERT_TRUE(peer.wait_count(1));
  EXPECT_EQ(text_of(peer.received()[0]), "changed here");
}

// The process's text need follows the peer's clipboard permission, and so do the changes the
// loop sends.
TEST_F(ClientClipboardSync, TheTextNeedFollowsThePeersClipboardPermission) {
  testkit::LogCapture log;
  ClipboardPeer peer("1.5.3");
  auto session = connect(peer, false);
  auto& clip = ClientClipboard::process();
  auto need_becomes = [&](bool want) {
    for (int i = 0; i < 1000 && clip.text_clipboard_required() != want; ++i) std::this_thread::sleep_for(10ms);
    return clip.text_clipboard_required() == want;
  };
  ASSERT_TRUE(need_becomes(true));
  auto permission = [](bool enabled) {
    zqh::Message msg;
    auto* p = msg.mutable_misc()->mutable_permission_info();
    p->set_permission(zqh::PermissionInfo::Clipboard);
    p->set_enabled(enabled);
    return msg;
  };
  peer.send(permission(false));
  ASSERT_TRUE(need_becomes(false));
  // The log names the permission the way the schema does.
  EXPECT_EQ(log.count("Change permission Clipboard -> false"), 1u);
  copy("while withdrawn");
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(peer.received().empty());
  peer.send(permission(true));
  ASSERT_TRUE(need_becomes(true));
  copy("granted again");
  ASSERT_TRUE(peer.wait_count(1));
  EXPECT_EQ(text_of(peer.received()[0]), "granted again");
  session->close();
  EXPECT_TRUE(need_becomes(false)) << "the ended session takes its need with it";
}

TEST_F(ClientClipboardSync, CopiedScreenshotReadsBackByteExact) {
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < (1 << 20); ++i) png += static_cast<char>((i * 2654435761u) >> 24);
  store_screenshot(png);
  ASSERT_EQ(handle_screenshot_action("1", screenshot_clipboard_writer()), "");
  clipboard::ClipboardHub::process().wait_writer_idle();
  xvfb_.run({"sh", "-c", "xclip -selection clipboard -o -t image/png > " + (dir_ / "shot").string()});
  std::ifstream in(dir_ / "shot", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == png);
}

}  // namespace
}  // namespace vantor::client
