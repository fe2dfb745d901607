// test-label: account
// Download jobs against a local HTTPS server (test CA through SSL_CERT_FILE): size checks,
// files and memory, status errors, an existing file, cancels before the answer and between
// chunks, and what the registry shows the UI at each stage.
#include "src/zqhs_http/downloader.h"

#include "src/zqhs_http/http_client.h"

#include "libs/zqh_common/src/tls/tls.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/eventually.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace vantor::zqhs_http {
namespace {

using testkit::LocalHttpServer;
namespace fs = std::filesystem;

using vantor::testkit::eventually;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = testkit::make_test_pki(dir_.path());
    ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
    zqh_common::reset_tls_cache();
    server_ = std::make_unique<LocalHttpServer>(
        [this](const LocalHttpServer::Request& r) {
          if (r.target() == "/missing") return LocalHttpServer::answer(404, "no such file");
          if (r.target() == "/moved") return LocalHttpServer::answer(302, "moved");
          return LocalHttpServer::answer(200, body_);
        },
        testkit::HttpsOptions{pki_.server_cert, pki_.server_key});
  }
  void TearDown() override {
    server_.reset();
    ::unsetenv("SSL_CERT_FILE");
  }
  std::string url(const std::string& path = "/file") const { return server_->url() + path; }

  testkit::TempConfigHome home_;
  testkit::TempDir dir_;
  testkit::TestPki pki_;
  std::string body_;
  std::unique_ptr<LocalHttpServer> server_;
};

