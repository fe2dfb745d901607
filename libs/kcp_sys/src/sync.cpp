#include "libs/kcp_sys/src/sync.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <atomic>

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
  auto which = co_await (n.wait() || zqh_common::clock().sleep_for(timeout));
  co_return which.index() == 0;
}

}  // namespace kcp_sys
