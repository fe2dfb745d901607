// test-label: wire
#include "libs/zqh_common/src/wire/rendezvous_rules.h"
#include "libs/zqh_common/src/wire/socket_addr.h"

#include "libs/base/src/wire/codec.h"

#include <gtest/gtest.h>

namespace zqh_common {
namespace {

using boost::asio::ip::make_address;

std::string hex(std::string_view data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

SocketAddr addr(const char* ip, unsigned short port) { return {make_address(ip), port}; }

TEST(SocketAddrCodec, Vectors) {
  const std::string v4 = encode_socket_addr(addr("192.168.1.2", 21118), 1000);
  EXPECT_EQ(hex(v4), "66 56 d0 07 00 00 50 59 03 04");
  EXPECT_EQ(decode_socket_addr(v4), addr("192.168.1.2", 21118));

  const std::string longest = encode_socket_addr(addr("255.255.255.255", 65535), 4294967295u);
  EXPECT_EQ(longest.size(), 11u);
  EXPECT_EQ(decode_socket_addr(longest), addr("255.255.255.255", 65535));

  EXPECT_EQ(decode_socket_addr(""), addr("0.0.0.0", 0));
  EXPECT_EQ(decode_socket_addr(std::string(17, '\x01')), addr("::", 0));
  EXPECT_EQ(decode_socket_addr(std::string(19, '\x01')), addr("::", 0));

  const std::string loopback6 = encode_socket_addr(addr("::1", 80), 5);
  EXPECT_EQ(loopback6.size(), 18u);
  EXPECT_EQ(decode_socket_addr(loopback6), addr("::1", 80));

  const std::string mapped = encode_socket_addr(addr("::ffff:10.0.0.7", 443), 123456);
  EXPECT_LE(mapped.size(), 11u);
  EXPECT_EQ(decode_socket_addr(mapped), addr("10.0.0.7", 443));

  boost::asio::ip::address_v6 scoped = make_address("fe80::1").to_v6();
  scoped.scope_id(3);
  const SocketAddr decoded = decode_socket_addr(encode_socket_addr({scoped, 9}, 0));
  EXPECT_EQ(decoded.address().to_v6().scope_id(), 0u);
  EXPECT_EQ(decoded, addr("fe80::1", 9));
}

TEST(SocketAddrCodec, DecodesWhateverTheClock) {
  for (std::uint32_t t : {0u, 1u, 65535u, 65536u, 0x7fffffffu, 0xffffffffu}) {
    for (const char* ip : {"0.0.0.0", "1.2.3.4", "255.255.255.255"}) {
      for (unsigned short port : {0, 1, 65535}) {
        EXPECT_EQ(decode_socket_addr(encode_socket_addr(addr(ip, port), t)), addr(ip, port))
            << ip << ":" << port << " at " << t;
      }
    }
  }
}

TEST(OnlineStates, BitsMostSignificantFirst) {
  auto states = read_online_states(std::string("\x80\x80", 2), 9);
  ASSERT_TRUE(states.error.empty());
  EXPECT_EQ(states.online, (std::vector<bool>{true, false, false, false, false, false, false, false, true}));
  EXPECT_EQ(read_online_states("\x80", 9).error,
            "Invalid online response: expected at least 2 state bytes, got 1");
  EXPECT_EQ(write_online_states(states.online), std::string("\x80\x80", 2));
  EXPECT_TRUE(read_online_states("", 0).error.empty());
}

TEST(RendezvousRules, EnvelopeAndAccessors) {
  zqh::RendezvousMessage none;
  EXPECT_EQ(base::encode(none), "");
  zqh::RendezvousMessage hc;
  hc.mutable_hc();
  EXPECT_EQ(hex(base::encode(hc)), "d2 01 00");
  zqh::RendezvousMessage reg;
  reg.mutable_register_peer_response()->set_request_pk(false);
  EXPECT_EQ(hex(base::encode(reg)), "3a 00");

  zqh::PunchHoleResponse punch;
  punch.set_nat_type(zqh::UNKNOWN_NAT);
  punch.set_webrtc_sdp_answer("a");
  EXPECT_EQ(hex(base::encode(punch)), "62 01 61 28 00");
  EXPECT_EQ(punch_hole_nat_type(punch), zqh::UNKNOWN_NAT);
  punch.set_nat_type(zqh::SYMMETRIC);
  EXPECT_EQ(punch_hole_nat_type(punch), zqh::SYMMETRIC);
  punch.set_nat_type(static_cast<zqh::NatType>(7));
  EXPECT_EQ(punch_hole_nat_type(punch), zqh::UNKNOWN_NAT);
  punch.set_is_local(true);
  EXPECT_EQ(punch_hole_nat_type(punch), zqh::UNKNOWN_NAT);

  zqh::RelayResponse relay;
  relay.set_id("");
  relay.set_version("1");
  EXPECT_EQ(hex(base::encode(relay)), "3a 01 31 22 00");

  // Two register_pk members: the second is kept. Fields 1 to 5 stay unknown and go back out.
  auto two = base::parse<zqh::RendezvousMessage>(std::string("\x7a\x03\x0a\x01\x62\x7a\x03\x22\x01\x61", 10));
  ASSERT_TRUE(two);
  EXPECT_EQ(hex(base::encode(*two.value)), "7a 03 22 01 61");
  const std::string unknown("\x08\x01\x12\x00\x1d\x01\x02\x03\x04\x21\x01\x02\x03\x04\x05\x06\x07\x08\x28\x05", 20);
  auto kept = base::parse<zqh::RendezvousMessage>(unknown);
  ASSERT_TRUE(kept);
  EXPECT_EQ(hex(base::encode(*kept.value)), hex(unknown));

  zqh::PunchHoleResponse failed;
  EXPECT_EQ(punch_hole_failure_text(failed), "ID does not exist");
  failed.set_failure(zqh::PunchHoleResponse::OFFLINE);
  EXPECT_EQ(punch_hole_failure_text(failed), "Remote desktop is offline");
  failed.set_failure(static_cast<zqh::PunchHoleResponse::Failure>(1));
  EXPECT_EQ(punch_hole_failure_text(failed), "other punch hole failure");
  failed.set_other_failure("Server says no");
  EXPECT_EQ(punch_hole_failure_text(failed), "Server says no");

  EXPECT_EQ(nat_type_from_ports(5000, 5000), zqh::ASYMMETRIC);
  EXPECT_EQ(nat_type_from_ports(5000, 5001), zqh::SYMMETRIC);
  EXPECT_FALSE(nat_type_from_ports(0, 5000));

  for (int stored : {0, 1, 2}) EXPECT_EQ(serial_to_send(stored), 3);
  EXPECT_EQ(serial_to_send(9), 9);
  EXPECT_FALSE(check_relay_uuid("ab-_9Z").has_value());
  EXPECT_EQ(check_relay_uuid(""), "invalid relay uuid (length 0)");
  EXPECT_EQ(check_relay_uuid(std::string(129, 'a')), "invalid relay uuid (length 129)");
  EXPECT_EQ(check_relay_uuid("a/b"), "invalid relay uuid (length 3)");
}

}  // namespace
}  // namespace zqh_common
