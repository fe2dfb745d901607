// test-label: config
// Peer profiles: per-field reading rules and user-default fallbacks, the written layout,
// secrets at rest, the trusted-device credential across writes, and the peer list.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <thread>

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "tests/fixtures/config_home.h"

namespace zqh_common::config {
namespace {

using vantor::testkit::LogCapture;
using vantor::testkit::python_read_toml;
using vantor::testkit::read_file;
using vantor::testkit::TempConfigHome;
using vantor::testkit::write_file;

PeerProfile read(const std::string& text) {
  std::string err;
  auto p = PeerProfile::read_toml(text, err);
  EXPECT_TRUE(p) << text << ": " << err;
  return p.value_or(PeerProfile{});
}

bool unreadable(const std::string& text) {
  std::string err;
  return !PeerProfile::read_toml(text, err);
}

void set_user_defaults(const OptionMap& values) {
  UserDefaultConfig c;
  c.options = values;
  UserDefaultConfig::store(c);
  reload_local_records_for_tests();
}

TEST(PeerProfileRead, FallbacksToUserDefaults) {
  TempConfigHome home;
  set_user_defaults({{"view_style", "adaptive"}, {"show_remote_cursor", "Y"},
                     {"trackpad-speed", "250"}, {"privacy_mode", "y"}});
  PeerProfile p = read("view_style = ''\n");
  EXPECT_EQ(p.view_style, "adaptive");
  EXPECT_EQ(p.scroll_style, "scrollauto");
  EXPECT_TRUE(p.options.empty());
  EXPECT_TRUE(p.show_remote_cursor);
  EXPECT_FALSE(p.privacy_mode);  // only an exact "Y"
  EXPECT_TRUE(p.enable_file_copy_paste);
  EXPECT_EQ(p.trackpad_speed, 250);
  EXPECT_EQ(p.edge_scroll_edge_thickness, 100);
  EXPECT_EQ(p.custom_image_quality, std::vector<int32_t>{50});
  EXPECT_FALSE(read("show_remote_cursor = 'Y'\n").show_remote_cursor);
  EXPECT_FALSE(read("show_remote_cursor = 1\n").show_remote_cursor);
  EXPECT_EQ(PeerProfile::default_profile().options.size(), 6u);
}

TEST(PeerProfileRead, RangedIntegersAndQualityList) {
  TempConfigHome home;
  set_user_defaults({{"edge-scroll-edge-thickness", "30"}});
  struct Case {
    const char* line;
    int32_t edge, speed;
  } cases[] = {
      {"edge_scroll_edge_thickness = 20", 20, 100},
      {"edge_scroll_edge_thickness = 150", 150, 100},
      {"edge_scroll_edge_thickness = 19", 30, 100},
      {"edge_scroll_edge_thickness = 151", 30, 100},
      {"trackpad-speed = 10", 30, 10},
      {"trackpad-speed = 1000", 30, 1000},
      {"trackpad-speed = 9", 30, 100},
      {"trackpad-speed = 1001", 30, 100},
  };
  for (const auto& c : cases) {
    PeerProfile p = read(c.line);
    EXPECT_EQ(p.edge_scroll_edge_thickness, c.edge) << c.line;
    EXPECT_EQ(p.trackpad_speed, c.speed) << c.line;
  }
  EXPECT_TRUE(unreadable("edge_scroll_edge_thickness = '30'"));
  EXPECT_TRUE(unreadable("trackpad-speed = 3000000000"));

  struct Q {
    const char* line;
    int32_t expected;
  } qs[] = {{"[10]", 10}, {"[4095]", 4095}, {"[]", 50}, {"[9]", 50}, {"[4096]", 50}, {"[50, 60]", 50}};
  for (const auto& q : qs)
    EXPECT_EQ(read(std::string("custom_image_quality = ") + q.line).custom_image_quality,
              std::vector<int32_t>{q.expected})
        << q.line;
  EXPECT_TRUE(unreadable("custom_image_quality = ['50']"));
  set_user_defaults({{"custom_image_quality", "73.9"}});
  EXPECT_EQ(PeerProfile::default_custom_image_quality(), std::vector<int32_t>{73});
  set_user_defaults({{"custom_image_quality", "abc"}});
  EXPECT_EQ(PeerProfile::default_custom_image_quality(), std::vector<int32_t>{50});
}

TEST(PeerProfileRead, LenientCollections) {
  TempConfigHome home;
  PeerProfile p = read("size = [1, 2, 3]\nsize_ft = [1, 2, 3, 4]\npassword = [1, 256]\n");
  EXPECT_EQ(p.size, (Size4{0, 0, 0, 0}));
  EXPECT_EQ(p.size_ft, (Size4{1, 2, 3, 4}));
  EXPECT_TRUE(p.password.empty());
  EXPECT_TRUE(read("port_forwards = [[8080, 'localhost', 80], [1, 2, 3]]").port_forwards.empty());
  EXPECT_EQ(read("port_forwards = [[8080, 'localhost', 80]]").port_forwards.size(), 1u);
  EXPECT_TRUE(read("[custom_resolutions.0]\nw = 1\n").custom_resolutions.empty());
  EXPECT_EQ(read("custom_resolutions = { 0 = [1920, 1080] }").custom_resolutions.at("0"),
            (Resolution{1920, 1080}));
  EXPECT_TRUE(read("[options]\na = 1\n").options.empty());
  EXPECT_EQ(read("options = 1979-05-27").options.count("$__toml_private_datetime"), 1u);
}

TEST(PeerProfileRead, InfoAndTransferShapes) {
  TempConfigHome home;
  EXPECT_TRUE(unreadable("info = 'x'"));
  EXPECT_TRUE(unreadable("info = ['a', 'b', 'c', 'd']"));
  EXPECT_TRUE(unreadable("transfer = 5"));
  EXPECT_TRUE(unreadable("transfer = [[], [], []]"));
  EXPECT_TRUE(unreadable("trusted_device_v2 = 5"));
  EXPECT_EQ(read("info = ['u', 'h']").info, (PeerInfoSerde{"u", "h", ""}));
  EXPECT_EQ(read("[info]\nplatform = 5\nusername = 'u'\n").info, (PeerInfoSerde{"u", "", ""}));
  EXPECT_EQ(read("transfer = [['a'], ['b', 1]]").transfer, (TransferSerde{{"a"}, {}}));
}

TEST(PeerProfileRead, UnknownKeysVanishOnWrite) {
  TempConfigHome home;
  PeerProfile p = read("edge-scroll-edge-thickness = 30\nVIEW_STYLE = 'x'\n");
  std::string text = PeerProfile::write_toml(p);
  EXPECT_EQ(text.find("edge-scroll-edge-thickness"), std::string::npos);
  EXPECT_EQ(text.find("VIEW_STYLE"), std::string::npos);
}

TEST(PeerProfileWrite, DefaultProfileLayoutAndRoundTrip) {
  TempConfigHome home;
  PeerProfile d = PeerProfile::default_profile();
  std::string text = PeerProfile::write_toml(d);
  EXPECT_TRUE(text.starts_with("password = []\nsize = [\n")) << text;
  EXPECT_EQ(text.find("trusted_device_v2"), std::string::npos);
  EXPECT_EQ(text.find("keyboard_mode"), std::string::npos);
  EXPECT_EQ(text.find("custom_resolutions"), std::string::npos);
  EXPECT_NE(text.find("\n[ui_options]\n\n[info]\n"), std::string::npos) << text;
  EXPECT_EQ(read(text), d);

  PeerProfile p = d;
  p.password = {1, 2, 3};
  p.trusted_device_v2 = "{\"a\":1}";
  p.keyboard_mode = "map";
  p.port_forwards = {{8080, "host's", 80}, {1, "a\"b", 2}};
  p.custom_resolutions = {{"0", {1920, 1080}}, {"1", {800, 600}}};
  p.options["rdp_password"] = "x";
  p.ui_options["k"] = "v";
  p.info = {"u", "h", "Linux"};
  p.transfer = {{"w1", "w2"}, {}};
  EXPECT_EQ(read(PeerProfile::write_toml(p)), p);
  write_file(home.root() / "p.toml", PeerProfile::write_toml(p));
  auto py = python_read_toml(home.root() / "p.toml");
  ASSERT_FALSE(py.contains("error")) << py.dump();
  EXPECT_EQ(py["port_forwards"][0][1], "host's");
  EXPECT_EQ(py["custom_resolutions"]["1"]["h"], 600);
  EXPECT_EQ(py["info"]["platform"], "Linux");

  auto ui = p.to_ui_json();
  EXPECT_FALSE(ui.contains("password"));
  EXPECT_FALSE(ui.contains("trusted_device_v2"));
  EXPECT_EQ(ui["custom_resolutions"]["0"]["w"], 1920);
}

TEST(PeerProfileStore, FileNames) {
  TempConfigHome home;
  EXPECT_EQ(PeerProfile::path("1.2.3.4").filename(), "1.2.3.4.toml");
  std::string name = PeerProfile::path("1.2.3.4:21118").filename().string();
  EXPECT_TRUE(name.starts_with("base64_")) << name;
  // A line break before the separator must not let the ID climb out of the folder.
  // An ID that itself begins with the encoded prefix must not list as the ID its name decodes
  // to: the list would then find no profile for that ID and delete the file.
  for (const std::string id : {"a/b", "<>>", "x\\y", "1.2.3.4:21118", "x\n/../../escape", "\r/../y",
                               "base64_QUJD", "base64_user1"}) {
    auto path = PeerProfile::path(id);
    EXPECT_EQ(path.parent_path(), home.config_dir() / "peers") << id;
    PeerProfile p = PeerProfile::default_profile();
    p.info.platform = "Linux";
    PeerProfile::store(p, id);
    auto list = PeerProfile::peer_files(std::vector<std::string>{id});
    ASSERT_EQ(list.size(), 1u) << id;
    EXPECT_EQ(list[0].id, id);
    PeerProfile::peers(std::nullopt);
    EXPECT_TRUE(PeerProfile::exists(id)) << id;
  }
  // A name written with the standard alphabet still lists under its ID.
  write_file(home.config_dir() / "peers" /
                 ("base64_" + password_security::base64_encode(
                                  std::vector<uint8_t>{'a', '>', '>', '>'}) + ".toml"),
             "[info]\nplatform = 'Linux'\n");
  EXPECT_EQ(PeerProfile::peer_files(std::vector<std::string>{"a>>>"}).size(), 1u);
  // ... and is the profile of that ID: the list keeps it, and writes go to the same file.
  auto listed = PeerProfile::peers(std::vector<std::string>{"a>>>"});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].profile.info.platform, "Linux");
  PeerProfile renamed = listed[0].profile;
  renamed.options["alias"] = "renamed";
  PeerProfile::store(renamed, "a>>>");
  EXPECT_EQ(PeerProfile::load("a>>>").options["alias"], "renamed");
  EXPECT_EQ(PeerProfile::peer_files(std::vector<std::string>{"a>>>"}).size(), 1u);
}

