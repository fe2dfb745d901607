#include "src/server/url_server.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/ipc/server.h"
#include "src/ui_session_interface/global_events.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>

namespace vantor::server {

namespace {

namespace asio = boost::asio;
constexpr const char* kTarget = "vantor::server::url_server";
constexpr uint64_t kReadLimitMs = 1000;

struct Pusher {
  std::mutex mutex;
  // The UI's own streams unless a test installs another.
  GlobalEventPusher push = [](const std::string& stream, const std::string& event) {
    return ui_session_interface::push_global_event(stream, event).has_value();
  };
};
Pusher& pusher() {
  static auto* p = new Pusher;
  return *p;
}

// Reads the one message of an accepted connection and acts on it.
zqh_common::Task<void> handle_url_connection(ipc::IpcConnection& conn) {
  auto next = co_await conn.next_timeout(kReadLimitMs);
  if (!next) {
    // A peer that closed without a message is no fault.
    if (next.error() != ipc::reset_by_peer()) ZLOG_ERROR(kTarget, "{}", next.error().message);
    co_return;
  }
  const ipc::Data::UrlLink* link = *next ? std::get_if<ipc::Data::UrlLink>(&(*next)->value) : nullptr;
  if (!link) {
    ZLOG_WARN(kTarget, "An unexpected data was sent to the ipc url server.");
    co_return;
  }
  if (!push_global_event("main", url_scheme_event(link->value))) ZLOG_WARN(kTarget, "No main window app found!");
}

// Out of descriptors or memory for the moment, in the process or the system.
bool waits_for_resources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

void set_global_event_pusher(GlobalEventPusher push) {
  auto& p = pusher();
  std::lock_guard lock(p.mutex);
  p.push = std::move(push);
}

bool push_global_event(const std::string& stream, const std::string& event) {
  GlobalEventPusher push;
  {
    auto& p = pusher();
    std::lock_guard lock(p.mutex);
    push = p.push;
  }
  return push && push(stream, event);
}

std::string url_scheme_event(const std::string& url) {
  try {
    return nlohmann::json{{"name", "on_url_scheme_received"}, {"url", url}}.dump();
  } catch (const nlohmann::json::exception&) {
    return {};  // a link that is not UTF-8
  }
}

zqh_common::Task<void> run_ipc_url_server() {
  ZLOG_DEBUG(kTarget, "Start an ipc server for listening to url schemes");
  auto listener = co_await ipc::bind_listener("_url");
  if (!listener) {
    ZLOG_ERROR(kTarget, "{}", listener.error().message);
    co_return;
  }
  bool failing = false;
  for (;;) {
    auto [ec, socket] = co_await (*listener)->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec && waits_for_resources(ec)) {
      // The waiting client stays queued and every accept fails at once until a descriptor is
      // freed: a pause keeps the loop from spinning meanwhile, and the links after it still come.
      // A shortage of minutes is one line, not one per pause.
      if (!std::exchange(failing, true)) ZLOG_ERROR(kTarget, "Couldn't get url client: {}", ec.message());
      co_await zqh_common::sleep_ms(100);
      continue;
    }
    if (ec) co_return;
    failing = false;
    // Closed (with whatever else the peer sent) when it goes out of scope.
    ipc::IpcConnection conn(std::move(socket), ipc::frame_limit_of("_url"));
    co_await handle_url_connection(conn);
  }
}

void start_ipc_url_server() {
  asio::io_context io(1);
  asio::co_spawn(io, run_ipc_url_server(), asio::detached);
  io.run();
}

void start_url_ipc_server_thread() { common::spawn_thread([] { start_ipc_url_server(); }); }

}  // namespace vantor::server
