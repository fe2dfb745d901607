// test-label: api
// The main window's key/value operations through their exports: the answers by key (both
// forms), a download job's progress and removal by key against a local HTTPS server, and the
// older update route, whose requests end at the closed gate with an event on the main stream.
#include "libs/zqh_common/src/tls/tls.h"
#include "src/ui_ffi/main_status.h"
#include "src/ui_ffi/operations.h"
#include "src/updater/updater.h"
#include "src/zqhs_http/downloader.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using namespace testkit::wire_calls;
using namespace std::chrono_literals;

class CommonKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
    ASSERT_TRUE(ops::start_global_event_stream(PortSink{kMain}, "main"));
  }
  void TearDown() override { reply(port_++, [](int64_t p) { wire_stop_global_event_stream(p, text("main")); }); }
  std::string get(const std::string& key) {
    const json r = reply(port_++, [&](int64_t p) { wire_main_get_common(p, text(key)); });
    EXPECT_EQ(r.at(0), 0) << key << ": " << r;
    return r.at(1).get<std::string>();
  }
  std::string get_sync(const std::string& key) { return sync(wire_main_get_common_sync(text(key))).at(0); }
  void set(const std::string& key, const std::string& value) {
    EXPECT_EQ(reply(port_++, [&](int64_t p) { wire_main_set_common(p, text(key), text(value)); }),
              json::array({0, nullptr}));
  }
  // The next event `name` on the main stream.
  json next_event(const std::string& name) {
    json found;
    PortCapture::instance().wait(kMain, 5s, [&](const std::vector<json>& posts) {
      for (auto& p : posts) {
        if (!p.is_array() || p.size() != 2 || !p[1].is_string()) continue;
        auto e = json::parse(p[1].get<std::string>(), nullptr, false);
        if (e.is_object() && e.value("name", "") == name) found = e;
      }
      return !found.is_null();
    });
    return found;
  }
  static constexpr int64_t kMain = 16000;
  int64_t port_ = 16001;
  testkit::TempConfigHome home_;
};

TEST_F(CommonKeys, AnswersByKeyInBothForms) {
  const std::string disabled = "error:" + std::string(updater::kSourceDisabled);
  struct Case {
    std::string key;
    std::string async_answer;
    std::string sync_answer;
  } cases[] = {
      {"is-printer-installed", "false", "false"},
      {"is-support-printer-driver", "false", "false"},
      {"has-gnome-shortcuts-inhibitor-permission", "false", "false"},
      {"gnome-monitor-layout-mode", "", ""},
      {"no-such-key", "", ""},
      {"Is-Printer-Installed", "", ""},  // keys are case-sensitive
      {"verified-download-url-x", disabled, "error:unsupported"},
      {"verified-download-url", "", ""},  // 21 bytes: not the prefix
      {"download-data-nobody", "error:Downloader not found", "error:Downloader not found"},
      {"permanent-password-set", "false", "false"},  // no service
      {"is-remote-modify-enabled-by-control-permissions", "", ""},
      {"resolve-api-server:", "", R"({"error":)"},
      {"resolve-api-server:\"x\"", "", R"({"error":)"},
      {"resolve-api-server:[\"\",\"\"] x", "", R"({"error":)"},
      {"resolve-api-server:[\"https://api.example\",\"\"] \t\r\n", "",
       R"({"url":"https://api.example"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get(c.key), c.async_answer) << c.key;
    const std::string s = get_sync(c.key);
    if (c.sync_answer.ends_with(":")) {
      EXPECT_TRUE(s.starts_with(c.sync_answer)) << c.key << ": " << s;
    } else {
      EXPECT_EQ(s, c.sync_answer) << c.key;
    }
  }
  set_control_permissions_remote_modify(true);
  EXPECT_EQ(get("is-remote-modify-enabled-by-control-permissions"), "true");
  set_control_permissions_remote_modify(false);
  EXPECT_EQ(get("is-remote-modify-enabled-by-control-permissions"), "false");
  set_control_permissions_remote_modify(std::nullopt);

  const int first = std::stoi(get("transfer-job-id"));
  EXPECT_EQ(get_sync("transfer-job-id"), std::to_string(first + 1));
  EXPECT_GE(first, 1);

  const json check = json::parse(get("qv-update-check"));
  EXPECT_EQ(check.at("available"), false) << check;
  EXPECT_TRUE(check.contains("current")) << check;
}

TEST_F(CommonKeys, OlderUpdateRouteStopsAtTheGate) {
  set("download-new-version", "https://updates.example/Vantor.pkg");
  EXPECT_EQ(next_event("download-new-version"),
            json({{"name", "download-new-version"},
                  {"error", "Failed to verify update metadata, update artifact was not verified"}}));
  testkit::LogCapture logs;
  set("update-me", "https://updates.example/Vantor.pkg");
  EXPECT_EQ(next_event("update-me"),
            json({{"name", "update-me"}, {"error", "Failed to verify update metadata, update artifact was not verified"}}));
  EXPECT_EQ(logs.count("Failed to verify update metadata, "), 1u);
  // Nothing was registered for the URL.
  EXPECT_EQ(get("download-data-https://updates.example/Vantor.pkg"), "error:Downloader not found");
  set("unknown-setter", "x");
}

TEST_F(CommonKeys, DownloadJobProgressAndRemovalByKey) {
  testkit::TempDir dir;
  auto pki = testkit::make_test_pki(dir.path());
  ::setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
  zqh_common::reset_tls_cache();
  {
    testkit::LocalHttpServer server([](const testkit::LocalHttpServer::Request&) {
      return testkit::LocalHttpServer::answer(200, "abc");
    }, testkit::HttpsOptions{pki.server_cert, pki.server_key});
    auto eventually = [](const std::function<bool()>& done) {
      for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return done();
    };
    const std::string running = R"({"total_size":3,"downloaded_size":0,"finished":false})";
    server.hold_after(0);
    ASSERT_TRUE(zqhs_http::download_file("job-1", server.url() + "/f", std::nullopt, 3));
    // Every "download-data-" of the key is dropped to name the job.
    EXPECT_EQ(get("download-data-job-1"), running);
    EXPECT_EQ(get("download-data-job-download-data-1"), running);
    set("cancel-downloader", "nobody");
    EXPECT_EQ(get("download-data-job-1"), running);
    // A cancelled job's thread drops its entry once it notices.
    set("cancel-downloader", "job-1");
    server.release();
    EXPECT_TRUE(eventually([&] { return get("download-data-job-1") == "error:Downloader not found"; }));

    ASSERT_TRUE(zqhs_http::download_file("job-2", server.url() + "/f", std::nullopt, 3));
    const std::string finished = R"({"data":[97,98,99],"total_size":3,"downloaded_size":3,"finished":true})";
    EXPECT_TRUE(eventually([&] { return get("download-data-job-2") == finished; }));
    set("remove-downloader", "job-2");
    EXPECT_EQ(get("download-data-job-2"), "error:Downloader not found");
  }
  ::unsetenv("SSL_CERT_FILE");
  zqh_common::reset_tls_cache();
}

}  // namespace
}  // namespace vantor::ui_ffi