TEST(PeerProfileStore, EmptyIdIsNoStoredPeer) {
  TempConfigHome home;
  const auto peers = home.config_dir() / "peers";
  std::filesystem::create_directories(peers);
  EXPECT_FALSE(PeerProfile::exists(""));
  PeerProfile::remove("");
  EXPECT_TRUE(std::filesystem::is_directory(peers));
}

TEST(PeerProfileStore, VeryLongIdsAreNamedWithoutCrashing) {
  TempConfigHome home;
  for (const std::string& id : {std::string(1000000, '1'), std::string(1000000, '1') + "/x"}) {
    EXPECT_EQ(PeerProfile::path(id).parent_path(), home.config_dir() / "peers");
    EXPECT_FALSE(PeerProfile::exists(id));
    EXPECT_TRUE(PeerProfile::load(id).info.platform.empty());  // the name is too long to open
  }
}

TEST(PeerProfileStore, SecretsAreEncryptedAtRest) {
  TempConfigHome home;
  write_file(PeerProfile::path("p1"),
             "password = [112, 119]\n[options]\nos-password = 'plain-os'\nother = 'v'\n");
  PeerProfile p = PeerProfile::load("p1");
  EXPECT_EQ(p.password, (Bytes{'p', 'w'}));
  EXPECT_EQ(p.options.at("os-password"), "plain-os");
  std::string text = read_file(PeerProfile::path("p1"));
  EXPECT_EQ(text.find("plain-os"), std::string::npos);  // written back at once, encrypted
  EXPECT_EQ(PeerProfile::load("p1"), p);
  std::string sealed = read_file(PeerProfile::path("p1"));
  PeerProfile::store(PeerProfile::load("p1"), "p1");
  EXPECT_EQ(read_file(PeerProfile::path("p1")), sealed);  // unchanged store, same bytes

  p.options["os-password"] = std::string(129, 'x');
  PeerProfile::store(p, "p1");
  EXPECT_EQ(PeerProfile::load("p1").options.at("os-password"), "");
}

