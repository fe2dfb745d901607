// test-label: account
// The older update route stays closed, its release URLs map to a file in the temporary folder,
// and the idle test counts both kinds of session.

#include "src/updater/updater.h"

#include "libs/zqh_common/src/config/config.h"
#include "src/server/connection/session_registry.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantor::updater {
namespace {

TEST(UpdateGate, NoUrlIsEverVerified) {
  for (const char* url : {"https://updates.example.test/1.4.2/Vantor-linux.tar.zst", "", "x"}) {
    auto refused = verified_update_for_url(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().message, "update artifact was not verified");
  }
}

TEST(ReleaseDownloadPath, OnlyReleaseFilesOnTheUpdateServerHaveOne) {
  testkit::TempConfigHome home;
  testkit::TempDir temp;
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  zqh_common::config::Config::set_option("update-server-url", "https://updates.example.test/");
  const std::string release = "https://updates.example.test/vantor/vantor/releases/download/";
  struct Case {
    std::string url;
    const char* file;  // nothing when refused
  } cases[] = {
      {release + "v1.4.2/Vantor-linux.tar.zst", "Vantor-linux.tar.zst"},
      {release + "1.4.2/Vantor_1.4.2.deb", "Vantor_1.4.2.deb"},
      {"http://updates.example.test/vantor/vantor/releases/download/v1.4.2/Vantor-linux.tar.zst", nullptr},
      {"https://updates.example.test.evil/vantor/vantor/releases/download/v1/Vantor-linux.tar.zst", nullptr},
      {"https://updates.example.test:444/vantor/vantor/releases/download/v1/Vantor-linux.tar.zst", nullptr},
      {"https://updates.example.test/other/vantor/releases/download/v1/Vantor-linux.tar.zst", nullptr},
      {release + "Vantor-linux.tar.zst", nullptr},        // no tag
      {release + "v1/sub/Vantor-linux.tar.zst", nullptr},  // not a plain file name
      {release + "v1/..", nullptr},
      {release + "../Vantor-linux.tar.zst", nullptr},
      {release + "v1/Vantor-linux.tar.zst?x=1", nullptr},
      {release + "v1/", nullptr},
      {release + "v1/%2e%2e", nullptr},
  };
  for (const auto& c : cases) {
    auto path = release_download_path(c.url);
    if (c.file) {
      EXPECT_EQ(path, temp.path() / c.file) << c.url;
    } else {
      EXPECT_EQ(path, std::nullopt) << c.url;
    }
  }
  // Without an HTTPS update server nothing is a release URL.
  zqh_common::config::Config::set_option("update-server-url", "http://updates.example.test");
  EXPECT_EQ(release_download_path("http://updates.example.test/vantor/vantor/releases/download/v1/a.tar.zst"),
            std::nullopt);
  ::unsetenv("TMPDIR");
}

TEST(IdleTest, IncomingConnectionsAndControllingSessionsBothCount) {
  ASSERT_TRUE(server::live_conn_ids().empty());
  set_controlling_session_count(1);
  EXPECT_FALSE(has_no_active_connections());
  set_controlling_session_count(0);
  EXPECT_TRUE(has_no_active_connections());

  server::ConnId id = server::register_live_conn(7);
  EXPECT_FALSE(has_no_active_connections());
  server::unregister_live_conn(id);
  EXPECT_TRUE(has_no_active_connections());
}

}  // namespace
}  // namespace vantor::updater
