// test-label: config tsan
// Many threads reading options while others store them; a reader of the file never sees a
// partial file. Several processes starting at once on an empty configuration agree on one
// key pair and one ID; grants written by one process survive another one's settings stores.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/test_main.h"

namespace zqh_common::config {
namespace {

using vantor::testkit::read_file;
using vantor::testkit::TempConfigHome;

TEST(Concurrency, ReadersNeverSeeTornValuesOrFiles) {
  TempConfigHome home;
  DEFAULT_SETTINGS.set("enable-audio", "Y");
  Config::set_option("shared", "v0");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0}, file_reads{0};

  std::vector<std::thread> threads;
  for (int r = 0; r < 12; ++r)
    threads.emplace_back([&] {
      while (!stop) {
        std::string v = Config::get_option("shared");
        if (v.size() < 2 || v[0] != 'v') ++bad;
        Config::get_bool_option("enable-audio");
        Config::get_socks();  // takes the same locks as an option, in the same order
        LocalConfig::get_option("lang");
        ++reads;
      }
    });
  for (int w = 0; w < 4; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < 60; ++i) {
        Config::set_option("shared", "v" + std::to_string(w * 1000 + i));
        Config::set_option("writer-" + std::to_string(w), std::to_string(i));
        LocalConfig::set_option("lang", i % 2 ? "fr" : "de");
      }
    });
  threads.emplace_back([&] {
    while (!stop) {
      Config2 rec;
      auto err = read_record_file(Config2::file(), rec);
      if (err || rec.options.count("shared") != 1) ++bad;
      ++file_reads;
    }
  });
  for (size_t i = 12; i < 16; ++i) threads[i].join();
  stop = true;
  for (size_t i = 0; i < threads.size(); ++i)
    if (threads[i].joinable()) threads[i].join();

  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(file_reads.load(), 0);
  Config2 on_disk;
  ASSERT_FALSE(read_record_file(Config2::file(), on_disk));
  EXPECT_EQ(on_disk.options, Config2::get().options);
  for (int w = 0; w < 4; ++w) EXPECT_EQ(Config::get_option("writer-" + std::to_string(w)), "59");
}

// One of the processes below: waits for the file `args[1]` to exist, then reads the ID and the
// key pair and writes them to the file `args[0]`.
VANTOR_TEST_HELPER(report_id_and_key) {
  while (!fs::exists(args.at(1))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  KeyPair kp = Config::get_key_pair();
  std::string id = Config::get_id();
  std::ofstream(args.at(0)) << password_security::base64_encode(kp.public_key) << " " << id << "\n";
  return 0;
}

TEST(MultiProcess, StartTogether) {
  TempConfigHome home;
  fs::remove_all(home.config_dir());
  fs::path go = home.root() / "go";
  constexpr int kChildren = 6;
  std::vector<std::unique_ptr<vantor::testkit::ChildProcess>> children;
  for (int i = 0; i < kChildren; ++i) {
    const fs::path out = home.root() / ("child" + std::to_string(i));
    children.push_back(std::make_unique<vantor::testkit::ChildProcess>(
        vantor::testkit::helper_command("report_id_and_key", {out.string(), go.string()}),
        vantor::testkit::ChildProcess::Output::Discard));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  vantor::testkit::write_file(go, "");
  for (auto& child : children) EXPECT_EQ(child->wait(), 0);
  std::string first = read_file(home.root() / "child0");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.substr(first.find(' ')), " \n") << "no ID was made";
  for (int i = 1; i < kChildren; ++i)
    EXPECT_EQ(read_file(home.root() / ("child" + std::to_string(i))), first) << i;

  home.reload();
  EXPECT_EQ(password_security::base64_encode(Config::get_key_pair().public_key) + " " +
                Config::get_id() + "\n",
            first);
}

// One of the processes below: stores the server settings (the NAT type flips) again and again
// until the file `args[0]` exists.
VANTOR_TEST_HELPER(store_settings_until) {
  for (int32_t i = 0; !fs::exists(args.at(0)); ++i) Config::set_nat_type(i % 2 + 1);
  return 0;
}

TEST(MultiProcess, GrantsSurviveSettingsStoredByAnotherProcess) {
  TempConfigHome home;
  Config::set_option("seed", "Y");
  const fs::path stop = home.root() / "stop";
  vantor::testkit::ChildProcess child(vantor::testkit::helper_command("store_settings_until", {stop.string()}),
                                      vantor::testkit::ChildProcess::Output::Discard);
  for (int waited = 0; Config2::read_file().value.value_or(Config2{}).nat_type == 0; ++waited) {
    ASSERT_LT(waited, 5000) << "the other process never stored";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int round = 0; round < 20; ++round) {
    const std::string grants = "grants-" + std::to_string(round);
    ASSERT_TRUE(Config::set_trusted_device_grants(round % 4 == 3 ? "" : grants).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto stored = Config::get_trusted_device_grants();
    ASSERT_TRUE(stored.ok()) << stored.error;
    ASSERT_EQ(stored.value->first, round % 4 == 3 ? "" : grants) << "round " << round;
  }
  vantor::testkit::write_file(stop, "");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace zqh_common::config
