// test-label: api
// "Vantor --cm" as the server process meets it: a scripted client on the user's "_cm" channel
// logs a connection in and closes it; a second manager of the same user gives way at once. Where
// the UI is built, the UI starts the channel and the manager shows its window (on a private Xvfb)
// for the connection. Without connections the window hides, and the manager ends a few seconds
// later.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <map>
#include <thread>

#include "src/ipc/connection.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/xvfb.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vantor::ipc::Data;

template <class T>
T run(asio::io_context& io, vantor::ipc::Task<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// Lines of the child's output until one contains `text` (read where no window shows the events).
[[maybe_unused]] bool wait_line(vantor::testkit::ChildProcess& child, const std::string& text) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    auto line = child.read_line(1000ms);
    if (line && line->find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(CmProcess, ServesLoginsAndASecondManagerGivesWay) {
  vantor::testkit::TempConfigHome home;
  // The session's runtime folder exists before any program runs, as the system makes it.
  std::filesystem::create_directory(home.root() / "run");
  std::filesystem::permissions(home.root() / "run", std::filesystem::perms::owner_all);
#ifdef VANTOR_WITH_UI
  vantor::testkit::XvfbServer display(1280, 800);
  ASSERT_TRUE(display.running()) << "Xvfb did not start";
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  vantor::testkit::ChildProcess cm({VANTOR_PROGRAM, "--cm"}, vantor::testkit::ChildProcess::Output::Discard, env);
#else
  const std::map<std::string, std::string> env;
  vantor::testkit::ChildProcess cm({VANTOR_PROGRAM, "--cm"});
#endif
  asio::io_context io;
  vantor::ipc::IpcConnectionPtr conn;
  for (int i = 0; i < 100 && !conn; ++i) {
    auto c = run(io, vantor::ipc::connect(1000, "_cm"));
    if (c) {
      conn = std::move(*c);
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(conn) << "Vantor --cm does not serve _cm";

  // The channel is taken: another manager quits without disturbing the first.
  vantor::testkit::ChildProcess second({VANTOR_PROGRAM, "--cm"}, vantor::testkit::ChildProcess::Output::Discard,
                                      env);
  EXPECT_EQ(second.wait(), 0);

  Data login;
  Data::Login l{};
  l.id = 9;
  l.peer_id = "123456789";
  login.value = l;
  ASSERT_TRUE(run(io, conn->send(login)));
#ifdef VANTOR_WITH_UI
  EXPECT_TRUE(display.run({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                           std::to_string(cm.pid())}))
      << "the manager's window did not show the connection";
#else
  // Without a window nobody reads the "cm" events: each is reported on the output.
  EXPECT_TRUE(wait_line(cm, "add_connection"));
#endif
  Data close;
  close.value = Data::Close{};
  ASSERT_TRUE(run(io, conn->send(close)));
#ifndef VANTOR_WITH_UI
  EXPECT_TRUE(wait_line(cm, "on_client_remove"));
#else
  // The window's process outlives the connection and takes the next one.
  EXPECT_TRUE(run(io, vantor::ipc::connect(1000, "_cm")));
#endif
}

}  // namespace