TEST(PeerProfileStore, CredentialSurvivesOrdinaryWrites) {
  TempConfigHome home;
  PeerProfile loaded = PeerProfile::load("p2");
  ASSERT_TRUE(PeerProfile::set_trusted_device_v2("p2", "cred", {"u", "h", "Linux"}).ok());
  PeerProfile::store(loaded, "p2");
  EXPECT_EQ(PeerProfile::get_trusted_device_v2("p2").value, "cred");
  EXPECT_EQ(PeerProfile::load("p2").trusted_device_v2, "cred");
}

TEST(PeerProfileStore, InvalidAndUnreadableExistingFiles) {
  TempConfigHome home;
  LogCapture log;
  write_file(PeerProfile::path("p3"), "trusted_device_v2 = 'c'\nbroken = = \n");
  EXPECT_FALSE(PeerProfile::get_trusted_device_v2("p3").ok());
  EXPECT_EQ(PeerProfile::get_trusted_device_v2("p3").error, "Invalid configuration file");
  take_new_stored_peers();
  PeerProfile::store(PeerProfile::default_profile(), "p3");
  EXPECT_EQ(PeerProfile::get_trusted_device_v2("p3").value, "");
  EXPECT_EQ(log.count("Invalid configuration file; saving settings without trust credentials"), 1u);
  EXPECT_EQ(take_new_stored_peers(), std::set<std::string>{"p3"});

  // A file that cannot be read for another reason is left alone.
  std::filesystem::remove(PeerProfile::path("p4"));
  std::filesystem::create_directories(PeerProfile::path("p4"));
  PeerProfile::store(PeerProfile::default_profile(), "p4");
  EXPECT_TRUE(std::filesystem::is_directory(PeerProfile::path("p4")));
  EXPECT_TRUE(take_new_stored_peers().empty());
  EXPECT_EQ(log.count("Failed to read peer config 'p4'; skipping save: "), 1u);
}

