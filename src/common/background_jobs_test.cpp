// test-label: services
// The UI's background jobs: HTTP results by URL against a loopback server (placeholder, last
// finished text, error text, the bound on finished results), the sound inputs against the test
// PulseAudio daemon, and the rendezvous re-test falling back to this process.
#include "src/common/background_jobs.h"

#include "tests/fixtures/ci.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/test_main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace vantor::common {
namespace {

using namespace std::chrono_literals;

using vantor::testkit::eventually;

TEST(HttpRequestJob, RepeatedRequestShowsThePlaceholderThenTheLastFinishedText) {
  std::atomic<int> seen{0};
  testkit::LocalHttpServer server([&](const testkit::LocalHttpServer::Request&) {
    return testkit::LocalHttpServer::answer(200, ++seen == 1 ? "first" : "second");
  });
  const std::string url = server.url() + "/status";
  EXPECT_FALSE(get_http_status(url)) << "never requested";
  for (const char* body : {"first", "second"}) {
    SCOPED_TRACE(body);
    http_request(url, "GET", std::nullopt, "{}");
    const auto shown = get_http_status(url);
    // Reset to the placeholder by the start, unless the reply was already in.
    EXPECT_TRUE(shown == " " || shown->find(body) != std::string::npos) << *shown;
    ASSERT_TRUE(eventually([&] { return get_http_status(url)->find(body) != std::string::npos; }))
        << *get_http_status(url);
  }
  EXPECT_NE(get_http_status(url)->find("\"status_code\":200"), std::string::npos) << *get_http_status(url);
}

// A request whose thread cannot start, in a process where no thread can (a stack no system
// grants): 0 when the caller heard of it and the URL's entry ended with the error instead of
// showing a request that runs for ever.
VANTOR_TEST_HELPER(http_request_without_threads) {
  ::setenv("VANTOR_MIN_STACK", "1125899906842624", 1);
  const std::string url = "http://127.0.0.1:9/never";
  std::string thrown;
  try {
    http_request(url, "GET", std::nullopt, "{}");
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  const auto shown = get_http_status(url);
  std::fprintf(stderr, "thrown: %s, entry: '%s'\n", thrown.c_str(), shown ? shown->c_str() : "(none)");
  // Nothing is thrown at the caller (an API worker that a throw would end the program on).
  return thrown.empty() && shown == "failed to spawn thread" ? 0 : 1;
}

TEST(HttpRequestJob, ARequestWhoseThreadCannotStartEndsWithTheError) {
  testkit::ChildProcess child(testkit::helper_command("http_request_without_threads"));
  EXPECT_EQ(child.wait(), 0);
}

TEST(HttpRequestJob, FailedRequestStoresAndLogsItsErrorText) {
  testkit::LogCapture logs;
  const std::string url = "http://127.0.0.1:" + std::to_string(testkit::free_loopback_port()) + "/x";
  http_request(url, "GET", std::nullopt, "{}");
  ASSERT_TRUE(eventually([&] { return get_http_status(url) != " "; }));
  const std::string error = *get_http_status(url);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("status_code"), std::string::npos) << error;
  EXPECT_GE(logs.count(error), 1u);
}

TEST(HttpRequestResultsBound, OldestFinishedGoFirstAndRunningOnesStay) {
  HttpRequestResults results(2);
  results.start("running");
  for (const char* url : {"a", "b", "c"}) {
    results.start(url);
    results.finish(url, std::string("done ") + url);
  }
  EXPECT_FALSE(results.get("a")) << "the oldest finished result is dropped";
  EXPECT_EQ(results.get("b"), "done b");
  EXPECT_EQ(results.get("c"), "done c");
  EXPECT_EQ(results.get("running"), " ") << "a running request is never dropped";

  // A repeated request moves its URL to the newest end once it finishes again.
  results.start("b");
  results.finish("b", "again b");
  results.start("d");
  results.finish("d", "done d");
  EXPECT_FALSE(results.get("c"));
  EXPECT_EQ(results.get("b"), "again b");
  EXPECT_EQ(results.get("running"), " ");

  // Two requests for one URL: the entry is protected until the last one ends.
  results.start("e");
  results.start("e");
  results.finish("e", "one");
  results.start("f");
  results.finish("f", "done f");
  results.start("g");
  results.finish("g", "done g");
  EXPECT_EQ(results.get("e"), "one");
  results.finish("e", "two");
  EXPECT_EQ(results.get("e"), "two");
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(SoundInputs, AreThePulseAudioSources) {
  if (!std::getenv("PULSE_SERVER")) VANTOR_SKIP_UNLESS_CI("no PulseAudio server (start it with scripts/test-services.sh)");
  std::vector<std::string> expected;
  std::istringstream lines(run("pactl list sources short"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, name;
    if (fields >> index >> name) expected.push_back(name);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(get_sound_inputs(), expected);
}

TEST(SoundInputs, NoSoundServerGivesAnEmptyList) {
  testkit::TempConfigHome home;  // no PulseAudio runtime folder in it
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string previous = saved ? saved : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  EXPECT_TRUE(get_sound_inputs().empty());
  if (saved) {
    ::setenv("PULSE_SERVER", previous.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

TEST(RendezvousTestRequest, RunsTheTestHereWhenTheServerProcessCannotBeAsked) {
  std::atomic<bool> ran{false};
  start_rendezvous_test_request_thread([&]() -> zqh_common::Task<void> {
    ran = true;
    co_return;
  });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

}  // namespace
}  // namespace vantor::common
