// test-label: ipc
// IPC servers on real sockets in a temporary runtime folder: socket modes under umask 077 and
// the pid file, junk frames skipped on the main channel, a live server left alone by a second
// one, stale leftovers replaced, and the "_service" rules (only SyncConfig, refused peers).
#include "src/ipc/server.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/paths.h"
#include "src/ipc/fs.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

namespace vantor::ipc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using vantor::testing::run_task;

Data theme(std::string text) {
  Data d;
  d.value = Data::Theme{std::move(text)};
  return d;
}

// A temporary runtime folder, umask 077, and a record of what the handler saw. The handler
// echoes every message.
struct ServerFixture {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  mode_t old_umask = ::umask(077);
  asio::io_context io;
  std::vector<Data> handled;
  Handler handler = [this](IpcConnection& conn, Data d) -> Task<void> {
    handled.push_back(d);
    if (std::holds_alternative<Data::SyncConfig>(d.value)) {
      Data answer;
      answer.value = Data::SecurityConfigError{"no"};
      co_await conn.send(answer);
    } else {
      co_await conn.send(d);
    }
  };

  ServerFixture() { fs::create_directories(home.root() / "run"); }
  ~ServerFixture() { ::umask(old_umask); }

  void start(std::string postfix, Authorizer authorize = [](IpcConnection&, std::string_view) { return true; }) {
    asio::co_spawn(io, start_async(postfix, handler, std::move(authorize)), asio::detached);
    // The server is up once it accepts.
    for (int i = 0; i < 500; ++i) {
      if (run_task(io, connect(1000, postfix))) return;
      run_task(io, zqh_common::sleep_ms(10));
    }
    FAIL() << "server did not start";
  }
  IpcConnectionPtr client(std::string postfix) {
    auto conn = run_task(io, connect(1000, postfix));
    EXPECT_TRUE(conn) << conn.error().message;
    return conn ? std::move(*conn) : nullptr;
  }
};

TEST(IpcServer, MainChannelSkipsJunkAndWritesItsPidFile) {
  ServerFixture f;
  f.start("");
  const std::string path = zqh_common::config::ipc_path("");
  EXPECT_EQ(testkit::file_mode(path), 0600u);
  EXPECT_EQ(testkit::file_mode(fs::path(path).parent_path()), 0700u);
  EXPECT_EQ(testkit::read_file(path + ".pid"), std::to_string(::getpid()));
  auto c = f.client("");
  ASSERT_TRUE(c);
  ASSERT_TRUE(run_task(f.io, c->send_raw({'n', 'o', 't'})));
  ASSERT_TRUE(run_task(f.io, c->send(theme("dark"))));
  auto back = run_task(f.io, c->next_timeout(10'000));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, theme("dark"));
  EXPECT_EQ(f.handled, std::vector<Data>{theme("dark")});
}

TEST(IpcServer, SecondServerLeavesTheLiveOneAlone) {
  for (std::string postfix : {"", "_service"}) {
    ServerFixture f;
    f.start(postfix);
    const std::string path = zqh_common::config::ipc_path(postfix);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto second = run_task(f.io, bind_listener(postfix));
    EXPECT_FALSE(second) << postfix;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << postfix;
    EXPECT_EQ(testkit::read_file(path + ".pid"), std::to_string(::getpid()));
    EXPECT_EQ(f.logs.count("Failed to start ipc" + postfix + " server at path " + path + ": "), 1u) << postfix;
    // The first still serves.
    EXPECT_TRUE(run_task(f.io, ipc_fs::is_server_alive(postfix))) << postfix;
  }
}

TEST(IpcServer, ServersStartingAtOnceLeaveOneReachable) {
  ServerFixture f;
  const std::string path = zqh_common::config::ipc_path("");
  for (int round = 0; round < 40; ++round) {
    std::array<asio::io_context, 2> ios;
    std::array<std::optional<Result<std::unique_ptr<Listener>>>, 2> bound;
    std::latch ready(2);
    std::array<std::thread, 2> starts;
    for (size_t i = 0; i < 2; ++i) {
      starts[i] = std::thread([&, i] {
        ready.arrive_and_wait();
        bound[i] = run_task(ios[i], bind_listener(""));
      });
    }
    for (auto& t : starts) t.join();
    const size_t started = (*bound[0] ? 1 : 0) + (*bound[1] ? 1 : 0);
    ASSERT_EQ(started, 1u) << "round " << round;
    // The one that started listens on the socket at the path.
    Listener& winner = *bound[0] ? ***bound[0] : ***bound[1];
    asio::local::stream_protocol::socket client(f.io);
    boost::system::error_code ec;
    client.connect(asio::local::stream_protocol::endpoint(path), ec);
    ASSERT_FALSE(ec) << ec.message();
    winner.non_blocking(true);
    winner.accept(ec);
    ASSERT_FALSE(ec) << "round " << round << ": " << ec.message();
    bound = {};
    ASSERT_TRUE(ipc_fs::remove_stale_socket(""));
  }
}

TEST(IpcServer, StaleLeftoversAreReplaced) {
  // A child that has exited leaves a pid nobody has.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  struct Case {
    std::string name;
    std::optional<std::string> pid_content;  // nothing: a symbolic link
  };
  for (const auto& c : std::vector<Case>{{"dead pid", std::to_string(child)},
                                         {"letters", "abc"},
                                         {"empty", ""},
                                         {"link", std::nullopt}}) {
    ServerFixture f;
    const std::string path = zqh_common::config::ipc_path("");
    ASSERT_TRUE(ipc_fs::ensure_secure_parent_dir(path, ""));
    {
      // Bound and closed: the file stays and refuses connections.
      asio::local::stream_protocol::acceptor dead(f.io, asio::local::stream_protocol::endpoint(path));
    }
    ASSERT_TRUE(fs::exists(path));
    const fs::path target = f.home.root() / "target";
    std::ofstream(target) << "keep";
    if (c.pid_content)
      std::ofstream(path + ".pid") << *c.pid_content;
    else
      fs::create_symlink(target, path + ".pid");
    auto listener = run_task(f.io, bind_listener(""));
    ASSERT_TRUE(listener) << c.name << ": " << listener.error().message;
    EXPECT_TRUE(run_task(f.io, connect(1000, ""))) << c.name;
    if (c.pid_content) {
      EXPECT_EQ(testkit::read_file(path + ".pid"), std::to_string(::getpid())) << c.name;
    } else {
      EXPECT_TRUE(fs::is_symlink(path + ".pid"));
      EXPECT_EQ(f.logs.count("Failed to write pid file for postfix ''"), 1u);
    }
    EXPECT_EQ(testkit::read_file(target), "keep") << c.name;
  }
}

TEST(IpcServer, SocketPathTooLongForTheSystemIsAnError) {
  ServerFixture f;
  // A runtime folder so deep that its socket path does not fit a local-socket address.
  const fs::path deep = f.home.root() / std::string(120, 'r');
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  const std::string path = zqh_common::config::ipc_path("");
  ASSERT_GE(path.size(), sizeof(sockaddr_un{}.sun_path));

  auto listener = run_task(f.io, bind_listener(""));
  ASSERT_FALSE(listener);
  EXPECT_NE(listener.error().message.find("too long"), std::string::npos) << listener.error().message;
  EXPECT_EQ(f.logs.count("Failed to start ipc server at path " + path + ": "), 1u);
  EXPECT_FALSE(fs::exists(path + ".pid"));
  // The blocking entry point reports it too, rather than ending the thread with an exception.
  auto served = start("", f.handler);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message, listener.error().message);
}

