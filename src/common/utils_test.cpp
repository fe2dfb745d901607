// test-label: rendezvous
#include "src/common/utils.h"

#include "src/common/builtin_config.h"
#include "src/common/process.h"

#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/lib/common.h"

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/test_main.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vantor::common {
namespace {

TEST(Fingerprint, GroupsOfFourLowerCase) {
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {{0x01, 0x02, 0x03}, "0102 03"}, {{0xAB, 0xCD, 0xEF, 0x01}, "abcd ef01"}, {{0x7F}, "7f"}, {{}, ""}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_fingerprint(bytes), text);
}

TEST(KeyboardModes, ByPeerVersionAndPlatform) {
  const int64_t v1_2_0 = zqh_common::get_version_number("1.2.0");
  const int64_t v1_1_9 = zqh_common::get_version_number("1.1.9");
  const int64_t high = zqh_common::get_version_number("9.0.0");
  EXPECT_FALSE(is_keyboard_mode_supported(zqh::Map, high, "Android"));
  EXPECT_FALSE(is_keyboard_mode_supported(zqh::Translate, v1_1_9, "Linux"));
  EXPECT_TRUE(is_keyboard_mode_supported(zqh::Legacy, 0, "Linux"));
  using V = std::vector<zqh::KeyboardMode>;
  EXPECT_EQ(get_supported_keyboard_modes(v1_2_0, "Mac OS"), (V{zqh::Legacy, zqh::Map, zqh::Translate, zqh::Auto}));
  EXPECT_EQ(get_supported_keyboard_modes(v1_2_0, "Android"), (V{zqh::Legacy, zqh::Translate, zqh::Auto}));
}

TEST(PrivacyModeMsg, CarriesStateAndKey) {
  auto msg = make_privacy_mode_msg(zqh::BackNotification::PrvOnSucceeded, "privacy_mode_impl_x11");
  const auto& n = msg.misc().back_notification();
  EXPECT_EQ(n.privacy_mode_state(), zqh::BackNotification::PrvOnSucceeded);
  EXPECT_EQ(n.impl_key(), "privacy_mode_impl_x11");
  EXPECT_TRUE(n.details().empty());
}

TEST(FileListingJson, MembersInNameOrderWithoutHiddenFlag) {
  zqh::FileDirectory dir;
  dir.set_id(3);
  dir.set_path("/home/a");
  auto* e = dir.add_entries();
  e->set_entry_type(zqh::File);
  e->set_name("x.txt");
  e->set_is_hidden(true);
  e->set_size(10);
  e->set_modified_time(99);
  const std::string one =
      R"({"entries":[{"entry_type":4,"modified_time":99,"name":"x.txt","size":10}],"id":3,"path":"/home/a"})";
  EXPECT_EQ(file_dir_to_json(dir), one);
  EXPECT_EQ(file_dirs_to_json({dir, dir}), "[" + one + "," + one + "]");
  zqh::ReadEmptyDirsResponse empty;
  empty.set_path("/p");
  *empty.add_empty_dirs() = dir;
  EXPECT_EQ(empty_dirs_to_json(empty), R"({"empty_dirs":[)" + one + R"(],"path":"/p"})");
}

// An instance of this program in a mode of its own: says whether it finds another instance in
// that mode, then waits to be stopped.
VANTOR_TEST_HELPER(instance) {
  std::printf("%s\n", is_process_running(testkit::helper_argument("instance"), true) ? "found" : "alone");
  std::fflush(stdout);
  ::pause();
  return 0;
}

TEST(RunningInstance, CountsAnotherInstanceAndNeverItself) {
  using namespace std::chrono_literals;
  const std::string mode = testkit::helper_argument("instance");
  EXPECT_FALSE(is_process_running(mode, true));
  {
    testkit::ChildProcess first(testkit::helper_command("instance"));
    EXPECT_EQ(first.read_line(20s), "alone");  // it does not count itself
    EXPECT_TRUE(is_process_running(mode, true));
    testkit::ChildProcess second(testkit::helper_command("instance"));
    EXPECT_EQ(second.read_line(20s), "found");  // the first one
  }
  EXPECT_FALSE(is_process_running(mode, true));
}

// Started by a link that was taken for an option: leaves a mark where the test looks.
VANTOR_TEST_HELPER(opened_by_link) {
  if (const char* mark = std::getenv("VANTOR_TEST_LINK_MARK")) std::fclose(std::fopen(mark, "w"));
  return 0;
}

// With no UI process to take a link, a new instance is started with it; a text that reads as an
// option must not become that instance's command.
TEST(LinkHandOff, ATextLikeAnOptionStartsNoInstance) {
  using namespace std::chrono_literals;
  testkit::TempConfigHome home;  // no UI process listens in here
  const auto mark = home.root() / "opened";
  ::setenv("VANTOR_TEST_LINK_MARK", mark.c_str(), 1);
  send_url_to_running_instance(testkit::helper_argument("opened_by_link"));
  EXPECT_FALSE(testkit::eventually([&] { return std::filesystem::exists(mark); }, 3s))
      << "the link was run as a command-line option";
  ::unsetenv("VANTOR_TEST_LINK_MARK");
}

TEST(BuiltinConfig, RowsAndDeviations) {
  apply_custom_client_config();
  apply_custom_client_config();  // twice gives the same state
  namespace cfg = zqh_common::config;
  EXPECT_EQ(builtin_option_value("hide-stop-service"), "Y");
  EXPECT_EQ(builtin_option_value("disable-change-id"), "Y");
  EXPECT_EQ(builtin_option_value("register-device"), "");
  // With no server of the build's own, the user sets one: the server settings stay offered.
  EXPECT_EQ(builtin_option_value("hide-server-settings"), "");
  EXPECT_EQ(cfg::DEFAULT_SETTINGS.get("temporary-password-length"), "6");
  EXPECT_EQ(cfg::DEFAULT_SETTINGS.get("allow-numeric-one-time-password"), "Y");
  EXPECT_EQ(cfg::DEFAULT_LOCAL_SETTINGS.get("lang"), "en");
  // No empty server override locks the user out, and audio, camera and recording stay on.
  for (const char* key : {"custom-rendezvous-server", "key", "api-server", "enable-audio", "enable-camera",
                           "enable-record-session", "allow-auto-record-incoming"})
    EXPECT_FALSE(cfg::OVERRIDE_SETTINGS.contains(key)) << key;
  EXPECT_FALSE(cfg::OVERRIDE_LOCAL_SETTINGS.contains("allow-auto-record-outgoing"));
  EXPECT_TRUE(is_custom_client());
  EXPECT_EQ(hashed_machine_uid().size(), 32u);
}

}  // namespace
}  // namespace vantor::common
