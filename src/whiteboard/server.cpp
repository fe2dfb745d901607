#include "src/whiteboard/server.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/ipc/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace vantor::whiteboard {

namespace asio = boost::asio;
using zqh_common::Task;

namespace {

constexpr const char* kTarget = "vantor::whiteboard::server";

struct ProxySlot {
  std::shared_mutex mutex;
  std::shared_ptr<EventProxy> proxy;
  // A connection ended before the overlay took events: the overlay gets its `Exit` as soon as
  // it does, or it would wait for ever for a server that has already gone.
  bool exit_pending = false;
};
ProxySlot& proxy_slot() {
  static auto* p = new ProxySlot;
  return *p;
}

void post_or_log(std::string key, ipc::CustomEvent event,
                 zqh_common::CallSite where = zqh_common::CallSite::here()) {
  auto& slot = proxy_slot();
  std::shared_lock lock(slot.mutex);
  if (slot.proxy && !slot.proxy->post(std::move(key), std::move(event))) {
    zqh_common::log::log_dropped(kTarget, "event loop closed", where);
  }
}

ipc::CustomEvent exit_event() {
  ipc::CustomEvent exit;
  exit.value = ipc::CustomEvent::Exit{};
  return exit;
}

void post_exit(zqh_common::CallSite where = zqh_common::CallSite::here()) {
  auto& slot = proxy_slot();
  std::unique_lock lock(slot.mutex);
  if (!slot.proxy) {
    slot.exit_pending = true;
  } else if (!slot.proxy->post("", exit_event())) {
    zqh_common::log::log_dropped(kTarget, "event loop closed", where);
  }
}

// The server processes that draw here: each has a connection of its own. Touched only on the
// IPC thread.
struct Drawers {
  uint64_t next_connection = 0;
  // Connections that have sent whiteboard events and not ended yet.
  size_t live = 0;
};

ipc::CustomEvent clear_event() {
  ipc::CustomEvent clear;
  clear.value = ipc::CustomEvent::Clear{};
  return clear;
}

// Keys are the connection ids of one server process, so two servers that draw here may use the
// same key: each connection's keys are kept apart from the others'. A connection that ends takes
// its marks with it, and the overlay ends with the last connection that drew. One that never
// sent a whiteboard event (a channel probe of a second whiteboard, say) ends nothing.
Task<void> serve_connection(std::shared_ptr<ipc::IpcConnection> conn, std::shared_ptr<Drawers> drawers) {
  const std::string prefix = std::to_string(++drawers->next_connection) + "/";
  bool drawing = false;
  std::set<std::string> marked;
  for (;;) {
    auto next = co_await conn->next();
    if (!next) {
      if (next.error() == ipc::reset_by_peer()) {
        ZLOG_INFO(kTarget, "whiteboard ipc connection closed");
      } else {
        ZLOG_INFO(kTarget, "whiteboard ipc connection closed: {}", next.error().message);
      }
      break;
    }
    if (!*next) continue;
    auto* wb = std::get_if<ipc::Data::Whiteboard>(&(*next)->value);
    if (!wb) continue;
    if (!drawing) {
      drawing = true;
      ++drawers->live;
    }
    auto& [key, event] = wb->value;
    if (std::holds_alternative<ipc::CustomEvent::Exit>(event.value)) {
      ZLOG_INFO(kTarget, "whiteboard ipc connection closed");
      break;
    }
    if (std::holds_alternative<ipc::CustomEvent::Cursor>(event.value)) {
      marked.insert(key);
    } else {
      marked.erase(key);
    }
    post_or_log(prefix + key, std::move(event));
  }
  if (!drawing) co_return;
  for (const auto& key : marked) post_or_log(prefix + key, clear_event());
  if (--drawers->live == 0) post_exit();
}

}  // namespace

struct IpcStop::State {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool stopped = false;
  bool ended = false;
  ipc::Listener* listener = nullptr;  // while the server accepts, on its own thread
  asio::io_context* io = nullptr;
};

