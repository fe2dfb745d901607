#include "libs/kcp_sys/src/sync.h"

namespace kcp_sys {

Task<bool> wait_for(Notify& n, Duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  auto which = co_await (n.wait() || zqh_common::clock().sleep_for(timeout));
  co_return which.index() == 0;
}

}  // namespace kcp_sys
