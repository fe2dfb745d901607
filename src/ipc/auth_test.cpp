// test-label: ipc
// Peer checks of the service-scoped channels: the uid rule, the same or sibling executable
// (on real files), a server whose program file an update replaced, refusal logs limited in
// time, the kernel's credentials of a real socket, and a root-only client refusing a server
// that is not root.
#include "src/ipc/auth.h"

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/program_copy.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace vantor::ipc::ipc_auth {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(IpcAuth, WhoIsServed) {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  const fs::path a = home.root() / "opt";
  const fs::path b = home.root() / "copy";
  fs::create_directories(a);
  fs::create_directories(b);
  for (const fs::path& p : {a / "service", a / "Vantor", a / "SERVICE", a / "other", b / "Vantor"})
    std::ofstream(p) << p.string();

  struct Case {
    std::string name;
    std::string postfix;
    PeerCredentials peer;
    std::optional<uid_t> console;
    std::optional<fs::path> peer_exe;  // nothing: its image cannot be read
    fs::path current;
    bool served;
    std::string log;  // part of the one warning expected when refused
  };
  const std::vector<Case> cases = {
      {"root, same file", "_service", {0, 77}, std::nullopt, a / "service", a / "service", true, ""},
      {"console user, same file", "_service", {501, 77}, 501, a / "Vantor", a / "Vantor", true, ""},
      {"another user", "_service", {502, 77}, 501, a / "Vantor", a / "Vantor", false,
       "peer_uid=Some(502), active_uid=Some(501)"},
      {"no uid", "_service", {std::nullopt, 77}, 501, a / "Vantor", a / "Vantor", false, "peer_uid=None"},
      {"no console, not root", "_service", {501, 77}, std::nullopt, a / "Vantor", a / "Vantor", false,
       "active_uid=None"},
      {"sibling application", "_service", {501, 77}, 501, a / "Vantor", a / "service", true, ""},
      {"sibling in capitals", "_service", {0, 77}, std::nullopt, a / "SERVICE", a / "Vantor", true, ""},
      {"copy elsewhere", "_service", {0, 77}, std::nullopt, b / "Vantor", a / "service", false,
       "err=Peer executable path mismatch on ipc channel '_service': peer_pid=77"},
      {"sibling of another name", "_service", {0, 77}, std::nullopt, a / "other", a / "service", false,
       "Peer executable path mismatch"},
      {"server of another name", "_service", {0, 77}, std::nullopt, a / "Vantor", a / "other", false,
       "Peer executable path mismatch"},
      {"sibling on uinput", "_uinput_1", {0, 77}, std::nullopt, a / "Vantor", a / "service", false,
       "postfix=_uinput_1, peer_pid=Some(77)"},
      {"no pid", "_service", {0, std::nullopt}, std::nullopt, a / "service", a / "service", false,
       "peer_pid=None, err=Failed to resolve peer pid on ipc channel '_service'"},
      {"image unreadable", "_service", {0, 77}, std::nullopt, std::nullopt, a / "service", false,
       "err=Failed to query peer process path from pid 77"},
  };
  for (const auto& c : cases) {
    logs.clear();
    Sources sources;
    sources.console_uid = [&] { return c.console; };
    sources.peer_exe = [&](uint32_t pid) -> Result<fs::path> {
      if (!c.peer_exe) return zqh_common::Error::other("Failed to query peer process path from pid " + std::to_string(pid));
      return *c.peer_exe;
    };
    sources.current_exe = [&]() -> Result<fs::path> { return c.current; };
    sources.app_name = "Vantor";
    zqh_common::RateLimiter limiter(5s);
    EXPECT_EQ(authorize(c.peer, c.postfix, sources, limiter, {}), c.served) << c.name;
    if (c.served) {
      EXPECT_TRUE(logs.lines().empty()) << c.name;
    } else {
      EXPECT_EQ(logs.count("Rejected unauthorized connection on protected service-scoped IPC channel"), 1u) << c.name;
      EXPECT_EQ(logs.count(c.log), 1u) << c.name << ": " << (logs.lines().empty() ? "" : logs.lines().back());
    }
  }
}

// Run by the test below as the child, from a copy of this program that it replaces first, as a
// package update replaces the file of a running server: a peer running the new file at the same
// path passes as the old one did, a peer of another file does not, and once the file is gone
// without a replacement nobody passes.
TEST(IpcAuth, DISABLED_ServesThePeersOfTheProgramThatReplacedItsFile) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  fs::copy_file(self, self.string() + ".new", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::rename(self.string() + ".new", self, ec);
  ASSERT_FALSE(ec) << ec.message();
  const fs::path other = self.parent_path() / "other";
  std::ofstream(other) << "other";

  testkit::LogCapture logs;
  Sources sources = system_sources();
  sources.console_uid = [] { return std::optional<uid_t>(::geteuid()); };
  fs::path peer = self;
  sources.peer_exe = [&](uint32_t) -> Result<fs::path> { return fs::canonical(peer); };
  zqh_common::RateLimiter limiter(5s);
  const PeerCredentials cred{::geteuid(), 77};
  EXPECT_TRUE(authorize(cred, "_uinput_1", sources, limiter, {}))
      << (logs.lines().empty() ? "" : logs.lines().back());
  // The main channel's client finds its server by the same path.
  auto server = find_server_user_uid();
  EXPECT_TRUE(server || server.error().message.find("current executable") == std::string::npos)
      << server.error().message;
  peer = other;
  EXPECT_FALSE(authorize(cred, "_uinput_1", sources, limiter, {}));
  EXPECT_EQ(logs.count("Peer executable path mismatch on ipc channel '_uinput_1'"), 1u);
  fs::remove(self);
  EXPECT_FALSE(authorize(cred, "_uinput_1", sources, limiter, {}));
  EXPECT_EQ(logs.count("err=Failed to canonicalize current executable path"), 1u);
}

TEST(IpcAuth, ServerWhoseProgramFileWasReplacedServesTheNewProgram) {
  EXPECT_EQ(testkit::run_test_from_program_copy("IpcAuth.DISABLED_ServesThePeersOfTheProgramThatReplacedItsFile", "Vantor"),
            0)
      << "the server whose file was replaced refused its peers";
}

TEST(IpcAuth, UidRefusalsAreLoggedOncePerFiveSecondsWithTheirCount) {
  testkit::LogCapture logs;
  Sources sources = system_sources();
  sources.console_uid = [] { return std::optional<uid_t>(501); };
  zqh_common::RateLimiter limiter(5s);
  const zqh_common::Clock::TimePoint t0{std::chrono::hours(1)};
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(authorize({502, 9}, "_service", sources, limiter, t0 + i * 100ms));
  EXPECT_EQ(logs.count("Rejected unauthorized connection"), 1u);
  EXPECT_EQ(logs.count("(x"), 0u);
  EXPECT_FALSE(authorize({502, 9}, "_service", sources, limiter, t0 + 900ms + 5s));
  EXPECT_EQ(logs.count("Rejected unauthorized connection"), 2u);
  EXPECT_EQ(logs.count("active_uid=Some(501) (x10)"), 1u);
}

TEST(IpcAuth, RealSocketPeerIsThisProcess) {
  asio::io_context io;
  LocalSocket a(io), b(io);
  asio::local::connect_pair(a, b);
  PeerCredentials cred = peer_credentials(b.native_handle());
  EXPECT_EQ(cred.uid, ::geteuid());
  EXPECT_EQ(cred.pid, ::getpid());
  EXPECT_FALSE(peer_credentials(-1).uid);
  IpcConnection conn(std::move(b), kServiceFrameLimit);
  // Our own executable passes the image test; the uid test passes for root.
  if (::geteuid() == 0) {
    EXPECT_TRUE(authorize_peer(conn, "_service"));
    // A root server passes the root-only client's check.
    LocalSocket c(io), d(io);
    asio::local::connect_pair(c, d);
    EXPECT_TRUE(require_root_peer(std::make_unique<IpcConnection>(std::move(c), kServiceFrameLimit)));
  }
}

TEST(IpcAuth, RootServiceClientRefusesAServerThatIsNotRoot) {
  // A folder that the child below can use after giving up root.
  const fs::path dir = fs::temp_directory_path() / ("vantor-auth-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);
  struct Cleanup {
    fs::path dir;
    pid_t child = -1;
    int fds[4] = {-1, -1, -1, -1};
    int own_listener = -1;
    ~Cleanup() {
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
      if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
      }
      if (own_listener >= 0) ::close(own_listener);
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  const std::string path = (dir / "s").string();
  int ready[2], stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  std::copy(ready, ready + 2, cleanup.fds);
  std::copy(stop, stop + 2, cleanup.fds + 2);
  auto listen_here = [&]() -> int {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) return -1;
    return fd;
  };
  if (::geteuid() == 0) {
    // The listener's credentials are those of the process that listens: a child as nobody,
    // which ends when the test closes its pipe.
    cleanup.child = ::fork();
    ASSERT_GE(cleanup.child, 0);
    if (cleanup.child == 0) {
      ::close(stop[1]);
      char c = 'n';
      if (::setgid(65534) == 0 && ::setuid(65534) == 0 && listen_here() >= 0) c = 'y';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(stop[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
  } else {
    cleanup.own_listener = listen_here();
    ASSERT_GE(cleanup.own_listener, 0);
  }
  asio::io_context io;
  auto conn = vantor::testing::run_task(io, connect_to_path(path, 1000, kServiceFrameLimit));
  ASSERT_TRUE(conn) << conn.error().message;
  auto checked = require_root_peer(std::move(*conn));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "Trusted-device system service is not an authenticated root peer");
}

}  // namespace
}  // namespace vantor::ipc::ipc_auth
