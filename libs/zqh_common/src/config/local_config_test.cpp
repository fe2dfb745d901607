// test-label: config
// Local settings, the user's defaults for new peers with their value rules, and LAN peers.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "libs/zqh_common/src/config/local_config.h"
#include "tests/fixtures/config_home.h"

namespace zqh_common::config {
namespace {

using vantor::testkit::LogCapture;
using vantor::testkit::python_read_toml;
using vantor::testkit::TempConfigHome;
using vantor::testkit::write_file;

fs::path local_file() { return Config::file_with_suffix("_local"); }

// Whether the action writes the file: remove it first, look after.
template <typename F>
bool writes(const fs::path& file, F&& action) {
  fs::remove(file);
  action();
  return fs::exists(file);
}

TEST(LocalConfigTest, LangDefaultHidesTheDefaultTable) {
  TempConfigHome home;
  DEFAULT_LOCAL_SETTINGS.set("lang", "fr");
  EXPECT_EQ(LocalConfig::get_option("lang"), "fr");
  LocalConfig::set_option("lang", "default");
  EXPECT_EQ(LocalConfig::get_option("lang"), "");
  EXPECT_EQ(LocalConfig::load().options.at("lang"), "");
  EXPECT_EQ(LocalConfig::get_option_from_file("lang"), "");
}

TEST(LocalConfigTest, WhenSettersWrite) {
  TempConfigHome home;
  DEFAULT_LOCAL_SETTINGS.set("theme", "dark");
  LocalConfig::set_option("theme", "light");
  EXPECT_TRUE(writes(local_file(), [] { LocalConfig::set_option("theme", "dark"); }));
  EXPECT_EQ(LocalConfig::load().options.count("theme"), 0u);
  EXPECT_FALSE(writes(local_file(), [] { LocalConfig::set_option("absent", ""); }));
  LocalConfig::set_kb_layout_type("ISO");
  EXPECT_TRUE(writes(local_file(), [] { LocalConfig::set_kb_layout_type("ISO"); }));
  LocalConfig::set_remote_id("r");
  EXPECT_FALSE(writes(local_file(), [] { LocalConfig::set_remote_id("r"); }));
  LocalConfig::set_fav({"a", "b"});
  EXPECT_FALSE(writes(local_file(), [] { LocalConfig::set_fav({"a", "b"}); }));
  EXPECT_TRUE(writes(local_file(), [] { LocalConfig::set_fav({"b", "a"}); }));
  LocalConfig::set_ui_option("u", "1");
  EXPECT_FALSE(writes(local_file(), [] { LocalConfig::set_ui_option("u", "1"); }));
  EXPECT_TRUE(writes(local_file(), [] { LocalConfig::set_ui_option("u", ""); }));
  EXPECT_FALSE(writes(local_file(), [] { LocalConfig::set_ui_option("u", ""); }));
  OVERRIDE_LOCAL_SETTINGS.set("u", "o");
  EXPECT_EQ(LocalConfig::get_ui_option("u"), "o");
}

// The UI, the server process and the connection manager each keep a copy of the local settings
// and each writes the file: a change made in one keeps what another wrote after it was read.
TEST(LocalConfigTest, ChangesKeepWhatAnotherProcessWrote) {
  TempConfigHome home;
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void(const LocalConfig&)> expect;
  } cases[] = {
      {"option", [] { LocalConfig::set_option("strategy_timestamp", "7"); },
       [](const LocalConfig& r) { EXPECT_EQ(r.options.at("strategy_timestamp"), "7"); }},
      {"option removed", [] { LocalConfig::set_option("mine", ""); },
       [](const LocalConfig& r) { EXPECT_EQ(r.options.count("mine"), 0u); }},
      {"lang", [] { LocalConfig::set_option("lang", "default"); },
       [](const LocalConfig& r) { EXPECT_EQ(r.options.at("lang"), ""); }},
      {"ui option", [] { LocalConfig::set_ui_option("view", "list"); },
       [](const LocalConfig& r) { EXPECT_EQ(r.ui_options.at("view"), "list"); }},
      {"remote id", [] { LocalConfig::set_remote_id("555"); },
       [](const LocalConfig& r) { EXPECT_EQ(r.remote_id, "555"); }},
      {"keyboard", [] { LocalConfig::set_kb_layout_type("ANSI"); },
       [](const LocalConfig& r) { EXPECT_EQ(r.kb_layout_type, "ANSI"); }},
  };
  for (const auto& c : cases) {
    fs::remove(local_file());
    home.reload();
    LocalConfig::set_option("mine", "1");
    // Another process, which read the same file, signs in and adds a favourite.
    LocalConfig theirs = LocalConfig::load();
    theirs.options["access_token"] = "token";
    theirs.fav = {"123456789"};
    theirs.ui_options["their-ui"] = "x";
    LocalConfig::store(theirs);
    c.change();
    LocalConfig file = LocalConfig::load();
    EXPECT_EQ(file.options.count("access_token") ? file.options.at("access_token") : "", "token") << c.name;
    EXPECT_EQ(file.fav, std::vector<std::string>{"123456789"}) << c.name;
    EXPECT_EQ(file.ui_options.count("their-ui"), 1u) << c.name;
    c.expect(file);
  }
  // A favourites change of this process replaces the list, and keeps the other process's token.
  LocalConfig::set_fav({"mine"});
  EXPECT_EQ(LocalConfig::load().fav, std::vector<std::string>{"mine"});
  EXPECT_EQ(LocalConfig::load().options.at("access_token"), "token");
}

TEST(LocalConfigTest, LenientFileAndPythonAgrees) {
  TempConfigHome home;
  write_file(local_file(), "remote_id = 'r1'\nfav = 5\nsize = [1, 2, 3, 4]\n[options]\nx = 'y'\n");
  home.reload();
  EXPECT_TRUE(LocalConfig::get_fav().empty());
  EXPECT_EQ(LocalConfig::get_remote_id(), "r1");
  EXPECT_EQ(LocalConfig::get_option("x"), "y");
  LocalConfig::set_fav({"p'1", "p\"2"});
  auto py = python_read_toml(local_file());
  ASSERT_FALSE(py.contains("error")) << py.dump();
  EXPECT_EQ(py["fav"][1], "p\"2");
  EXPECT_EQ(py["size"][3], 4);
  EXPECT_EQ(py["options"]["x"], "y");
}

TEST(UserDefaults, ValueRules) {
  TempConfigHome home;
  struct Case {
    const char* key;
    const char* stored;  // nullptr: not stored
    const char* expected;
  } cases[] = {
      {"view_style", "shrink", "original"},     {"view_style", "adaptive", "adaptive"},
      {"scroll_style", "scrollbar", "scrollbar"}, {"scroll_style", nullptr, "scrollauto"},
      {"image_quality", "Best", "balanced"},    {"codec-preference", "av1", "av1"},
      {"codec-preference", nullptr, "auto"},    {"enable-file-copy-paste", "N", "N"},
      {"enable-file-copy-paste", "Y", "Y"},     {"enable-file-copy-paste", "x", "Y"},
      {"enable-file-copy-paste", "", ""},       {"trackpad-speed", "5", "100"},
      {"trackpad-speed", "1000", "1000"},       {"trackpad-speed", "+50", "50"},
      {"trackpad-speed", "fast", "100"},        {"edge-scroll-edge-thickness", "150", "150"},
      {"custom-fps", "60.0", "60"},             {"custom-fps", "121", "30"},
      {"custom-fps", "29.97", "29.97"},         {"custom-fps", "nan", "30"},
      {"custom_image_quality", "4095", "4095"}, {"custom_image_quality", "9.99", "50"},
      {"other", "v", "v"},                      {"other", nullptr, ""},
  };
  for (const auto& c : cases) {
    UserDefaultConfig rec;
    if (c.stored) rec.options[c.key] = c.stored;
    EXPECT_EQ(UserDefaultConfig::get(rec, c.key), c.expected) << c.key << "=" << (c.stored ? c.stored : "-");
  }
}

TEST(UserDefaults, SetAlwaysWritesUnlessRefused) {
  TempConfigHome home;
  fs::path file = Config::file_with_suffix("_default");
  UserDefaultConfig rec;
  EXPECT_TRUE(writes(file, [&] { UserDefaultConfig::set(rec, "k", "v"); }));
  EXPECT_TRUE(writes(file, [&] { UserDefaultConfig::set(rec, "k", "v"); }));
  EXPECT_TRUE(writes(file, [&] { UserDefaultConfig::set(rec, "absent", ""); }));
  OVERRIDE_DISPLAY_SETTINGS.set("k", "o");
  EXPECT_TRUE(writes(file, [&] { UserDefaultConfig::set(rec, "k", "w"); }));
  EXPECT_FALSE(writes(file, [&] { UserDefaultConfig::set(rec, "k", "w"); }));
}

TEST(UserDefaults, CachedCopyRefreshesAfterASecond) {
  TempConfigHome home;
  EXPECT_EQ(UserDefaultConfig::read("view_style"), "original");
  UserDefaultConfig fresh = UserDefaultConfig::load();
  UserDefaultConfig::set(fresh, "view_style", "adaptive");
  EXPECT_EQ(UserDefaultConfig::read("view_style"), "original");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(UserDefaultConfig::read("view_style"), "adaptive");
}

TEST(LanPeersTest, RoundTripAndMissingFile) {
  TempConfigHome home;
  LogCapture log;
  EXPECT_TRUE(LanPeers::load().empty());
  EXPECT_EQ(log.count("Failed to load lan peers: "), 1u);
  std::vector<DiscoveryPeer> peers = {
      {"1", "u", "h", "Linux", true, {{"192.168.1.2", "aa:bb"}}},
      {"2", "", "", "", false, {}},
  };
  LanPeers::store(peers);
  EXPECT_EQ(LanPeers::load(), peers);
  auto py = python_read_toml(Config::file_with_suffix("_lan_peers"));
  ASSERT_FALSE(py.contains("error")) << py.dump();
  EXPECT_EQ(py["peers"][0]["ip_mac"]["192.168.1.2"], "aa:bb");
  EXPECT_TRUE(peers[0].is_same_peer({"1", "u", "other", "", false, {}}));
  EXPECT_FALSE(peers[0].is_same_peer({"1", "v", "h", "Linux", true, {}}));
  write_file(Config::file_with_suffix("_lan_peers"), "peers = 5\n");
  EXPECT_TRUE(LanPeers::load().empty());
  LanPeers::store({});
  EXPECT_TRUE(LanPeers::load().empty());
}

}  // namespace
}  // namespace zqh_common::config
