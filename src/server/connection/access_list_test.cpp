// test-label: server
#include "src/server/connection/access_list.h"

#include <gtest/gtest.h>

namespace vantor::server {
namespace {

TEST(AccessList, Splitting) {
  EXPECT_TRUE(split_access_list(" , ,, ").empty());
  EXPECT_EQ(split_access_list(" a ,b,, c"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(AccessList, IdPatterns) {
  struct Case {
    std::string pattern, id;
    bool match;
  };
  const Case cases[] = {
      {"12345*", "123456", true}, {"12345*", "12345", true},  {"12?45", "12345", true},
      {"12?45", "12a45", true},   {"12?45", "1245", false},   {"abc", "ABC@example", true},
      {"abc", "abcd", false},     {"***", "", true},          {"*b*", "aXbY", true},
      {"a*c", "abcbd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(id_matches_access_list({c.pattern}, c.id), c.match) << c.pattern << " vs " << c.id;
  }
  EXPECT_TRUE(id_matches_access_list({}, "anything"));
}

TEST(AccessList, IpEntries) {
  using boost::asio::ip::make_address;
  EXPECT_TRUE(ip_allowed_by_list({"10.0.0.0/8"}, make_address("10.2.3.4")));
  EXPECT_FALSE(ip_allowed_by_list({"10.0.0.0/8"}, make_address("11.2.3.4")));
  EXPECT_TRUE(ip_allowed_by_list({"192.0.2.5"}, make_address("192.0.2.5")));
  EXPECT_TRUE(ip_allowed_by_list({"2001:db8::/32"}, make_address("2001:db8:1::1")));
  EXPECT_TRUE(ip_allowed_by_list({"1.2.3.4", "0.0.0.0"}, make_address("9.9.9.9")));
  EXPECT_FALSE(ip_allowed_by_list({"not-an-address"}, make_address("9.9.9.9")));
}

// A link-local peer arrives with the interface it came in on; the owner lists its address
// without one, alone or as a block.
TEST(AccessList, LinkLocalPeersMatchTheirAddressWhateverTheInterface) {
  using boost::asio::ip::make_address;
  boost::asio::ip::address_v6 peer = make_address("fe80::1234").to_v6();
  peer.scope_id(2);
  struct Case {
    std::string entry;
    bool allowed;
  };
  for (const Case& c : {Case{"fe80::1234", true}, Case{"fe80::/64", true}, Case{"fe80::1234/128", true},
                        Case{"fe80::1235", false}, Case{"fe81::/64", false}}) {
    EXPECT_EQ(ip_allowed_by_list({c.entry}, boost::asio::ip::address(peer)), c.allowed) << c.entry;
  }
}

}  // namespace
}  // namespace vantor::server
