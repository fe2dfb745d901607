// test-label: api
// Address-book and group caches through the exports: what the UI saved comes back in the
// record's form (unknown members and empty texts dropped, account hashes kept), saves and clears
// land in call order whatever their size, and Wake-on-LAN sends one magic packet per MAC address and
// local IPv4 address.
#include "libs/zqh_common/src/config/account_cache.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/ui_ffi/address_book_ops.h"
#include "src/ui_ffi/operations.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using namespace testkit::wire_calls;
namespace cfg = zqh_common::config;

class AddressBook : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
  }
  std::string load_ab() { return reply(port_++, [](int64_t p) { wire_main_load_ab(p); }).at(1); }
  std::string load_group() { return reply(port_++, [](int64_t p) { wire_main_load_group(p); }).at(1); }
  void save_ab(const std::string& t) {
    reply(port_++, [&](int64_t p) { wire_main_save_ab(p, text(t)); });
  }
  void save_group(const std::string& t) {
    reply(port_++, [&](int64_t p) { wire_main_save_group(p, text(t)); });
  }
  void clear_ab() { reply(port_++, [](int64_t p) { wire_main_clear_ab(p); }); }
  void clear_group() { reply(port_++, [](int64_t p) { wire_main_clear_group(p); }); }
  int64_t port_ = 15001;
  testkit::TempConfigHome home_;
};

// An address-book text of exactly `size` bytes (padded in the access token).
std::string ab_of_size(size_t size, const std::string& name) {
  std::string t = R"({"access_token":"","ab_entries":[{"name":")" + name + R"(","peers":[],"tags":[]}]})";
  EXPECT_LE(t.size(), size);
  t.insert(t.find(R"(","ab_entries)"), std::string(size - t.size(), 'x'));
  EXPECT_EQ(t.size(), size);
  return t;
}

TEST_F(AddressBook, LoadsReturnTheRecordForm) {
  EXPECT_EQ(load_ab(), R"({"ab_entries":[]})") << "no cache file";
  EXPECT_EQ(load_group(), R"({"users":[],"peers":[],"device_groups":[]})");

  struct Case {
    const char* saved;
    const char* loaded;
  } ab_cases[] = {
      // unknown member dropped, empty guid left out, the account's peer hash kept
      {R"({"extra":1,"access_token":"t","ab_entries":[{"guid":"","name":"My address book","peers":[{"id":"p1","hash":"h1","alias":"","tags":["a"]}],"tags":["a"],"tag_colors":"{\"a\":1}"}]})",
       R"({"access_token":"t","ab_entries":[{"name":"My address book","peers":[{"id":"p1","hash":"h1","tags":["a"]}],"tags":["a"],"tag_colors":"{\"a\":1}"}]})"},
      {"not json", R"({"ab_entries":[]})"},
  };
  for (const auto& c : ab_cases) {
    save_ab(c.saved);
    EXPECT_EQ(load_ab(), c.loaded) << c.saved;
  }
  save_group(R"({"users":[{"name":"ann","display_name":""}],"peers":[{"id":"p2","login_name":"root"}],"device_groups":[{}],"x":[]})");
  EXPECT_EQ(load_group(), R"({"users":[{"name":"ann"}],"peers":[{"id":"p2","login_name":"root"}],"device_groups":[{}]})");
}

TEST_F(AddressBook, SavesLandInCallOrder) {
  // At most 1024 bytes: stored before the call answers.
  save_ab(ab_of_size(1024, "small"));
  EXPECT_EQ(json::parse(cfg::Ab::load().to_json())["ab_entries"][0]["name"], "small");

  // A long save queued first never overwrites a short one that followed it.
  const std::string large = ab_of_size(4 << 20, "large");
  for (int round = 0; round < 5; ++round) {
    save_ab(large);
    save_ab(ab_of_size(200, "after"));
    EXPECT_EQ(json::parse(load_ab())["ab_entries"][0]["name"], "after") << round;
  }
  // A long save alone lands before any later save of either cache returns.
  save_ab(ab_of_size(1025, "long"));
  save_group(R"({"users":[{"name":"ann"}]})");
  EXPECT_EQ(json::parse(load_ab())["ab_entries"][0]["name"], "long");
  EXPECT_EQ(load_group(), R"({"users":[{"name":"ann"}],"peers":[],"device_groups":[]})");
}

