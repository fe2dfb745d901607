// test-label: server
// The link between a connection and the connection manager over the "_cm" channel, against a
// stand-in manager in this process (or started as a helper process) on a temporary runtime
// folder: what each side's items become on the channel, `ClickTime` answered by the link,
// blocks in raw frames both ways, a message over the frame limit left out, starting a manager
// when none answers, giving up after 20 tries, waiting while the login window shows, talking
// only to the console user's manager when running as root, and an approval reaching the
// peer's login.

#include "src/server/connection/cm_link.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/paths.h"
#include "src/ipc/connection.h"
#include "src/ipc/server.h"
#include "src/server/child_processes.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/fake_manager.h"
#include "tests/fixtures/test_main.h"
#include "tests/fixtures/eventually.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <deque>
#include <filesystem>
#include <thread>

extern char** environ;

namespace vantor::server {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cfg = zqh_common::config;
using ipc::Data;
using zqh_common::Task;
using namespace std::chrono_literals;

Data data_of(auto value) {
  Data d;
  d.value = std::move(value);
  return d;
}

using vantor::testkit::eventually;

// A stand-in manager: accepts on a listener, records every message as its text (and every raw
// frame), answers through `answer`, and sends what the test pushes.
class StandInManager {
 public:
  // Replies to one message of the link.
  std::function<std::vector<Data>(const Data&)> answer = [](const Data&) { return std::vector<Data>{}; };

  // On this user's "_cm" channel, or on `path`.
  void start(std::optional<std::string> path = std::nullopt) {
    auto bound = asio::co_spawn(io_, bind(std::move(path)), asio::use_future);
    thread_ = std::thread([this] { io_.run(); });
    ASSERT_TRUE(bound.get());
  }
  ~StandInManager() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    asio::post(io_, [this] {
      if (listener_) listener_->close();
      for (auto* c : conns_) c->close();
    });
    work_.reset();  // the tasks end with their listener and sockets
    thread_.join();
  }

  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Sends `data` (and `raw` as the following frame) on every open connection.
  void push(Data data, std::optional<std::string> raw = std::nullopt) {
    asio::post(io_, [this, data, raw] { queue(data, raw); });
  }
  // Closes every connection, as a manager window that goes away.
  void close_connections() {
    asio::post(io_, [this] {
      for (auto* c : conns_) c->close();
    });
  }

 private:
  Task<bool> bind(std::optional<std::string> path) {
    if (!path) {
      auto listener = co_await ipc::bind_listener("_cm");
      if (!listener) {
        ADD_FAILURE() << listener.error().message;
        co_return false;
      }
      listener_ = std::move(*listener);
    } else {
      ::unlink(path->c_str());
      listener_ = std::make_unique<ipc::Listener>(io_, asio::local::stream_protocol::endpoint(*path));
    }
    asio::co_spawn(io_, accept_loop(), asio::detached);
    co_return true;
  }
  Task<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await listener_->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
      }
      asio::co_spawn(io_, serve(std::make_shared<ipc::IpcConnection>(std::move(socket), ipc::kFrameLimit)),
                     asio::detached);
    }
  }
  Task<void> serve(std::shared_ptr<ipc::IpcConnection> conn) {
    conns_.push_back(conn.get());
    for (;;) {
      auto next = co_await conn->next();
      if (!next) break;
      if (!*next) continue;
      std::string text = (*next)->serialize();
      std::optional<std::string> raw;
      if (auto* fs = std::get_if<Data::FS>(&(*next)->value); fs && std::holds_alternative<ipc::FS::WriteBlock>(fs->value.value)) {
        auto bytes = co_await conn->next_raw();
        if (!bytes) break;
        raw = std::string(bytes->begin(), bytes->end());
      }
      {
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
        if (raw) texts_.push_back("raw:" + *raw);
      }
      for (auto& reply : answer(**next)) queue(reply, std::nullopt);
    }
    std::erase(conns_, conn.get());
  }
  // Messages go out one at a time, in order (on io_ only).
  void queue(Data data, std::optional<std::string> raw) {
    outbox_.emplace_back(std::move(data), std::move(raw));
    if (!sending_) {
      sending_ = true;
      asio::co_spawn(io_, drain(), asio::detached);
    }
  }
  Task<void> drain() {
    while (!outbox_.empty()) {
      auto [data, raw] = std::move(outbox_.front());
      outbox_.pop_front();
      for (auto* conn : std::vector(conns_)) {
        if (!co_await conn->send(data)) continue;
        if (raw) co_await conn->send_raw(zqh_common::Bytes(raw->begin(), raw->end()));
      }
    }
    sending_ = false;
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_;
  std::unique_ptr<ipc::Listener> listener_;
  std::vector<ipc::IpcConnection*> conns_;  // on io_ only
  std::deque<std::pair<Data, std::optional<std::string>>> outbox_;
  bool sending_ = false;
  std::mutex mutex_;
  std::vector<std::string> texts_;
  size_t accepted_ = 0;
};

