// test-label: config
// File form of the identity and server-settings records: lenient field reads, whole-file
// failures, the written layout, and python's TOML reader agreeing with what we write; a
// record file that could not be read is never written over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "tests/fixtures/config_home.h"

namespace zqh_common::config {
namespace {

namespace fs = std::filesystem;
using vantor::testkit::LogCapture;
using vantor::testkit::python_read_toml;
using vantor::testkit::read_file;
using vantor::testkit::TempConfigHome;
using vantor::testkit::write_file;

Config read_config(const std::string& text) {
  std::string err;
  auto c = Config::read_toml(text, err);
  EXPECT_TRUE(c) << err;
  return c.value_or(Config{});
}

Config2 read_config2(const std::string& text) {
  std::string err;
  auto c = Config2::read_toml(text, err);
  EXPECT_TRUE(c) << err;
  return c.value_or(Config2{});
}

TEST(ConfigFile, EmptyTextReadsAsDefaults) {
  EXPECT_EQ(read_config(""), Config{});
  EXPECT_EQ(read_config2(""), Config2{});
}

TEST(ConfigFile, LenientIntegersFallBackToZeroAndKeepTheRest) {
  struct Case {
    const char* value;
  } cases[] = {{"3000000000"}, {"-3000000000"}, {"1.0"}, {"'1'"}, {"true"}, {"[1]"}};
  for (const auto& c : cases) {
    Config2 rec = read_config2(std::string("nat_type = ") + c.value +
                               "\nserial = 7\nrendezvous_server = 'r.example:1'\n");
    EXPECT_EQ(rec.nat_type, 0) << c.value;
    EXPECT_EQ(rec.serial, 7) << c.value;
    EXPECT_EQ(rec.rendezvous_server, "r.example:1") << c.value;
  }
}

TEST(ConfigFile, LenientFieldsOfTheMainFile) {
  Config c = read_config("key_confirmed = 'true'\nid = 5\nsalt = 'abc'\n");
  EXPECT_FALSE(c.key_confirmed);
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.salt, "abc");

