// test-label: rendezvous
#include "src/common/rendezvous_stream.h"

#include "src/common/builtin_config.h"
#include "src/common/ipc_services.h"
#include "src/common/rendezvous_handshake.h"
#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vantor::common {
namespace {

using testing::run_task;
using zqh_common::Task;

zqh::RendezvousMessage kx() {
  zqh::RendezvousMessage m;
  m.mutable_key_exchange()->add_keys("k");
  return m;
}

zqh::RendezvousMessage register_pk_response() {
  zqh::RendezvousMessage m;
  m.mutable_register_pk_response()->set_keep_alive(30);
  return m;
}

TEST(NextRendezvousMessage, SkipsOneKeyExchangeOnly) {
  using Script = std::vector<zqh::RendezvousMessage>;
  const std::pair<Script, bool> cases[] = {
      {{kx(), register_pk_response()}, true},
      {{register_pk_response()}, true},
      {{kx(), kx(), register_pk_response()}, false},
  };
  for (const auto& [script, found] : cases) {
    auto got = run_task([](Script script) -> Task<std::optional<zqh::RendezvousMessage>> {
      auto pair = co_await testing::loopback_pair();
      for (const auto& m : script) (void)co_await pair.server->send(m);
      co_return co_await next_rendezvous_message(*pair.client);
    }(script));
    ASSERT_EQ(got.has_value(), found) << script.size();
    if (found) {
      EXPECT_EQ(got->register_pk_response().keep_alive(), 30);
    }
  }
}

TEST(NextRendezvousMessage, NothingForGarbageOrEnd) {
  auto garbage = run_task([]() -> Task<std::optional<zqh::RendezvousMessage>> {
    auto pair = co_await testing::loopback_pair();
    const uint8_t bad[] = {0xFF, 0xFF, 0xFF};
    (void)co_await pair.server->send_bytes(bad);
    co_return co_await next_rendezvous_message(*pair.client);
  }());
  EXPECT_FALSE(garbage);
  auto closed = run_task([]() -> Task<std::optional<zqh::RendezvousMessage>> {
    auto pair = co_await testing::loopback_pair();
    pair.server->close();
    co_return co_await next_rendezvous_message(*pair.client);
  }());
  EXPECT_FALSE(closed);
}

TEST(NextRendezvousMessage, WaitsEighteenSecondsPerRead) {
  boost::asio::io_context io;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  auto pair = run_task(io, testing::loopback_pair());
  auto pending = boost::asio::co_spawn(io, next_rendezvous_message(*pair.client), boost::asio::use_future);
  io.poll();
  clock.advance(std::chrono::milliseconds(kRendezvousTimeoutMs - 1));
  io.poll();
  EXPECT_NE(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  clock.advance(std::chrono::milliseconds(1));
  while (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  EXPECT_FALSE(pending.get());
}

class FakeIpc final : public IpcServices {
 public:
  std::map<std::string, std::string> options;
  Task<std::map<std::string, std::string>> get_options_async() override { co_return options; }
  Task<zqh_common::Result<void>> send_url_scheme(std::string) override { co_return zqh_common::Result<void>{}; }
};

TEST(RendezvousServerKey, ServiceOptionThenBuiltIn) {
  FakeIpc ipc;
  set_ipc_services(&ipc);
  ipc.options["key"] = "c2VydmljZSBrZXk=";
  EXPECT_EQ(run_task(rendezvous_server_key(false)), "c2VydmljZSBrZXk=");
  ipc.options.clear();
  EXPECT_EQ(run_task(rendezvous_server_key(false)), kBuiltinRendezvousKey);
  set_ipc_services(nullptr);
}

}  // namespace
}  // namespace vantor::common
