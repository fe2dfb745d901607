// test-label: server
#include "src/server/server.h"

#include <gtest/gtest.h>

#include <climits>

namespace vantor::server {
namespace {

TEST(Server, StartsWithTheSevenFixedServicesAndNoVideo) {
  ServerPtr server = new_server();
  std::vector<std::string> names;
  ConnId start = 0;
  server->read([&](const Server& s) {
    for (const auto& [name, service] : s.services) names.push_back(name);
    start = s.id_count;
  });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"audio", "clipboard", "display", "file-clipboard",
                                             "mouse_cursor", "mouse_pos", "window_focus"}));
  EXPECT_GE(start, 1);
  EXPECT_LE(start, 1999);
  server->write([](Server& s) {
    for (auto& [name, service] : s.services) service->join();
  });
}

TEST(Server, ConnectionIdStartKeepsTheSignOfTheRemainder) {
  struct Case {
    int32_t r;
    ConnId start;
  };
  for (Case c : {Case{0, 1000}, Case{7000, 1000}, Case{1999, 1999}, Case{-1, 999},
                 Case{-1999, 1}, Case{INT32_MAX, 1647}, Case{INT32_MIN, 352}}) {
    EXPECT_EQ(connection_id_start(c.r), c.start) << c.r;
  }
}

TEST(Server, AddingUnderAnExistingNameReplacesTheService) {
  Server server;
  auto first = GenericService::create("audio", true);
  auto second = GenericService::create("audio", true);
  server.add_service(first);
  server.add_service(second);
  ASSERT_EQ(server.services.size(), 1u);
  EXPECT_EQ(server.services.at("audio"), second);
}

}  // namespace
}  // namespace vantor::server
