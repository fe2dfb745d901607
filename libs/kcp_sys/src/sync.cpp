#include "libs/kcp_sys/src/sync.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <atomic>
#include <memory>

namespace kcp_sys {
namespace {

// A service of the execution context: contexts shut their services down newest first, so a
// watch registered after the channel service is told before the channels drop their waiters.
class ShutdownWatch : public asio::detail::execution_context_service_base<ShutdownWatch> {
 public:
  explicit ShutdownWatch(asio::execution_context& ctx) : execution_context_service_base(ctx) {}
  void shutdown() override { down = true; }
  std::atomic<bool> down{false};
};

asio::execution_context& context_of(const Executor& ex) { return asio::query(ex, asio::execution::context); }

}  // namespace

bool shutting_down(const Executor& ex) {
  auto& ctx = context_of(ex);
  return asio::has_service<ShutdownWatch>(ctx) && asio::use_service<ShutdownWatch>(ctx).down;
}

void watch_shutdown(const Executor& ex) { asio::use_service<ShutdownWatch>(context_of(ex)); }

Task<bool> wait_for(Notify& n, Duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  // A notification that arrives in the same turn as the timeout may complete the wait after the
  // timeout won the race: it has taken the permit, so it still counts.
  auto notified = std::make_shared<bool>(false);
  auto wait = [](Notify& n, std::shared_ptr<bool> notified) -> Task<void> {
    co_await n.wait();
    *notified = true;
  };
  co_await (wait(n, notified) || zqh_common::clock().sleep_for(timeout));
  co_return *notified;
}

}  // namespace kcp_sys