TEST(IpcServer, ServiceChannelServesOnlySyncConfig) {
  ServerFixture f;
  f.start("_service");
  const std::string path = zqh_common::config::ipc_path("_service");
  EXPECT_EQ(testkit::file_mode(path), 0666u);
  EXPECT_EQ(testkit::file_mode(fs::path(path).parent_path()), 0711u);
  f.handled.clear();

  // An ask is handed to the handler and answered.
  {
    auto c = f.client("_service");
    ASSERT_TRUE(c);
    Data ask;
    ask.value = Data::SyncConfig{std::nullopt};
    ASSERT_TRUE(run_task(f.io, c->send(ask)));
    auto reply = run_task(f.io, c->next_timeout(10'000));
    ASSERT_TRUE(reply && *reply);
    EXPECT_TRUE(std::holds_alternative<Data::SecurityConfigError>((*reply)->value));
    EXPECT_EQ(f.handled.size(), 1u);
  }
  // Anything else, or a frame that is not a message, ends the connection unhandled.
  struct Case {
    std::string name;
    std::function<Task<Result<void>>(IpcConnection&)> send;
  };
  for (const auto& c : std::vector<Case>{
           {"config", [](IpcConnection& conn) { return conn.send_config("a", "b"); }},
           {"not json", [](IpcConnection& conn) { return conn.send_raw({'{', 'x'}); }},
       }) {
    f.logs.clear();
    auto conn = f.client("_service");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(run_task(f.io, c.send(*conn))) << c.name;
    auto reply = run_task(f.io, conn->next_timeout(10'000));
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().message, "reset by the peer") << c.name;
    EXPECT_EQ(f.handled.size(), 1u) << c.name;
    if (c.name == "config") {
      EXPECT_EQ(f.logs.count("Rejected non-sync data on protected _service IPC channel: postfix=_service, "
                             "data_kind=Discriminant(10), peer_uid=Some(" + std::to_string(::geteuid()) + ")"),
                1u);
    }
  }
}

TEST(IpcServer, RefusedPeerIsClosedBeforeAnythingIsRead) {
  ServerFixture f;
  int asked = 0;
  f.start("_uinput_0", [&](IpcConnection&, std::string_view postfix) {
    ++asked;
    EXPECT_EQ(postfix, "_uinput_0");
    return false;
  });
  auto c = f.client("_uinput_0");
  ASSERT_TRUE(c);
  (void)run_task(f.io, c->send(theme("x")));
  auto reply = run_task(f.io, c->next_timeout(10'000));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "reset by the peer");
  EXPECT_TRUE(f.handled.empty());
  EXPECT_GE(asked, 2);  // the start-up probe and this client
}

}  // namespace
}  // namespace vantor::ipc
