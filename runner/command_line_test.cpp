// test-label: config
// The application started with one argument vector per case: exit status, standard output and
// standard error of the launch modes and one-shot commands that need no running server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "src/ipc/server.h"
#include "src/version.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "libs/zqh_common/src/config/config.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
  int status = -1;
  std::string out, err;
};

// Starts `argv_text` (no shell) and collects both outputs until it exits.
Run run_program(std::vector<std::string> argv_text) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // No display: a case that reaches the UI shows how far the program got without one opening.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("QT_QPA_PLATFORM=")) env.push_back(*e);
  }
  env.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("spawn");
  Run run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  for (int open_fds = 2; open_fds > 0;) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

Run run_vantor(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VANTOR_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(std::move(argv));
}

// The program as an installed copy: its folder bound at /opt/vantor in a mount namespace of its
// own, started as root or, with `user`, as that uid and gid.
Run run_installed(const std::vector<std::string>& args, std::optional<int> user = std::nullopt) {
  const std::string as = user ? "exec setpriv --reuid=" + std::to_string(*user) + " --regid=" + std::to_string(*user) +
                                    " --clear-groups /opt/vantor/\"$0\" \"$@\""
                              : "exec /opt/vantor/\"$0\" \"$@\"";
  std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                   "mount -t tmpfs tmpfs /opt && mkdir /opt/vantor && mount --bind \"$1\" /opt/vantor "
                                   "&& shift && " + as,
                                   fs::path(VANTOR_PROGRAM).filename().string(),
                                   fs::path(VANTOR_PROGRAM).parent_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(std::move(argv));
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err_contains;  // empty: standard error must be empty
};

TEST(CommandLine, ExitStatusAndOutputPerArgumentVector) {
  vantor::testkit::TempConfigHome home;
#ifdef VANTOR_WITH_UI
  const Case ui{"", {}, 1, "", "Vantor: no display to show the window on (DISPLAY is not set)\n"};
#else
  const Case ui{"", {}, 0, "Vantor " + vantor::version() + "\n", ""};
#endif
  auto starts_ui = [&ui](std::string name, std::vector<std::string> args) {
    return Case{std::move(name), std::move(args), ui.status, ui.out, ui.err_contains};
  };
  const std::string privilege = "Installation and administrative privileges required!\n";
  const std::string usage =
      "Usage: --update [update.tar.zst --metadata vantor-update.json --signature vantor-update.json.sig]";
  const std::string missing = (home.root() / "missing.json").string();
  const std::vector<Case> cases = {
      {"version", {"--version"}, 0, vantor::version() + "\n", ""},
      {"version before server", {"--version", "--server"}, 0, vantor::version() + "\n", ""},
      starts_ui("no argument starts the UI", {}),
      starts_ui("bare link prefix", {"vantor://"}),
      starts_ui("bare link prefix with slashes", {"vantor:///"}),
      starts_ui("full link starts the UI", {"vantor://connect/1"}),
      starts_ui("noinstall with server", {"--noinstall", "--server"}),
      starts_ui("no-server alone", {"--no-server"}),
      starts_ui("unknown argument", {"--install"}),
      starts_ui("remove without operand", {"--remove"}),
      {"connect without peer", {"--connect"}, 0, "", ""},
      starts_ui("connect, no UI running", {"--connect", "123456789", "--relay"}),
      {"helper argument", {"--terminal-helper"}, 0, "", ""},
      {"install-service", {"--install-service"}, 0, "", ""},
      {"uninstall-service, nothing installed", {"--uninstall-service"}, 0, "", ""},
      {"password, two operands", {"--password", "a", "b"}, 0, "", ""},
      {"password, not installed", {"--password", "secret"}, 0, privilege, ""},
      {"unlock pin, not installed", {"--set-unlock-pin", "1234"}, 0, privilege, ""},
      {"option, not installed", {"--option", "key"}, 0, privilege, ""},
      {"option, too many operands", {"--option", "a", "b", "c"}, 0, "", ""},
      {"update, unsigned package", {"--update", "v.tar.zst"}, 1, "",
       "Command failed: an update package installs only with its signed metadata: " + usage + "\n"},
      {"update, upper-case extension", {"--update", "v.TAR.ZST"}, 1, "", "Command failed: " + usage + "\n"},
      {"update, flags swapped",
       {"--update", "v.tar.zst", "--signature", "s", "--metadata", "m"}, 1, "", "Command failed: " + usage + "\n"},
      {"update, missing metadata", {"--update", "v.tar.zst", "--metadata", missing, "--signature", missing}, 1, "",
       "Command failed: "},
      {"update of the running tree", {"--update"}, 1, "Starting update process...\n",
       "Command failed: Update app id mismatch\n"},
      {"set-id, off by the built-in setting", {"--set-id", "abcdef1"}, 0, "Changing ID is disabled!\n", ""},
      {"config, not installed", {"--config", "host=h"}, 0, privilege, ""},
      {"config, two operands", {"--config", "host=h", "b"}, 0, "", ""},
      {"assign, not installed", {"--assign", "--token", "t", "--note", "n"}, 0, privilege, ""},
      {"deploy, not installed", {"--deploy", "--token", "t"}, 0, privilege, ""},
      {"import-config, two operands", {"--import-config", "a.toml", "b.toml"}, 0, "", ""},
      {"import-config, missing source", {"--import-config", missing}, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_vantor(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    if (c.err_contains.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_TRUE(run.err.starts_with(c.err_contains)) << run.err;
    }
  }
}

// Root's one-shot commands run on an installed copy only; "--deploy" ends with the status of
// the API server's answer, and any other user is refused before anything is asked.
TEST(CommandLine, RootCommandsOnAnInstalledCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "an installed copy is bound in a mount namespace, which needs root";
  vantor::testkit::TempConfigHome home;
  std::mutex mutex;
  std::string answer;
  int asked = 0;
  vantor::testkit::LocalHttpServer api([&](const vantor::testkit::LocalHttpServer::Request&) {
    std::lock_guard lock(mutex);
    ++asked;
    vantor::testkit::LocalHttpServer::Response response{boost::beast::http::status::ok, 11};
    response.body() = answer;
    response.prepare_payload();
    return response;
  });
  zqh_common::config::Config::set_option("api-server", api.url());
  zqh_common::config::Config::set_id("123456789");
  struct DeployCase {
    std::string answer;
    std::vector<std::string> extra;
    int status;
    std::string out;
  };
  const DeployCase cases[] = {
      {R"({"result":"OK"})", {}, 0, "Device deployed.\n"},
      {R"({"result":"NOT_ENABLED"})", {}, 3, "Server does not require deployment.\n"},
      {R"({"result":"INVALID_INPUT"})", {}, 5, "Invalid input.\n"},
      {R"({"result":"ID_TAKEN"})", {"--id", "abcdef1"}, 6, "Id `abcdef1` is already used by another machine on the server.\n"},
      {"plain text", {}, 1, "plain text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    {
      std::lock_guard lock(mutex);
      answer = c.answer;
    }
    std::vector<std::string> args = {"--deploy", "--token", "t"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto run = run_installed(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out) << run.err;
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, 5);

  // Another user on the installed copy: refused, nothing asked.
  const std::string privilege = "Installation and administrative privileges required!\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--deploy", "--token", "t"}, {"--password", "secret"}, {"--option", "key"}, {"--config", "host=h"}}) {
    SCOPED_TRACE(args[0]);
    auto run = run_installed(args, 65534);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, privilege) << run.err;
  }
  EXPECT_EQ(asked, 5);
}