TEST_F(DownloaderTest, JobChecksSizeAndWritesTheFile) {
  const std::string long_body(3 * 1024 * 1024 + 17, 'L');
  struct Case {
    const char* name;
    std::string body;
    uint64_t expected;
    const char* target;
    std::string error;  // empty: finished
  };
  const Case cases[] = {
      {"short", "hello", 5, "/file", ""},
      {"long", long_body, long_body.size(), "/file", ""},
      {"empty, expected 0", "", 0, "/file", ""},
      {"expected 0, got bytes", "abc", 0, "/file", "Download size exceeds expected size: expected 0, got 3"},
      {"one byte short", "hell", 5, "/file", "Download size mismatch: expected 5, got 4"},
      {"one byte long", "hello!", 5, "/file", "Download size exceeds expected size: expected 5, got 6"},
      {"not found", "", 5, "/missing", "HTTP status 404"},
      // The redirect's page has the expected size: it must still not become the file.
      {"redirect", "", 5, "/moved", "HTTP status 302"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    body_ = c.body;
    std::string id = "job-" + std::to_string(n);
    fs::path path = dir_.path() / "out" / std::to_string(n++) / "package.bin";
    ASSERT_TRUE(download_file(id, url(c.target), path, c.expected));
    ASSERT_TRUE(eventually([&] {
      auto d = get_download_data(id);
      return d && (d->finished || d->error);
    }));
    auto data = *get_download_data(id);
    if (c.error.empty()) {
      EXPECT_TRUE(data.finished);
      EXPECT_FALSE(data.error);
      EXPECT_EQ(data.downloaded_size, c.expected);
      EXPECT_EQ(read_file(path), c.body);
    } else {
      EXPECT_FALSE(data.finished);
      ASSERT_TRUE(data.error);
      EXPECT_EQ(data.error->rfind(c.error, 0), 0u) << *data.error;
      if (std::string(c.target) == "/missing" || std::string(c.target) == "/moved") {
        EXPECT_FALSE(fs::exists(path));  // nothing written for an error status
      } else if (c.body.size() > c.expected) {
        EXPECT_EQ(read_file(path), c.body.substr(0, 0));  // the chunk past the size is never written
      }
    }
    remove_downloader(id);
  }
}

TEST_F(DownloaderTest, InMemoryJobShowsDataOnlyWhenFinished) {
  body_ = "abc";
  server_->hold_after(0);
  ASSERT_TRUE(download_file("mem", url(), std::nullopt, 3));
  auto running = download_data_json(*get_download_data("mem"));
  EXPECT_EQ(*running, R"({"total_size":3,"downloaded_size":0,"finished":false})");
  server_->release();
  ASSERT_TRUE(eventually([] { return get_download_data("mem")->finished; }));
  EXPECT_EQ(*download_data_json(*get_download_data("mem")),
            R"({"data":[97,98,99],"total_size":3,"downloaded_size":3,"finished":true})");
  remove_downloader("mem");
  auto gone = get_download_data("mem");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Downloader not found");
}

TEST_F(DownloaderTest, CancelDropsEntryAndPartialFile) {
  body_ = std::string(256 * 1024, 'c');
  for (size_t hold : {size_t{0}, size_t{64 * 1024}}) {
    SCOPED_TRACE(hold == 0 ? "before the answer" : "between chunks");
    server_->hold_after(hold);
    fs::path path = dir_.path() / ("cancel-" + std::to_string(hold));
    int holds = server_->holds();
    ASSERT_TRUE(download_file("cancel", url(), path, body_.size()));
    ASSERT_TRUE(eventually([&] { return server_->holds() > holds; }));
    if (hold > 0) {
      ASSERT_TRUE(eventually([] { return get_download_data("cancel")->downloaded_size > 0; }));
      EXPECT_TRUE(fs::exists(path));
    }
    cancel_downloader("cancel");
    EXPECT_TRUE(eventually([] { return !get_download_data("cancel"); }));
    EXPECT_FALSE(fs::exists(path));
    server_->release();
  }
}

// A server that takes the connection and never answers: the job is still finding which TLS
// works for it when the user cancels, and the cancel must not wait for the probe to give up.
TEST_F(DownloaderTest, CancelDuringTheTlsProbeEndsTheJobAtOnce) {
  const ClientTimeouts saved = client_timeouts();
  ClientTimeouts slow = saved;
  slow.probe_ms = 20'000;
  set_client_timeouts(slow);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // never accepted: the kernel completes the handshake, nobody speaks
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string silent = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/file";

  const fs::path path = dir_.path() / "probed";
  ASSERT_TRUE(download_file("probed", silent, path, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the probe now waits for the server
  ASSERT_TRUE(get_download_data("probed"));
  cancel_downloader("probed");
  EXPECT_TRUE(eventually([] { return !get_download_data("probed"); }, std::chrono::seconds(5)))
      << "the cancel waited for the TLS probe";
  EXPECT_FALSE(fs::exists(path));
  ::close(listener);
  set_client_timeouts(saved);
  // A job still probing after a failed check ends with the listener gone.
  eventually([] { return !get_download_data("probed"); });
}

// The UI forgetting a job while its body arrives: the job stops and its partial file goes too.
TEST_F(DownloaderTest, RemovedJobDeletesItsPartialFile) {
  body_ = std::string(256 * 1024, 'r');
  server_->hold_after(64 * 1024);
  fs::path path = dir_.path() / "forgotten";
  ASSERT_TRUE(download_file("forgotten", url(), path, body_.size()));
  ASSERT_TRUE(eventually([] { return get_download_data("forgotten")->downloaded_size > 0; }));
  ASSERT_TRUE(fs::exists(path));
  remove_downloader("forgotten");
  EXPECT_TRUE(eventually([&] { return !fs::exists(path); })) << "partial file left at " << path;
  server_->release();
}

// A job removed while it waits, and a new job started under the same id and path: the old
// job's thread ends as cancelled and must leave the new job's entry and file alone.
TEST_F(DownloaderTest, RemovedJobLeavesTheNextJobOfItsIdAlone) {
  body_ = std::string(256 * 1024, 'a');
  server_->hold_after(64 * 1024);
  fs::path path = dir_.path() / "again";
  ASSERT_TRUE(download_file("again", url(), path, body_.size()));
  ASSERT_TRUE(eventually([] { return get_download_data("again")->downloaded_size > 0; }));

  // The old job's channel closed with the removal of its entry.
  CancelReceiver removed;
  removed = std::make_shared<CancelSignal>();
  ASSERT_TRUE(removed.expired());
  run_download_thread("again", url(), path, body_.size(), removed);

  auto data = get_download_data("again");
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_TRUE(fs::exists(path));
  server_->release();
  ASSERT_TRUE(eventually([] {
    auto d = get_download_data("again");
    return !d || d->finished || d->error;
  }));
  data = get_download_data("again");
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_TRUE(data->finished);
  EXPECT_EQ(read_file(path), body_);
  remove_downloader("again");
}

// The user cancels and at once asks for the same file again: the cancelled job is on its way
// out and must not be taken for the new request, which would then vanish with it.
TEST_F(DownloaderTest, RepeatRightAfterCancelStartsANewJob) {
  body_ = "hello";
  fs::path path = dir_.path() / "repeat";
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "to a file");
    const std::optional<fs::path> target = in_memory ? std::nullopt : std::optional<fs::path>(path);
    server_->hold_after(0);
    int holds = server_->holds();
    ASSERT_TRUE(download_file("repeat", url(), target, 5));
    ASSERT_TRUE(eventually([&] { return server_->holds() > holds; }));
    cancel_downloader("repeat");
    ASSERT_TRUE(download_file("repeat", url(), target, 5));
    server_->release();
    ASSERT_TRUE(eventually([] {
      auto d = get_download_data("repeat");
      return !d || d->finished || d->error;
    }));
    auto data = get_download_data("repeat");
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_TRUE(data->finished) << data->error.value_or("");
    if (in_memory) {
      EXPECT_EQ(std::string(data->data.begin(), data->data.end()), "hello");
    } else {
      EXPECT_EQ(read_file(path), "hello");
    }
    remove_downloader("repeat");
  }
}

// The user cancels just as the answer arrives and asks for the same file again at once: the
// cancelled job must leave the path to the new one, not create the file there itself (the new
// job would then fail on the file it finds). The server answers one connection at a time, so
// the new job's answer comes only once the old job has let go of its own.
TEST_F(DownloaderTest, CancelAsTheAnswerArrivesLeavesThePathToTheNextJob) {
  body_ = "hello";
  const fs::path path = dir_.path() / "raced";
  std::atomic<bool> repeated{false};
  set_before_create_hook_for_tests([&] {
    if (repeated.exchange(true)) return;
    cancel_downloader("raced");
    EXPECT_TRUE(download_file("raced", url(), path, 5));
  });
  ASSERT_TRUE(download_file("raced", url(), path, 5));
  ASSERT_TRUE(eventually([&] {
    auto d = get_download_data("raced");
    return repeated && d && (d->finished || d->error);
  }));
  set_before_create_hook_for_tests({});
  auto data = get_download_data("raced");
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_TRUE(data->finished) << data->error.value_or("");
  EXPECT_EQ(read_file(path), "hello");
  remove_downloader("raced");
}

TEST_F(DownloaderTest, ExistingFileFailsTheJobAndKeepsIt) {
  body_ = "hello";
  fs::path path = dir_.path() / "there";
  std::ofstream(path) << "mine";
  ASSERT_TRUE(download_file("exists", url(), std::nullopt, 5));  // an entry for the job's updates
  auto outcome = run_download_job(url(), path, "exists", 5, CancelReceiver(std::make_shared<CancelSignal>()));
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message.find("cannot create"), std::string::npos);
  EXPECT_EQ(read_file(path), "mine");
  remove_downloader("exists");

  auto plain = run_download_job("http://127.0.0.1:1/x", std::nullopt, "p", 1, {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "Strict HTTP client requires HTTPS: http://127.0.0.1:1/x");
}

TEST_F(DownloaderTest, SameJobIsReusedOtherArtifactRefusedFailedReplaced) {
  body_ = "hello";
  server_->hold_after(0);
  fs::path path = dir_.path() / "pkg";
  const std::string digest(64, 'a');
  ASSERT_TRUE(download_file("j", url(), path, 5, digest));
  EXPECT_TRUE(download_file("j", url(), path, 5, digest));
  for (auto other : {download_file("j", url(), path, 6, digest),
                     download_file("j", url(), path, 5, std::string(64, 'b')),
                     download_file("j", url(), dir_.path() / "other", 5, digest)}) {
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "Existing download job does not match requested artifact");
  }
  server_->release();
  ASSERT_TRUE(eventually([] { return get_download_data("j")->finished; }));
  remove_downloader("j");

  body_ = "hell";  // fails with a mismatch, keeping entry and file
  ASSERT_TRUE(download_file("j", url(), path, 5));
  ASSERT_TRUE(eventually([] { return get_download_data("j")->error.has_value(); }));
  EXPECT_EQ(read_file(path), "hell");
  body_ = "hello";
  ASSERT_TRUE(download_file("j", url(), path, 5));  // replaces the failed job
  ASSERT_TRUE(eventually([] { return get_download_data("j")->finished; }));
  EXPECT_EQ(read_file(path), "hello");
  remove_downloader("j");
}

}  // namespace
}  // namespace vantor::zqhs_http