// A manager process: serves "_cm" of its user (or `path`, after switching to user `uid`), and
// answers a login that is not yet authorised with `Authorize`. Ends when its link ends.
VANTOR_TEST_HELPER(stand_in_cm) {
  asio::io_context io;
  std::unique_ptr<ipc::Listener> listener;
  if (args.size() == 2) {
    uid_t uid = static_cast<uid_t>(std::stoul(args[1]));
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return 3;
    ::unlink(args[0].c_str());
    listener = std::make_unique<ipc::Listener>(io, asio::local::stream_protocol::endpoint(args[0]));
  } else {
    auto bound = asio::co_spawn(io, ipc::bind_listener("_cm"), asio::use_future);
    io.run();
    io.restart();
    auto result = bound.get();
    if (!result) return 4;
    listener = std::move(*result);
  }
  auto served = asio::co_spawn(
      io,
      [&]() -> Task<int> {
        auto [ec, socket] = co_await listener->async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return 5;
        ipc::IpcConnection conn(std::move(socket), ipc::kFrameLimit);
        for (;;) {
          auto next = co_await conn.next();
          if (!next) co_return 0;
          if (!*next) continue;
          if (auto* login = std::get_if<Data::Login>(&(*next)->value); login && !login->authorized) {
            co_await conn.send(data_of(Data::Authorize{}));
          }
        }
      },
      asio::use_future);
  io.run();
  return served.get();
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  std::vector<std::string> copies(argv);
  for (auto& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

using testing::CmLinkEnd;

class CmLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.root() / "run");
    auto& p = cm_link_platform();
    p.console_owner = [this] {
      std::lock_guard lock(owner_mutex);
      return owner;
    };
    p.runs_as_root = [] { return false; };
    p.last_click_time = [] { return int64_t{1'700'000'123'456}; };
    p.run_me = [this](const std::vector<std::string>& args) -> zqh_common::Result<StartedChild> {
      started_args.push_back(args);
      return zqh_common::Error::other("no manager program in this test");
    };
    p.cm_path = [this](std::optional<uid_t> uid) {
      ++connect_attempts;
      return saved.cm_path(uid);
    };
  }
  void TearDown() override { cm_link_platform() = saved; }

  void set_owner(std::string text) {
    std::lock_guard lock(owner_mutex);
    owner = std::move(text);
  }
  size_t exits(const std::string& reason) { return logs.count("ipc to connection manager exit: " + reason); }
  // Opens `link` for connection `id` and logs it in; the manager's first answer lets it in.
  void log_in(CmLinkEnd& link, ConnId id) {
    link.open(id);
    CmLogin login;
    login.id = id;
    link.sink(login);
    ASSERT_TRUE(eventually([&] { return !link.items().empty(); }));
    EXPECT_TRUE(std::holds_alternative<CmAuthorize>(link.items()[0]));
  }
  // The child left the list once reaped.
  static bool reaped(pid_t child) {
    child_processes().reap_finished();
    auto pids = child_processes().pids();
    return std::find(pids.begin(), pids.end(), child) == pids.end();
  }

  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  CmLinkPlatform saved = cm_link_platform();
  std::mutex owner_mutex;
  std::string owner = "1000";
  std::vector<std::vector<std::string>> started_args;
  std::atomic<int> connect_attempts{0};
};

