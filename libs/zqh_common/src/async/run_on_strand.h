#pragma once

#include "libs/zqh_common/src/async/runtime.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <type_traits>

namespace zqh_common {

namespace detail {
template <class T>
struct ResultSignature {
  using type = void(std::exception_ptr, T);
};
// The cancellation signal of a task run apart; whoever may still emit on it keeps it alive.
struct ApartCancellation {
  boost::asio::cancellation_signal signal;
};
}  // namespace detail

// Runs `task` on `strand` and answers its result. A cancellation of the caller is emitted to the
// task on the task's strand, into a signal that lives as long as anybody may emit on it: the
// task may end on its strand while the caller is cancelled on another thread.
template <class T>
Task<T> run_on_strand(Executor strand, Task<T> task) {
  namespace asio = boost::asio;
  using Signature = typename std::conditional_t<std::is_void_v<T>, std::type_identity<void(std::exception_ptr)>,
                                                detail::ResultSignature<T>>::type;
  auto initiate = [strand](auto handler, Task<T> task) {
    auto cancellation = std::make_shared<detail::ApartCancellation>();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([strand, cancellation](asio::cancellation_type type) {
        asio::post(strand, [cancellation, type] { cancellation->signal.emit(type); });
      });
    }
    auto done = [handler = std::move(handler), slot, cancellation](std::exception_ptr e, auto... result) mutable {
      auto home = asio::get_associated_executor(handler);
      asio::dispatch(home, [handler = std::move(handler), slot, e, ... result = std::move(result)]() mutable {
        if (slot.is_connected()) slot.clear();
        std::move(handler)(e, std::move(result)...);
      });
    };
    asio::co_spawn(strand, std::move(task), asio::bind_cancellation_slot(cancellation->signal.slot(), std::move(done)));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
      std::move(initiate), asio::use_awaitable, std::move(task));
}

}  // namespace zqh_common
