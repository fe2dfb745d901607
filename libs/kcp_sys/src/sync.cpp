#include "libs/kcp_sys/src/sync.h"

#include <boost/asio/post.hpp>

namespace kcp_sys {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> Notify::wait() {
  auto [ec] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec && ec != asio::experimental::error::channel_closed) throw boost::system::system_error(ec);
}

asio::awaitable<bool> Notify::wait_for(Clock::duration timeout) {
  Timer timer(co_await asio::this_coro::executor, timeout);
  auto which = co_await (wait() || timer.async_wait(asio::use_awaitable));
  co_return which.index() == 0;
}

void TaskSet::spawn(asio::awaitable<void> task) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  signals_.push_back(signal);
  asio::co_spawn(ex_, std::move(task),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
}

void TaskSet::stop() {
  if (signals_.empty()) return;
  // Emitted later on the tasks' executor, where their slots live, never inside the caller.
  asio::post(ex_, [signals = std::move(signals_)] {
    for (auto& s : signals) s->emit(asio::cancellation_type::terminal);
  });
  signals_.clear();
}

}  // namespace kcp_sys
