#pragma once

// Helpers of the request handlers (handle.cpp, sync_handle.cpp): writing one reply, and running
// blocking work on the handlers' pool. Not for other modules.

#include "libs/zqh_common/src/call_site.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/ipc/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <string>
#include <variant>

namespace vantor::ipc::detail {

// Two threads: enough for file locks and grant reconciliation while the server thread serves.
inline boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

template <class T>
Task<T> run_work(std::function<T()> work) {
  co_return work();
}

// Runs `work` on the blocking pool; an exception becomes its text.
template <class T>
Task<std::variant<T, std::string>> on_pool(const std::function<T()>& work) {
  try {
    auto task = run_work<T>(work);
    T value = co_await boost::asio::co_spawn(blocking_pool(), std::move(task), boost::asio::use_awaitable);
    co_return value;
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  } catch (...) {
    co_return std::string("the task ended abnormally");
  }
}

// Writes one reply; a failure is logged at debug level with the place of the call.
inline Task<void> reply(IpcConnection& conn, const Data& data, zqh_common::CallSite at) {
  auto sent = co_await conn.send(data);
  if (!sent)
    zqh_common::log::target("vantor::ipc")->debug("{}, vantor::ipc:{}:{}:{}", sent.error().message, at.file, at.line, at.column);
}

template <class V>
Data make(V value) {
  Data d;
  d.value = std::move(value);
  return d;
}

}  // namespace vantor::ipc::detail

// Replies are built in a named value before the wait: temporaries inside a co_await expression
// are not safe with every compiler we build with.
#define VANTOR_IPC_REPLY(conn, ...)                                                          \
  do {                                                                                       \
    const ::vantor::ipc::Data reply_message = __VA_ARGS__;                                   \
    co_await ::vantor::ipc::detail::reply(conn, reply_message, ::zqh_common::CallSite::here()); \
  } while (0)