// Without an API server there is nobody to register the device with: the commands say so.
TEST(CommandLine, RootAccountCommandsWithoutAnApiServerSaySo) {
  if (geteuid() != 0) GTEST_SKIP() << "an installed copy is bound in a mount namespace, which needs root";
  vantor::testkit::TempConfigHome home;
  zqh_common::config::Config::set_id("123456789");
  const std::string tip = "No API server is configured. Set one in the network settings.\n";
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"--deploy", "--token", "t"}, 1},
      {{"--assign", "--token", "t", "--note", "n"}, 0},
  };
  for (const auto& [args, status] : cases) {
    SCOPED_TRACE(args[0]);
    auto run = run_installed(args);
    EXPECT_EQ(run.status, status) << run.err;
    EXPECT_EQ(run.out, tip) << run.err;
  }
}

// "--assign" prints the API server's answer, "Done!" for an empty one that succeeded, and never
// "Done!" for a refusal.
TEST(CommandLine, RootAssignPrintsTheAnswerAndNeverDoneForARefusal) {
  if (geteuid() != 0) GTEST_SKIP() << "an installed copy is bound in a mount namespace, which needs root";
  vantor::testkit::TempConfigHome home;
  namespace http = boost::beast::http;
  std::mutex mutex;
  std::pair<http::status, std::string> answer;
  vantor::testkit::LocalHttpServer api([&](const vantor::testkit::LocalHttpServer::Request&) {
    std::lock_guard lock(mutex);
    vantor::testkit::LocalHttpServer::Response response{answer.first, 11};
    response.body() = answer.second;
    response.prepare_payload();
    return response;
  });
  zqh_common::config::Config::set_option("api-server", api.url());
  zqh_common::config::Config::set_id("123456789");
  const std::pair<std::pair<http::status, std::string>, std::string> cases[] = {
      {{http::status::ok, ""}, "Done!\n"},
      {{http::status::ok, "assigned"}, "assigned\n"},
      {{http::status::unauthorized, ""}, "The API server refused the request (HTTP status 401)\n"},
      {{http::status::forbidden, "Invalid token"}, "Invalid token\n"},
  };
  for (const auto& [reply, out] : cases) {
    SCOPED_TRACE(out);
    {
      std::lock_guard lock(mutex);
      answer = reply;
    }
    auto run = run_installed({"--assign", "--token", "t", "--note", "n"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, out) << run.err;
  }
}

// An option change that is not taken says why; one that is taken prints nothing.
TEST(CommandLine, RootOptionChangeThatIsNotTakenSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "an installed copy is bound in a mount namespace, which needs root";
  vantor::testkit::TempConfigHome home;
  struct OptionCase {
    std::string key, value, out;
  };
  const OptionCase cases[] = {
      // No "--server" process to confirm a trusted-device policy change: it is not made.
      {"enable-trusted-devices", "Y", "The host is unavailable; authentication settings were not changed\n"},
      {"theme", "dark", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto run = run_installed({"--option", c.key, c.value});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << run.err;
  }
}

TEST(CommandLine, RemoveDeletesAFileButNotAFolder) {
  vantor::testkit::TempConfigHome home;
  const fs::path file = home.root() / "file.txt", dir = home.root() / "folder";
  std::ofstream(file) << "x";
  fs::create_directory(dir);
  for (const auto& path : {file, dir}) {
    auto run = run_vantor({"--remove", path.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_directory(dir));
}

// "--service" serves the root side's channel until it ends, and ends with status 0 also when
// the channel cannot be served (its error is logged).
TEST(CommandLine, ServiceModeServesTheRootSideChannel) {
  vantor::testkit::TempConfigHome home;
  const fs::path socket = home.root() / "service-run" / "ipc_service";
  {
    vantor::testkit::ChildProcess service({VANTOR_PROGRAM, "--service"}, vantor::testkit::ChildProcess::Output::Discard);
    for (int i = 0; i < 500 && !fs::exists(socket) && vantor::testkit::process_running(service.pid()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::is_socket(socket));
    EXPECT_TRUE(vantor::testkit::process_running(service.pid()));
  }
  // A file where the channel's folder belongs.
  const fs::path blocker = home.root() / "not-a-folder";
  std::ofstream(blocker) << "";
  ::setenv("VANTOR_SERVICE_RUNTIME_DIR", blocker.c_str(), 1);
  auto run = run_vantor({"--service"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// A stand-in UI on "_url": the links it is handed, in order.
std::vector<std::string> links_while(const std::function<void()>& body, size_t expected) {
  namespace asio = boost::asio;
  using vantor::ipc::Data;
  asio::io_context io;
  auto bound = asio::co_spawn(io, vantor::ipc::bind_listener("_url"), asio::use_future);
  io.run();
  auto listener = bound.get();
  if (!listener) {
    ADD_FAILURE() << listener.error().message;
    return {};
  }
  auto task = [&]() -> vantor::ipc::Task<std::vector<std::string>> {
    std::vector<std::string> links;
    while (links.size() < expected) {
      auto [ec, socket] = co_await (*listener)->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      vantor::ipc::IpcConnection conn(std::move(socket), vantor::ipc::kFrameLimit);
      auto next = co_await conn.next_timeout(10000);
      if (next && *next) {
        if (auto* link = std::get_if<Data::UrlLink>(&(**next).value)) links.push_back(link->value);
      }
    }
    co_return links;
  };
  io.restart();
  auto result = asio::co_spawn(io, task(), asio::use_future);
  std::thread server([&] { io.run(); });
  body();
  auto links = result.get();
  server.join();
  return links;
}

TEST(CommandLine, ConnectLikeLaunchHandsTheLinkToTheRunningUi) {
  vantor::testkit::TempConfigHome home;
  fs::create_directory(home.root() / "run");
  fs::permissions(home.root() / "run", fs::perms::owner_all);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--connect", "123456789", "--relay"}, "vantor://connect/123456789?relay=true"},
      {{"--password", "p&relay=true", "--file-transfer", "123456789.vantor"},
       "vantor://file-transfer/123456789?password=p%26relay%3Dtrue"},
  };
  std::vector<::Run> runs;
  auto links = links_while(
      [&] {
        for (const auto& c : cases) runs.push_back(run_vantor(c.first));
      },
      cases.size());
  ASSERT_EQ(runs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(runs[i].status, 0);
    EXPECT_EQ(runs[i].out, "");  // this process did not become the UI
  }
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.second);
  EXPECT_EQ(links, expected);
}

}  // namespace