TEST_F(CmLinkTest, ItemsOfTheConnectionReachAnAnsweringManagerAsTheirMessages) {
  StandInManager cm;
  cm.start();
  CmLinkEnd link;
  link.open(7);
  CmLogin login;
  login.id = 7;
  login.peer_id = "123456789";
  login.name = "alice";
  login.port_forward = "127.0.0.1:22";
  login.is_file_transfer = true;
  login.permissions.keyboard = true;
  login.permissions.file = true;
  login.permissions.privacy_mode = true;
  login.from_switch = true;
  zqh::FileDirectory files;
  auto* entry = files.add_entries();
  entry->set_name("a.txt");
  entry->set_size(5);
  const std::pair<ToCm, std::vector<std::string>> rows[] = {
      {login,
       {R"({"t":"Login","c":{"id":7,"is_file_transfer":true,"is_view_camera":false,"is_terminal":false,)"
        R"("peer_id":"123456789","name":"alice","avatar":"","authorized":false,"port_forward":"127.0.0.1:22",)"
        R"("keyboard":true,"clipboard":false,"audio":false,"file":true,"file_transfer_enabled":true,"restart":false,)"
        R"("recording":false,"block_input":false,"privacy_mode":true,"from_switch":true}})"}},
      {CmChat{"hi"}, {R"({"t":"ChatMessage","c":{"text":"hi"}})"}},
      {CmClosed{false}, {R"({"t":"Close"})"}},
      {CmClosed{true}, {R"({"t":"Disconnected"})"}},
      {CmVoiceCallClosed{"ended"}, {R"({"t":"CloseVoiceCall","c":"ended"})"}},
      {CmFileTransferLog{"remove", "{}"}, {R"({"t":"FileTransferLog","c":["remove","{}"]})"}},
      // The block's bytes go in the raw frame after the message, not in it.
      {CmFs{FsWriteBlock{3, 1, "blk", true}},
       {R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":3,"file_num":1,"data":[],"compressed":true}}})", "raw:blk"}},
      // Requests of a read job name the connection they come from.
      {CmFs{FsCancelRead{4}}, {R"({"t":"FS","c":{"t":"CancelRead","c":{"id":4,"conn_id":7}}})"}},
      {CmFs{FsSendConfirmForRead{4, 2, true, 9}},
       {R"({"t":"FS","c":{"t":"SendConfirmForRead","c":{"id":4,"file_num":2,"skip":true,"offset_blk":9,"conn_id":7}}})"}},
      {CmFs{FsNewWrite{5, "/tmp/in", 0, files.SerializeAsString(), true, 5, 7}},
       {R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/tmp/in","id":5,"file_num":0,"files":[["a.txt",5]],)"
        R"("overwrite_detection":true,"total_size":5,"conn_id":7}}})"}},
  };
  std::vector<std::string> expected;
  for (const auto& [item, texts] : rows) {
    link.sink(item);
    expected.insert(expected.end(), texts.begin(), texts.end());
  }
  ASSERT_TRUE(eventually([&] { return cm.texts().size() >= expected.size(); }));
  EXPECT_EQ(cm.texts(), expected);
  EXPECT_TRUE(started_args.empty());  // the answering manager was used as it is
  EXPECT_EQ(cm.accepted(), 1u);
  cm.stop();
  EXPECT_TRUE(eventually([&] { return link.ended(); }));
  EXPECT_EQ(exits("reset by the peer"), 1u);
}

// A message too large for one frame of the channel is left out; the link and what follows go on.
TEST_F(CmLinkTest, AMessageOverTheFrameLimitIsLeftOutAndTheLinkGoesOn) {
  StandInManager cm;
  cm.start();
  CmLinkEnd link;
  link.open(8);
  link.sink(CmChat{"before"});
  link.sink(CmChat{std::string(ipc::kFrameLimit, 'x')});
  link.sink(CmChat{"after"});
  const std::vector<std::string> expected{R"({"t":"ChatMessage","c":{"text":"before"}})",
                                          R"({"t":"ChatMessage","c":{"text":"after"}})"};
  EXPECT_TRUE(eventually([&] { return cm.texts().size() >= expected.size(); }));
  EXPECT_EQ(cm.texts(), expected);
  EXPECT_FALSE(link.ended());
  EXPECT_EQ(cm.accepted(), 1u);
}