  const char* bad_pairs[] = {"key_pair = [[1], [2], [3]]", "key_pair = [[256], [1]]",
                             "key_pair = [[-1], [1]]", "key_pair = [[1]]", "key_pair = [1, 2]",
                             "key_pair = [[], []]"};
  for (const char* line : bad_pairs) {
    Config rec = read_config(std::string(line) + "\nenc_id = 'x'\n");
    EXPECT_TRUE(rec.key_pair.secret_key.empty() && rec.key_pair.public_key.empty()) << line;
    EXPECT_EQ(rec.enc_id, "x") << line;
  }
  Config good = read_config("key_pair = [[1, 2], [3]]\n");
  EXPECT_EQ(good.key_pair.secret_key, (Bytes{1, 2}));
  EXPECT_EQ(good.key_pair.public_key, (Bytes{3}));
}

TEST(ConfigFile, OneBadMapEntryDropsTheWholeMap) {
  Config2 c2 = read_config2("[options]\na = 'x'\nb = true\n");
  EXPECT_TRUE(c2.options.empty());
  Config c = read_config("[keys_confirmed]\nh1 = true\nh2 = 'no'\n");
  EXPECT_TRUE(c.keys_confirmed.empty());
}

TEST(ConfigFile, WholeFileFailures) {
  const char* main_cases[] = {"id = 'a'\nid = 'b'\n", "[keys_confirmed]\n[keys_confirmed]\n",
                              "this is not toml"};
  for (const char* text : main_cases) {
    std::string err;
    EXPECT_FALSE(Config::read_toml(text, err)) << text;
    EXPECT_FALSE(err.empty());
  }
  const char* second_cases[] = {"socks = 'x'", "socks = 5", "socks = 1.5", "socks = true",
                                "socks = ['a', 'b', 'c', 'd']", "[socks]\nproxy='a'\nproxy='b'\n"};
  for (const char* text : second_cases) {
    std::string err;
    EXPECT_FALSE(Config2::read_toml(text, err)) << text;
  }
  std::string err;
  Config2::read_toml("socks = 'x'", err);
  EXPECT_NE(err.find("struct Socks5Server"), std::string::npos) << err;
}

TEST(ConfigFile, ProxyRecordForms) {
  struct Case {
    const char* text;
    Socks5Server expected;
  } cases[] = {
      {"[socks]\nproxy = 'p'\n", {"p", "", ""}},
      {"[socks]\nproxy = 'p'\nother = 1\nusername = 'u'\n", {"p", "u", ""}},
      {"socks = ['p', 'u']", {"p", "u", ""}},
      {"socks = ['p', 5, 'w']", {"p", "", "w"}},
      {"socks = 1979-05-27T07:32:00Z", {"", "", ""}},
  };
  for (const auto& c : cases) {
    Config2 rec = read_config2(c.text);
    ASSERT_TRUE(rec.socks) << c.text;
    EXPECT_EQ(*rec.socks, c.expected) << c.text;
  }
}

TEST(ConfigFile, GrantsFieldKeepsAnyValue) {
  Config2 rec = read_config2("trusted_devices_v2 = 5\n");
  ASSERT_TRUE(rec.trusted_devices_v2);
  EXPECT_FALSE(rec.trusted_devices_v2->is_string());
  EXPECT_TRUE(rec.trusted_devices_v2->node().is_integer());
}

TEST(ConfigFile, UnknownKeysAreSkippedAndVanishOnWrite) {
  Config2 rec = read_config2("ID = 'x'\nrendezvous_server = 'a'\n[extra]\nk = 1\n");
  std::string text = Config2::write_toml(rec);
  EXPECT_EQ(text.find("ID"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

TEST(ConfigFile, DefaultRecordsWriteTheFixedLayout) {
  EXPECT_EQ(Config2::write_toml(Config2{}),
            "rendezvous_server = ''\nnat_type = 0\nserial = 0\nunlock_pin = ''\n\n[options]\n");
  EXPECT_EQ(Config::write_toml(Config{}),
            "enc_id = ''\npassword = ''\nsalt = ''\nkey_pair = [\n    [],\n    [],\n]\n"
            "key_confirmed = false\n\n[keys_confirmed]\n");
  Config with_id;
  with_id.id = "123";
  EXPECT_TRUE(Config::write_toml(with_id).starts_with("id = '123'\n"));
}

TEST(ConfigFile, WrittenFilesReadBackEqualHereAndInPython) {
  TempConfigHome home;
  Config c;
  c.id = "it's \"quoted\"\n";
  c.enc_id = "00abc";
  c.password = "p\\w";
  c.salt = "s";
  c.key_pair = {Bytes(64, 7), Bytes(32, 255)};
  c.key_confirmed = true;
  c.keys_confirmed = {{"host.example:21116", true}, {"plain", false}, {"", true}};
  Config2 c2;
  c2.rendezvous_server = "r:1";
  c2.nat_type = -2147483647 - 1;
  c2.serial = 2147483647;
  c2.unlock_pin = "\t\x01";
  c2.trusted_devices = "legacy";
  c2.trusted_devices_v2 = TomlValue::string("grants");
  c2.socks = Socks5Server{"socks5://h:1", "u'ser", "pw"};
  c2.options = {{"enable-audio", "N"}, {"key with space", "é"}, {"a.b", "'"}, {"say \"hi\"", "q"}, {"c:\\x", "b"}};

  ASSERT_FALSE(write_record_file(home.root() / "c.toml", c));
  ASSERT_FALSE(write_record_file(home.root() / "c2.toml", c2));

  Config back;
  ASSERT_FALSE(read_record_file(home.root() / "c.toml", back));
  EXPECT_EQ(back, c);
  Config2 back2;
  ASSERT_FALSE(read_record_file(home.root() / "c2.toml", back2));
  EXPECT_EQ(back2, c2);

  auto py = python_read_toml(home.root() / "c.toml");
  ASSERT_FALSE(py.contains("error")) << py.dump();
  EXPECT_EQ(py["id"], c.id);
  EXPECT_EQ(py["password"], c.password);
  EXPECT_EQ(py["key_pair"][0].size(), 64u);
  EXPECT_EQ(py["key_pair"][1][31], 255);
  EXPECT_EQ(py["keys_confirmed"]["host.example:21116"], true);
  EXPECT_EQ(py["keys_confirmed"][""], true);

  auto py2 = python_read_toml(home.root() / "c2.toml");
  ASSERT_FALSE(py2.contains("error")) << py2.dump();
  EXPECT_EQ(py2["nat_type"], c2.nat_type);
  EXPECT_EQ(py2["unlock_pin"], c2.unlock_pin);
  EXPECT_EQ(py2["trusted_devices_v2"], "grants");
  EXPECT_EQ(py2["socks"]["username"], "u'ser");
  EXPECT_EQ(py2["options"]["key with space"], "é");
  EXPECT_EQ(py2["options"]["a.b"], "'");
  EXPECT_EQ(py2["options"]["say \"hi\""], "q");
  EXPECT_EQ(py2["options"]["c:\\x"], "b");
}

TEST(ConfigFile, NonStringGrantsValuesSurviveAWriteInPython) {
  TempConfigHome home;
  const char* values[] = {"5", "1.5", "nan", "true", "1979-05-27T07:32:00Z", "[1, 'a', [2]]",
                          "{ a = 1, b = { c = 'x' } }"};
  for (const char* v : values) {
    Config2 rec = read_config2(std::string("trusted_devices_v2 = ") + v + "\n");
    ASSERT_FALSE(write_record_file(home.root() / "g.toml", rec));
    auto py = python_read_toml(home.root() / "g.toml");
    EXPECT_FALSE(py.contains("error")) << v << " " << py.dump();
    Config2 back;
    ASSERT_FALSE(read_record_file(home.root() / "g.toml", back)) << v;
    if (std::string(v) != "nan") {
      EXPECT_EQ(back, rec) << v;
    }
  }
}

// While it lives, `file` cannot be read by this thread and its folder stays writable. Root is
// not stopped by permission bits: its file-system user becomes "nobody" for this thread, who
// owns the folders from the test home down to the file but not the root-owned file itself.
class UnreadableFile {
 public:
  UnreadableFile(const TempConfigHome& home, const fs::path& file) : home_(home), file_(file) {
    if (::geteuid() != 0) {
      fs::permissions(file_, fs::perms::none);
      return;
    }
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    passwd* pw = ::getpwnam("nobody");
    uid_t nobody = pw ? pw->pw_uid : 65534;
    fs::permissions(home_.root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (fs::path d = file_.parent_path(); d != home_.root(); d = d.parent_path())
      EXPECT_EQ(::chown(d.c_str(), nobody, static_cast<gid_t>(-1)), 0) << d;
    ::setfsuid(nobody);
    as_nobody_ = true;
  }
  ~UnreadableFile() { readable_again(); }
  void readable_again() {
    if (::geteuid() != 0) {
      fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
      return;
    }
    if (!as_nobody_) return;
    ::setfsuid(0);
    as_nobody_ = false;
    for (fs::path d = file_.parent_path(); d != home_.root(); d = d.parent_path())
      ::chown(d.c_str(), 0, static_cast<gid_t>(-1));
    fs::permissions(home_.root(), fs::perms::owner_all);
  }
  // The file really cannot be opened now, with a reason other than its absence.
  bool holds() const {
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == EACCES;
  }

 private:
  const TempConfigHome& home_;
  fs::path file_;
  bool as_nobody_ = false;
};

TEST(RecordStore, AFileThatCouldNotBeReadIsNeverWrittenOver) {
  const std::string peer = "123456789";
  UserDefaultConfig held_defaults;
  PeerProfile held_profile;
  struct Case {
    const char* name;
    std::function<fs::path()> file;
    std::string text;  // the user's file
    std::function<void(const TempConfigHome&)> load;  // while the file cannot be read
    std::function<void()> store;                      // once it can be read again
  } cases[] = {
      {"identity", [] { return Config::file(); },
       "enc_id = ''\npassword = ''\nsalt = 'kept'\nkey_pair = [\n    [1],\n    [2],\n]\n"
       "key_confirmed = true\n\n[keys_confirmed]\n",
       [](const TempConfigHome& h) {
         h.reload();
         Config::get_key_pair();
       },
       [] { Config::set_host_key_confirmed("h.example", true); }},
      {"server settings", [] { return Config2::file(); }, "serial = 7\n\n[options]\nkept = 'Y'\n",
       [](const TempConfigHome& h) { h.reload(); }, [] { Config::set_option("k", "v"); }},
      {"local settings", [] { return Config::file_with_suffix("_local"); },
       "remote_id = 'kept'\n", [](const TempConfigHome& h) { h.reload(); },
       [] { LocalConfig::set_option("k", "v"); }},
      {"user defaults", [] { return Config::file_with_suffix("_default"); },
       "[options]\nkept = 'Y'\n",
       [&](const TempConfigHome&) { held_defaults = UserDefaultConfig::load(); },
       [&] { UserDefaultConfig::set(held_defaults, "k", "v"); }},
      {"peer profile", [&] { return PeerProfile::path(peer); }, "show_remote_cursor = true\n",
       [&](const TempConfigHome&) { held_profile = PeerProfile::load(peer); },
       [&] { PeerProfile::store(held_profile, peer); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempConfigHome home;
    write_file(c.file(), c.text);
    LogCapture log;
    {
      UnreadableFile unreadable(home, c.file());
      ASSERT_TRUE(unreadable.holds());
      c.load(home);
      unreadable.readable_again();
      EXPECT_EQ(read_file(c.file()), c.text);
      c.store();
      c.store();
    }
    EXPECT_EQ(read_file(c.file()), c.text);
    EXPECT_EQ(log.count("Not saving config '" + c.file().string() + "'"), 1u);

    // Once the file is gone nothing can be lost: the record is written again.
    fs::remove(c.file());
    home.reload();
    c.load(home);
    c.store();
    EXPECT_TRUE(fs::exists(c.file()));
  }
}

}  // namespace
}  // namespace zqh_common::config