TEST(PeerList, NewestFirstAndCleanUp) {
  TempConfigHome home;
  auto make = [](const std::string& id, const std::string& platform, bool with_password) {
    PeerProfile p = PeerProfile::default_profile();
    p.options.clear();
    p.info.platform = platform;
    if (with_password) p.password = {'x'};
    PeerProfile::store(p, id);
  };
  make("old", "Linux", false);
  make("new", "Linux", false);
  make("empty", "", false);
  make("kept", "", true);
  auto old_path = PeerProfile::path("old");
  std::filesystem::last_write_time(old_path, std::filesystem::last_write_time(old_path) -
                                                 std::chrono::hours(1));
  auto all = PeerProfile::peers(std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "new");
  EXPECT_EQ(all[1].id, "old");
  EXPECT_FALSE(PeerProfile::exists("empty"));
  EXPECT_TRUE(PeerProfile::exists("kept"));  // holds a saved password
  EXPECT_EQ(PeerProfile::peers(std::vector<std::string>{"old", "missing"}).size(), 1u);

  auto entries = PeerProfile::peer_files(std::nullopt);
  EXPECT_EQ(PeerProfile::load_batch(entries, 5, std::nullopt).second, 0u);
  auto r = PeerProfile::load_batch(entries, 1, 1);
  EXPECT_TRUE(r.first.empty());
  EXPECT_EQ(r.second, 1u);
}

// A listed file whose name is not the one its decoded ID names: the list reads the ID's own
// file (here an empty one, without peer information) and must not delete the listed one.
TEST(PeerList, KeepsFilesWhoseNameDoesNotMapBackToTheirId) {
  TempConfigHome home;
  const auto peers = home.config_dir() / "peers";
  const std::string settings = "[options]\nalias = 'kept'\n[info]\nplatform = 'Linux'\n";
  auto standard = [](const std::string& id) {
    return "base64_" + password_security::base64_encode(
                           std::vector<uint8_t>(id.begin(), id.end())) + ".toml";
  };
  struct Case {
    std::string id, listed_name;
  } cases[] = {
      {"123", standard("123")},  // encoded although the ID needs no encoding
      {"a:b", "a:b.toml"},       // the plain name of an ID that is stored encoded
      {"a>>>", standard("a>>>")},  // the standard-alphabet name beside the safe one
  };
  for (const auto& c : cases) {
    const auto own = PeerProfile::path(c.id);
    const auto listed = peers / c.listed_name;
    ASSERT_NE(own, listed) << c.id;
    write_file(own, "");
    std::filesystem::last_write_time(own, std::filesystem::last_write_time(own) -
                                              std::chrono::hours(1));
    write_file(listed, settings);
    ASSERT_EQ(PeerProfile::peer_files(std::vector<std::string>{c.id}).size(), 2u) << c.id;
    PeerProfile::peers(std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(listed)) << c.id;
    EXPECT_FALSE(std::filesystem::exists(own)) << c.id;  // the file read is still cleaned up
    std::filesystem::remove(listed);
  }
}

TEST(PeerList, SkipsOtherFiles) {
  TempConfigHome home;
  write_file(home.config_dir() / "peers" / "abc.TOML", "");
  write_file(home.config_dir() / "peers" / "abc.toml.bak", "");
  EXPECT_TRUE(PeerProfile::peer_files(std::nullopt).empty());
}

}  // namespace
}  // namespace zqh_common::config
