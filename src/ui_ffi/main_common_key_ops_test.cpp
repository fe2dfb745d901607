// test-label: api
// The main window's key/value operations through their exports: the answers by key (both
// forms), a download job's progress and removal by key against a local HTTPS server, and the
// older update route: its requests end at the closed gate with an event on the main stream, and
// a package whose signed metadata was verified is downloaded from a local HTTPS release server
// and handed to the installer only with its verified digest and size.
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/tls/tls.h"
#include "src/common/process.h"
#include "src/platform/linux/update.h"
#include "src/ui_ffi/main_status.h"
#include "src/ui_ffi/operations.h"
#include "src/updater/update_install.h"
#include "src/updater/update_test_support.h"
#include "src/updater/updater.h"
#include "src/zqhs_http/downloader.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>
#include <sodium.h>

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


// Records what it was handed and answers as told.
class RecordingInstaller final : public updater::PackageInstaller {
 public:
  zqh_common::Result<void> install(const updater::UpdatePackage& package) override {
    handed.push_back(package);
    return {};
  }
  std::vector<updater::UpdatePackage> handed;
};

class OlderUpdateRoute : public CommonKeys {
 protected:
  void SetUp() override {
    CommonKeys::SetUp();
    ASSERT_GE(sodium_init(), 0);
    key_.key_id = "test-release-key1";
    crypto_sign_keypair(key_.public_key.data(), secret_);
    pki_ = testkit::make_test_pki(dir_.path());
    ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
    zqh_common::reset_tls_cache();
    server_ = std::make_unique<testkit::LocalHttpServer>(
        [this](const testkit::LocalHttpServer::Request& r) {
          std::lock_guard lock(mutex_);
          // The client's first connection to a server is a probe.
          if (r.method() != boost::beast::http::verb::get) return testkit::LocalHttpServer::answer(200, "");
          ++downloads_;
          return testkit::LocalHttpServer::answer(status_, served_);
        },
        testkit::HttpsOptions{pki_.server_cert, pki_.server_key});
    zqh_common::config::Config::set_option("update-server-url", server_->url());
    const std::string app = common::lower_app_name();
    url_ = server_->url() + "/" + app + "/" + app + "/releases/download/v1.4.2/" + kFile;
  }
  void TearDown() override {
    updater::set_package_installer(nullptr);
    zqhs_http::remove_downloader(url_);
    server_.reset();
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("TMPDIR");
    zqh_common::reset_tls_cache();
    CommonKeys::TearDown();
  }

  // Signed metadata naming `url` with the package's size and digest.
  std::string metadata(const std::string& url) const {
    json artifact = {{"platform", "linux"}, {"arch", "x86_64"},  {"format", "tar.zst"},
                     {"url", url},          {"file_name", kFile}, {"size", package_.size()},
                     {"sha256", updater::sha256_hex(package_)}};
    return json{{"schema_version", 1},
                {"app", "vantor"},
                {"package_id", common::get_app_identifier()},
                {"version", "1.4.2"},
                {"release_id", "v1.4.2"},
                {"published_at", "2026-12-01T10:00:00Z"},
                {"signature_key_id", key_.key_id},
                {"artifacts", json::array({artifact})}}
        .dump();
  }
  std::string signature(const std::string& signed_text) const {
    const std::string message = std::string(update_hash::kSigningLabel) + signed_text;
    std::vector<uint8_t> raw(crypto_sign_BYTES);
    crypto_sign_detached(raw.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_);
    return json{{"schema_version", 1},
                {"algorithm", "ed25519"},
                {"key_id", key_.key_id},
                {"signature", zqh_common::password_security::base64_encode(raw)}}
        .dump();
  }
  zqh_common::Result<update_hash::VerifiedUpdate> record(const std::string& text, const std::string& signature) {
    return updater::record_verified_update(
        text, signature, {kFile, common::get_app_identifier(), "linux", "x86_64", "tar.zst"}, key_);
  }
  void serve(unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    served_ = std::move(body);
  }
  // The download job's state once `done` holds for it.
  json job_when(const std::function<bool(const json&)>& done) {
    json state;
    for (int i = 0; i < 1000; ++i) {
      state = json::parse(get("download-data-" + url_), nullptr, false);
      if (done(state)) break;
      std::this_thread::sleep_for(10ms);
    }
    return state;
  }
  int downloads() {
    std::lock_guard lock(mutex_);
    return downloads_;
  }
  std::filesystem::path local_file() const { return dir_.path() / kFile; }