TEST_F(CmLinkTest, TheManagersMessagesReachTheConnectionAndClickTimeIsAnsweredByTheLink) {
  StandInManager cm;
  cm.start();
  CmLinkEnd link;
  link.open(7);
  link.sink(CmChat{"hello"});  // connects the link
  ASSERT_TRUE(eventually([&] { return cm.texts().size() == 1; }));

  cm.push(data_of(Data::ClickTime{0}));
  cm.push(data_of(Data::Authorize{}));
  cm.push(data_of(Data::FileBlockFromCM{3, 1, {}, true, 7}), "xyz");
  cm.push(data_of(Data::ReadJobInitResult{3, 1, false, 7, ipc::ResultError{"denied"}}));
  cm.push(data_of(Data::SwitchPermission{"keyboard", false}));
  cm.push(data_of(Data::Theme{"dark"}));  // nothing the connection takes
  cm.push(data_of(Data::Close{}));
  ASSERT_TRUE(eventually([&] { return link.items().size() >= 5; }));
  auto items = link.items();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<CmAuthorize>(items[0]));
  auto* block = std::get_if<CmFileBlock>(&items[1]);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->data, "xyz");
  EXPECT_EQ(std::tie(block->id, block->file_num, block->compressed, block->conn_id), std::make_tuple(3, 1, true, 7));
  auto* init = std::get_if<CmReadJobInitResult>(&items[2]);
  ASSERT_TRUE(init);
  EXPECT_EQ(std::get<std::string>(init->result), "denied");
  auto* permission = std::get_if<CmSwitchPermission>(&items[3]);
  ASSERT_TRUE(permission);
  EXPECT_EQ(permission->name, "keyboard");
  EXPECT_FALSE(permission->enabled);
  EXPECT_TRUE(std::holds_alternative<CmClose>(items[4]));
  // The click time went back to the manager, not to the connection (the manager reads it on its
  // own thread, maybe after the connection got everything else).
  ASSERT_TRUE(eventually([&] { return cm.texts().size() >= 2; }));
  EXPECT_EQ(cm.texts().at(1), R"({"t":"ClickTime","c":1700000123456})");

  // The connection goes: the link ends.
  link.sink = nullptr;
  EXPECT_TRUE(eventually([&] { return link.ended(); }));
  EXPECT_EQ(exits("expected"), 1u);
}

TEST_F(CmLinkTest, StartsAManagerWhenNoneAnswersAndListsItsProcess) {
  pid_t started = -1;
  cm_link_platform().run_me = [&](const std::vector<std::string>& args) -> zqh_common::Result<StartedChild> {
    EXPECT_EQ(args, std::vector<std::string>{"--cm"});
    started = spawn(testkit::helper_command("stand_in_cm"));
    if (started < 0) return zqh_common::Error::other("spawn failed");
    return StartedChild(started);
  };
  CmLinkEnd link;
  ASSERT_NO_FATAL_FAILURE(log_in(link, 9));
  auto listed = child_processes().pids();
  EXPECT_NE(std::find(listed.begin(), listed.end(), started), listed.end());

  // The connection ends, so does the manager's link and the manager; the reaper collects it.
  link.sink = nullptr;
  ASSERT_TRUE(eventually([&] { return link.ended(); }));
  ASSERT_TRUE(eventually([&] { return reaped(started); }));
}