IpcStop::IpcStop() : state(std::make_shared<State>()) {}

void IpcStop::signal() {
  std::lock_guard lock(state->mutex);
  state->stopped = true;
  // The listener is touched only on its own thread.
  if (state->io) asio::post(*state->io, [s = state] {
      std::lock_guard inner(s->mutex);
      if (s->listener) {
        boost::system::error_code ec;
        s->listener->close(ec);
      }
    });
}

bool IpcStop::wait_ended(unsigned ms) {
  std::unique_lock lock(state->mutex);
  return state->ended_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->ended; });
}

namespace {

Task<void> run_ipc_server(std::shared_ptr<IpcStop::State> stop) {
  auto listener = co_await ipc::bind_listener("_whiteboard");
  if (!listener) {
    ZLOG_ERROR(kTarget, "Failed to start whiteboard ipc server: {}", listener.error().message);
    // Nothing can reach an overlay without its channel, not even the stop: it ends instead of
    // staying on the screens for ever.
    post_exit();
    co_return;
  }
  {
    std::lock_guard lock(stop->mutex);
    if (stop->stopped) {
      ZLOG_INFO(kTarget, "Exiting IPC");
      co_return;
    }
    stop->listener = listener->get();
  }
  auto ex = co_await asio::this_coro::executor;
  auto drawers = std::make_shared<Drawers>();
  for (;;) {
    auto [ec, socket] = co_await (*listener)->async_accept(asio::as_tuple(asio::use_awaitable));
    bool stopped = false;
    {
      std::lock_guard lock(stop->mutex);
      stopped = stop->stopped;
      if (stopped) stop->listener = nullptr;
    }
    if (stopped) {
      ZLOG_INFO(kTarget, "Exiting IPC");
      stop->io->stop();  // its connections end with it
      co_return;
    }
    if (ec) {
      ZLOG_ERROR(kTarget, "Couldn't get whiteboard client: {}", ec.message());
      // Out of descriptors, say: the waiting client stays queued and every accept fails at once
      // until one is freed, so a pause keeps the loop from spinning meanwhile.
      co_await zqh_common::sleep_ms(100);
      continue;
    }
    ZLOG_DEBUG(kTarget, "Got new connection");
    auto conn = std::make_shared<ipc::IpcConnection>(std::move(socket), ipc::frame_limit_of("_whiteboard"));
    asio::co_spawn(ex, serve_connection(std::move(conn), drawers), asio::detached);
  }
}

}  // namespace

void set_event_proxy(std::shared_ptr<EventProxy> proxy) {
  auto& slot = proxy_slot();
  std::unique_lock lock(slot.mutex);
  slot.proxy = std::move(proxy);
  // An overlay that goes takes a waiting end with it; one that comes gets it.
  if (slot.proxy && slot.exit_pending && !slot.proxy->post("", exit_event())) {
    zqh_common::log::log_dropped(kTarget, "event loop closed");
  }
  slot.exit_pending = false;
}

bool post_to_overlay(std::string key, ipc::CustomEvent event) {
  auto& slot = proxy_slot();
  std::shared_lock lock(slot.mutex);
  return slot.proxy && slot.proxy->post(std::move(key), std::move(event));
}

void start_ipc_thread(IpcStop stop) {
  common::spawn_thread([state = stop.state] {
    {
      asio::io_context io(1);
      {
        std::lock_guard lock(state->mutex);
        state->io = &io;
      }
      asio::co_spawn(io, run_ipc_server(state), asio::detached);
      // Runs until the server ends: its connections end with it.
      io.run();
      std::lock_guard lock(state->mutex);
      state->io = nullptr;
      state->listener = nullptr;
    }
    std::lock_guard lock(state->mutex);
    state->ended = true;
    state->ended_cv.notify_all();
  });
}

}  // namespace vantor::whiteboard