  static constexpr const char* kFile = "Vantor-linux.tar.zst";
  testkit::TempDir dir_;
  testkit::TestPki pki_;
  std::unique_ptr<testkit::LocalHttpServer> server_;
  std::string url_;
  std::string package_ = std::string(100'000, 'p') + "end of package";
  update_hash::ReleaseKey key_;
  unsigned char secret_[crypto_sign_SECRETKEYBYTES];
  std::mutex mutex_;
  unsigned status_ = 200;
  std::string served_ = package_;
  int downloads_ = 0;
};

TEST_F(OlderUpdateRoute, ARefusedSignatureLeavesTheGateClosed) {
  const std::string text = metadata(url_);
  std::string forged = text;
  forged.replace(forged.find("1.4.2"), 5, "9.9.9");
  auto refused = record(forged, signature(text));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid update metadata signature");
  const std::string closed = "Failed to verify update metadata, update artifact was not verified";
  set("download-new-version", url_);
  EXPECT_EQ(next_event("download-new-version").value("error", ""), closed);
  EXPECT_EQ(get("download-data-" + url_), "error:Downloader not found");
  EXPECT_EQ(downloads(), 0);
  auto installer = std::make_shared<RecordingInstaller>();
  updater::set_package_installer(installer);
  set("update-me", url_);
  EXPECT_EQ(next_event("update-me").value("error", ""), closed);
  EXPECT_TRUE(installer->handed.empty());
}

TEST_F(OlderUpdateRoute, AVerifiedPackageIsDownloadedOnceAndHandedOverWithItsDigest) {
  auto verified = record(metadata(url_), signature(metadata(url_)));
  ASSERT_TRUE(verified) << verified.error().message;
  set("download-new-version", url_);
  EXPECT_EQ(next_event("download-new-version"), json({{"name", "download-new-version"}, {"id", url_}}));
  const json done = job_when([](const json& j) { return j.value("finished", false) || j.contains("error"); });
  EXPECT_EQ(done.value("finished", false), true) << done;
  EXPECT_EQ(done.value("path", ""), local_file().string()) << done;
  EXPECT_EQ(done.value("downloaded_size", 0u), package_.size()) << done;
  EXPECT_EQ(updater::read_all(local_file()), package_);
  // The same verified request again reuses the job.
  PortCapture::instance().clear();
  set("download-new-version", url_);
  EXPECT_EQ(next_event("download-new-version").value("id", ""), url_);
  EXPECT_EQ(downloads(), 1);

  auto installer = std::make_shared<RecordingInstaller>();
  updater::set_package_installer(installer);
  testkit::LogCapture logs;
  set("update-me", url_);
  for (int i = 0; i < 500 && logs.count("Update process is launched successfully!") == 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(logs.count("Update process is launched successfully!"), 1u);
  ASSERT_EQ(installer->handed.size(), 1u);
  EXPECT_EQ(installer->handed[0].file, local_file());
  EXPECT_EQ(installer->handed[0].sha256, updater::sha256_hex(package_));
  EXPECT_EQ(installer->handed[0].size, package_.size());
  EXPECT_EQ(installer->handed[0].version, "1.4.2");
}

TEST_F(OlderUpdateRoute, AFailedDownloadIsReportedAndNeverInstalled) {
  ASSERT_TRUE(record(metadata(url_), signature(metadata(url_))));
  updater::set_package_installer(std::make_shared<platform::TreeInstaller>());
  struct Case {
    const char* what;
    unsigned status;
    std::string body;
    std::string job_error;
  } cases[] = {
      {"refused by the server", 404, "gone", "HTTP status 404 for url (" + url_ + ")"},
      {"cut short", 200, package_.substr(0, 1000),
       "Download size mismatch: expected " + std::to_string(package_.size()) + ", got 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PortCapture::instance().clear();
    serve(c.status, c.body);
    set("download-new-version", url_);
    EXPECT_EQ(next_event("download-new-version").value("id", ""), url_);
    const json failed = job_when([](const json& j) { return j.contains("error") || j.value("finished", false); });
    EXPECT_EQ(failed.value("error", ""), c.job_error) << failed;
    EXPECT_EQ(failed.value("finished", true), false) << failed;
    // The installer checks what it is given: nothing of a failed download is installed.
    set("update-me", url_);
    const std::string error = next_event("update-me").value("error", "");
    EXPECT_TRUE(error.starts_with("Failed to update to new version, ")) << error;
    EXPECT_FALSE(std::filesystem::exists(local_file()));
  }
}

TEST_F(OlderUpdateRoute, ATamperedPackageIsRefusedAndRemoved) {
  ASSERT_TRUE(record(metadata(url_), signature(metadata(url_))));
  set("download-new-version", url_);
  ASSERT_EQ(next_event("download-new-version").value("id", ""), url_);
  ASSERT_EQ(job_when([](const json& j) { return j.value("finished", false) || j.contains("error"); })
                .value("finished", false),
            true);
  std::string tampered = package_;
  tampered[10] = 'q';
  std::ofstream(local_file(), std::ios::binary | std::ios::trunc) << tampered;
  updater::set_package_installer(std::make_shared<platform::TreeInstaller>());
  set("update-me", url_);
  EXPECT_EQ(next_event("update-me").value("error", ""),
            "Failed to update to new version, SHA256 mismatch for " + local_file().string());
  EXPECT_FALSE(std::filesystem::exists(local_file()));
}

TEST_F(OlderUpdateRoute, AVerifiedPackageOutsideTheReleasePlaceIsNotDownloaded) {
  const std::string elsewhere = "https://elsewhere.example/" + std::string(kFile);
  ASSERT_TRUE(record(metadata(elsewhere), signature(metadata(elsewhere))));
  set("download-new-version", elsewhere);
  EXPECT_EQ(next_event("download-new-version").value("error", ""), "Invalid download url");
  set("update-me", elsewhere);
  EXPECT_EQ(next_event("update-me").value("error", ""), "Failed to resolve downloaded update file path");
  EXPECT_EQ(get("download-data-" + elsewhere), "error:Downloader not found");
}

}  // namespace
}  // namespace vantor::ui_ffi