// Drives the link's pauses on a manual clock until it ends; the clock time it took.
std::chrono::milliseconds drive_until_ended(zqh_common::ManualClock& clock, CmLinkEnd& link) {
  auto start = clock.now();
  auto limit = std::chrono::steady_clock::now() + 20s;
  while (!link.ended() && std::chrono::steady_clock::now() < limit) {
    if (auto next = clock.next_deadline()) {
      clock.advance(std::max<zqh_common::Clock::Duration>(*next - clock.now(), 1ms));
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(link.ended());
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
}

TEST_F(CmLinkTest, AManagerThatNeverAnswersIsGivenUpAfterTwentyTries) {
  struct Row {
    const char* name;
    bool root;
    // What starting the manager does: "never answers" starts a process that never listens.
    enum { NeverAnswers, StartFails, NoConsoleUser } start;
    size_t failed_runs;
    int attempts;
    std::chrono::milliseconds at_least;
    const char* exit;
  };
  const Row rows[] = {
      {"own user", false, Row::NeverAnswers, 0, 21, 6000ms, "Failed to connect to connection manager"},
      {"own user, start fails", false, Row::StartFails, 0, 1, 0ms, "no such program"},
      {"root, start fails each time", true, Row::StartFails, 10, 21, 16000ms, "Failed to connect to connection manager"},
      {"root, no console user", true, Row::NoConsoleUser, 0, 21, 6000ms, "Failed to connect to connection manager"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    zqh_common::ManualClock clock;
    zqh_common::ScopedClock scoped(clock);
    logs.clear();
    connect_attempts = 0;
    std::vector<pid_t> children;
    auto& p = cm_link_platform();
    p.runs_as_root = [&] { return row.root; };
    set_owner("65534");
    p.run_me = [&](const std::vector<std::string>&) -> zqh_common::Result<StartedChild> {
      if (row.start == Row::StartFails) return zqh_common::Error::other("no such program");
      children.push_back(spawn({"/bin/sleep", "600"}));
      return StartedChild(children.back());
    };
    p.run_as_console_user = [&](const std::vector<std::string>&) -> zqh_common::Result<std::optional<StartedChild>> {
      if (row.start == Row::StartFails) return zqh_common::Error::other("boom");
      return std::optional<StartedChild>{};
    };
    p.cm_path = [&](std::optional<uid_t>) {
      ++connect_attempts;
      return (home.root() / "nobody-listens").string();
    };
    CmLinkEnd link;
    link.open(1);
    link.sink(CmChat{"waits for the manager"});
    auto took = drive_until_ended(clock, link);
    EXPECT_EQ(connect_attempts.load(), row.attempts);
    EXPECT_GE(took, row.at_least);
    EXPECT_EQ(logs.count("Failed to run cm: boom"), row.failed_runs);
    EXPECT_EQ(exits(row.exit), 1u);
    for (pid_t pid : children) {
      auto pids = child_processes().pids();
      EXPECT_NE(std::find(pids.begin(), pids.end(), pid), pids.end());
      ::kill(pid, SIGKILL);
    }
  }
}

TEST_F(CmLinkTest, WaitsWhileTheLoginWindowShowsAndFailsAtOnceWithoutAGraphicalSession) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  StandInManager cm;
  cm.start();

  // Moves the clock a second at a time until `condition` holds.
  auto advance_until = [&](const std::function<bool()>& condition) {
    return eventually([&] {
      clock.advance(1s);
      return condition();
    });
  };
  set_owner("0");
  EXPECT_TRUE(has_graphical_session());
  CmLinkEnd waiting;
  waiting.open(2);
  waiting.sink(CmChat{"queued while waiting"});
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    clock.advance(1s);
  }
  EXPECT_EQ(connect_attempts.load(), 0);
  EXPECT_EQ(cm.accepted(), 0u);
  set_owner("1000");
  // What the connection queued meanwhile is delivered.
  ASSERT_TRUE(advance_until([&] { return cm.texts().size() == 1; }));
  EXPECT_EQ(cm.texts()[0], R"({"t":"ChatMessage","c":{"text":"queued while waiting"}})");

  // A connection that ends while the login window shows ends its link at the next look.
  set_owner("0");
  CmLinkEnd abandoned;
  abandoned.open(3);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  abandoned.sink = nullptr;
  EXPECT_TRUE(advance_until([&] { return abandoned.ended(); }));
  EXPECT_EQ(exits("expected"), 1u);

  set_owner("");
  EXPECT_FALSE(has_graphical_session());
  CmLinkEnd none;
  none.open(4);
  EXPECT_TRUE(eventually([&] { return none.ended(); }));
  EXPECT_EQ(exits("no graphical session to show the connection manager in"), 1u);
  waiting.sink = nullptr;
  EXPECT_TRUE(eventually([&] { return waiting.ended(); }));
}

TEST_F(CmLinkTest, AsRootOnlyTheConsoleUsersOwnManagerIsUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a manager as another user";
  constexpr uid_t kConsoleUser = 65534;
  testkit::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  auto sockets = dir.path() / "cm";
  fs::create_directories(sockets);
  ASSERT_EQ(::chmod(sockets.c_str(), 0777), 0);
  const std::string path = (sockets / "ipc_cm").string();

  // A manager run by root answers on the console user's socket: not used.
  auto impostor = std::make_unique<StandInManager>();
  impostor->start(path);
  pid_t started = -1;
  auto& p = cm_link_platform();
  p.runs_as_root = [] { return true; };
  set_owner(std::to_string(kConsoleUser));
  p.cm_path = [&](std::optional<uid_t> uid) {
    EXPECT_EQ(uid, std::optional<uid_t>(kConsoleUser));
    ++connect_attempts;
    return path;
  };
  p.run_as_console_user = [&](const std::vector<std::string>& args) -> zqh_common::Result<std::optional<StartedChild>> {
    EXPECT_EQ(args, std::vector<std::string>{"--cm"});
    impostor.reset();
    started = spawn(testkit::helper_command("stand_in_cm", {path, std::to_string(kConsoleUser)}));
    if (started < 0) return zqh_common::Error::other("spawn failed");
    return std::optional<StartedChild>(StartedChild(started));
  };
  CmLinkEnd link;
  ASSERT_NO_FATAL_FAILURE(log_in(link, 5));
  EXPECT_GE(logs.count("is served by uid 0: not used"), 1u);
  link.sink = nullptr;
  ASSERT_TRUE(eventually([&] { return link.ended(); }));
  ASSERT_TRUE(eventually([&] { return reaped(started); }));
}

// A whole connection: the login waits for the local user's click, which comes from the
// manager over the channel.
class CmLinkApproval : public testing::ManagerLink {
 protected:
  void SetUp() override {
    ManagerLink::SetUp();
    fs::create_directories(home.root() / "run");
    auto& p = cm_link_platform();
    p.console_owner = [] { return std::string("1000"); };
    p.runs_as_root = [] { return false; };
    connection_hooks().open_cm_link = open_cm_link;
  }
  void TearDown() override {
    ManagerLink::TearDown();
    cm_link_platform() = saved;
  }
  CmLinkPlatform saved = cm_link_platform();
};

TEST_F(CmLinkApproval, AClickInTheManagerLetsThePeerIn) {
  StandInManager cm;
  cm.answer = [](const Data& d) {
    auto* login = std::get_if<Data::Login>(&d.value);
    if (login && !login->authorized) return std::vector<Data>{data_of(Data::Authorize{})};
    return std::vector<Data>{};
  };
  cm.start();
  cfg::Config::set_option("approve-mode", "click");
  cfg::update_temporary_password();
  auto [peer, first] = login(nullptr, "");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->error(), "No Password Access");
  auto second = run(peer->next_login_response());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->has_peer_info());
  // The manager was asked through the channel.
  ASSERT_FALSE(cm.texts().empty());
  EXPECT_NE(cm.texts()[0].find(R"("authorized":false)"), std::string::npos);
}

