// test-label: rendezvous
#include "src/common/rendezvous_servers.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/common/ipc_services.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

namespace vantor::common {
namespace {

namespace cfg = zqh_common::config;
using testing::run_task;

class ServiceAnswers final : public IpcServices {
 public:
  std::optional<std::string> servers;
  std::optional<int32_t> nat_type;
  zqh_common::Task<std::map<std::string, std::string>> get_options_async() override { co_return std::map<std::string, std::string>{}; }
  zqh_common::Task<zqh_common::Result<void>> send_url_scheme(std::string) override { co_return zqh_common::Result<void>{}; }
  zqh_common::Task<std::optional<std::string>> get_config_async(std::string name, uint64_t) override {
    co_return name == "rendezvous_server" ? servers : std::nullopt;
  }
  zqh_common::Task<std::optional<int32_t>> get_nat_type_async(uint64_t) override { co_return nat_type; }
};

struct Installed {
  explicit Installed(IpcServices* s) { set_ipc_services(s); }
  ~Installed() { set_ipc_services(nullptr); }
};

TEST(PickRendezvousServer, ServiceAnswerOrLocalConfiguration) {
  testkit::TempConfigHome home;
  cfg::BUILTIN_SETTINGS.set("rendezvous-host", "rs.example");
  cfg::BUILTIN_SETTINGS.set("rendezvous-host-ip", "192.0.2.7");
  ServiceAnswers service;
  Installed installed(&service);
  struct Case {
    const char* answer;
    const char* current;
    std::vector<std::string> others;
    bool contained;
  } cases[] = {
      // Every copy of the current server leaves the list.
      {"a.example:21116,b.example,a.example:21116", "a.example:21116", {"b.example:21116"}, true},
      // Not on the list: the last entry replaces it.
      {"c.example:21116,a.example", "a.example:21116", {}, false},
      {"c.example:21116,a.example,2001:db8::1", "[2001:db8::1]:21116", {"a.example:21116"}, false},
      // Only a current server: kept.
      {"c.example:21116", "c.example:21116", {}, false},
      // The dual-WAN counterpart of the default host comes last, once.
      {"rs.example:21116,b.example", "b.example:21116", {}, false},
      {"rs.example:21116,rs.example,b.example", "rs.example:21116", {"b.example:21116", "192.0.2.7:21116"}, true},
      {"rs.example:21116,192.0.2.7,rs.example", "rs.example:21116", {"192.0.2.7:21116"}, true},
  };
  for (const auto& c : cases) {
    service.servers = c.answer;
    RendezvousChoice choice = run_task(pick_rendezvous_server(1000));
    EXPECT_EQ(choice.current, c.current) << c.answer;
    EXPECT_EQ(choice.others, c.others) << c.answer;
    EXPECT_EQ(choice.contained, c.contained) << c.answer;
  }

  // The service does not answer: this process's configuration.
  service.servers.reset();
  cfg::Config::set_option("custom-rendezvous-server", "mine.example");
  RendezvousChoice local = run_task(pick_rendezvous_server(1000));
  EXPECT_EQ(local.current, "mine.example:21116");
  EXPECT_TRUE(local.others.empty());
  EXPECT_TRUE(local.contained);
  cfg::BUILTIN_SETTINGS.clear();
}

TEST(NatTypeOfService, StoredLocallyOrLocalWhenAway) {
  testkit::TempConfigHome home;
  ServiceAnswers service;
  Installed installed(&service);
  cfg::Config::set_nat_type(1);
  EXPECT_EQ(run_task(get_nat_type_async(100)), 1);
  service.nat_type = 2;
  EXPECT_EQ(run_task(get_nat_type_async(100)), 2);
  EXPECT_EQ(cfg::Config::get_nat_type(), 2);
}

TEST(RendezvousLatencyTest, SwitchesToTheReachableServerAndClearsTheRecord) {
  testkit::TempConfigHome home;
  boost::asio::io_context io;
  using boost::asio::ip::tcp;
  tcp::acceptor open(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  tcp::acceptor closing(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string reachable = "127.0.0.1:" + std::to_string(open.local_endpoint().port());
  const std::string refused = "127.0.0.1:" + std::to_string(closing.local_endpoint().port());
  closing.close();

  // One server: nothing measured, the record untouched.
  cfg::Config::update_latency("earlier.example", 5);
  cfg::Config::set_option("custom-rendezvous-server", refused);
  run_task(test_rendezvous_servers());
  EXPECT_EQ(cfg::max_server_latency(), 5);
  cfg::Config::set_option("custom-rendezvous-server", "");
  cfg::Config::reset_server_latencies();

  cfg::Config2 c2 = cfg::Config2::get();
  c2.serial = 4;
  c2.rendezvous_server = refused;
  cfg::Config2::set(c2);
  cfg::Config::set_option("rendezvous-servers", refused + "," + reachable);
  ASSERT_EQ(cfg::Config::get_rendezvous_servers().size(), 2u);
  run_task(test_rendezvous_servers());
  EXPECT_EQ(cfg::Config2::get().rendezvous_server, reachable);
  EXPECT_EQ(cfg::max_server_latency(), 0) << "the record is cleared after the run";
}

}  // namespace
}  // namespace vantor::common