TEST_F(AddressBook, ClearsTakeTheirTurnAfterEarlierSaves) {
  const std::string empty_ab = R"({"ab_entries":[]})", empty_group = R"({"users":[],"peers":[],"device_groups":[]})";
  clear_ab();  // no cache yet: nothing to do
  EXPECT_EQ(load_ab(), empty_ab);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A long save still queued when the clear comes never brings the cache back.
    save_ab(ab_of_size(4 << 20, "large"));
    save_group(R"({"users":[{"name":"ann"}]})");
    clear_ab();
    EXPECT_EQ(load_ab(), empty_ab);
    EXPECT_EQ(load_group(), R"({"users":[{"name":"ann"}],"peers":[],"device_groups":[]})") << "only its own cache";
    clear_group();
    EXPECT_EQ(load_group(), empty_group);
    save_ab(ab_of_size(300, "again"));
    EXPECT_EQ(json::parse(load_ab())["ab_entries"][0]["name"], "again") << "a save after a clear lands";
    clear_ab();
  }
}

// The UI does not wait for one cache call's answer before making the next: the calls still land
// in the order they were made.
TEST_F(AddressBook, CallsMadeWithoutWaitingLandInCallOrder) {
  const std::string large = ab_of_size(1 << 20, "large");
  const auto wait_for = [](int64_t port) {
    EXPECT_TRUE(PortCapture::instance().wait(port, std::chrono::seconds(10), [](auto& p) { return !p.empty(); }));
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int64_t first = port_++, second = port_++, third = port_++;
    wire_main_save_ab(first, text(large));
    wire_main_clear_ab(second);
    wire_main_save_group(third, text(R"({"users":[{"name":"ann"}]})"));
    for (int64_t p : {first, second, third}) wait_for(p);
    EXPECT_EQ(load_ab(), R"({"ab_entries":[]})") << "the clear made after the save wins";

    const int64_t small = port_++, last = port_++;
    wire_main_save_group(small, text(R"({"users":[{"name":"bob"}]})"));
    wire_main_clear_group(last);
    for (int64_t p : {small, last}) wait_for(p);
    EXPECT_EQ(load_group(), R"({"users":[],"peers":[],"device_groups":[]})");
  }
}

TEST(WakeOnLan, MacTextsAndPacket) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"aa:bb:cc:dd:ee:ff", true}, {"AA-BB-CC-DD-EE-FF", true}, {"aabbccddeeff", true},
               {"aa:bb:cc:dd:ee", false},   {"aa:bb-cc:dd:ee:ff", false}, {"gg:bb:cc:dd:ee:ff", false},
               {"", false},                  {"aa:bb:cc:dd:ee:ff:00", false}};
  for (const auto& c : cases) {
    auto mac = parse_mac_address(c.text);
    ASSERT_EQ(mac.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*mac, (std::array<uint8_t, 6>{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff})) << c.text;
    }
  }
  const std::array<uint8_t, 6> mac{1, 2, 3, 4, 5, 6};
  auto packet = magic_packet(mac);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF);
  for (size_t i = 6; i < packet.size(); ++i) EXPECT_EQ(packet[i], mac[(i - 6) % 6]) << i;
}

// Runs in a network namespace of its own holding only loopback with three IPv4 addresses, so
// nothing leaves the machine. Receives on port 9 what the export broadcasts.
void wol_in_namespace() {
  if (::unshare(CLONE_NEWNET) != 0) std::exit(10);
  if (std::system("ip link set lo up && ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo && "
                  "ip route add broadcast 255.255.255.255 dev lo proto kernel scope link src 127.0.0.1 table local") != 0)
    std::exit(11);
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  cfg::DiscoveryPeer peer;
  peer.id = "lan1";
  cfg::DiscoveryPeer other;
  other.id = "other";
  peer.ip_mac = {{"10.0.0.5", "aa:bb:cc:dd:ee:01"}, {"10.0.0.6", "aa:bb:cc:dd:ee:02"}, {"10.0.0.7", "bad"}};
  cfg::LanPeers::store({other, peer});
  if (!ops::main_wol("nobody") || logs.count("Send wol to") != 0) std::exit(12);
  if (!ops::main_wol("lan1")) std::exit(13);
  if (logs.count("Send wol to") != 6) std::exit(20 + static_cast<int>(logs.count("Send wol to")));
  if (logs.count("Send wol to aa:bb:cc:dd:ee:02 of 127.0.0.3") != 1) std::exit(14);
  std::exit(0);
}

TEST(WakeOnLan, OnePacketPerMacAndLocalAddress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(wol_in_namespace(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantor::ui_ffi