// The window that was open when the request came closes before anyone answered (its last card
// was cancelled just then): a new manager is started and the request waits there.
TEST_F(CmLinkApproval, AWaitingLoginMovesToTheNextManagerWhenTheFirstGoesAway) {
  auto closing = std::make_unique<StandInManager>();
  closing->start();
  StandInManager next;
  next.answer = [](const Data& d) {
    auto* login = std::get_if<Data::Login>(&d.value);
    if (login && !login->authorized) return std::vector<Data>{data_of(Data::Authorize{})};
    return std::vector<Data>{};
  };
  std::atomic<int> starts{0};
  cm_link_platform().run_me = [&](const std::vector<std::string>& args) -> zqh_common::Result<StartedChild> {
    EXPECT_EQ(args, std::vector<std::string>{"--cm"});
    ++starts;
    next.start();
    const pid_t child = spawn({"/bin/true"});
    if (child < 0) return zqh_common::Error::other("spawn failed");
    return StartedChild(child);
  };
  cfg::Config::set_option("approve-mode", "click");
  cfg::update_temporary_password();
  auto [peer, first] = login(nullptr, "");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->error(), "No Password Access");
  ASSERT_TRUE(eventually([&] { return !closing->texts().empty(); }));
  closing.reset();  // the old window exits with the request unanswered

  auto second = run(peer->next_login_response());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->has_peer_info()) << second->error();
  EXPECT_EQ(starts.load(), 1);
  ASSERT_FALSE(next.texts().empty());
  EXPECT_NE(next.texts()[0].find(R"("authorized":false)"), std::string::npos) << "the request is shown again";
}

TEST_F(CmLinkApproval, AWaitingLoginIsRefusedOnceNoManagerCanAnswerIt) {
  // The manager cannot be started; the start is held until the peer waits for its answer.
  std::promise<void> release;
  auto released = release.get_future().share();
  cm_link_platform().run_me = [released](const std::vector<std::string>&) -> zqh_common::Result<StartedChild> {
    released.wait();
    return zqh_common::Error::other("no manager program here");
  };
  cfg::Config::set_option("approve-mode", "click");
  cfg::update_temporary_password();
  auto [peer, first] = login(nullptr, "");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->error(), "No Password Access");
  release.set_value();
  auto second = run(peer->next_login_response());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->error(), kNoApproverText);
}

}  // namespace
}  // namespace vantor::server
