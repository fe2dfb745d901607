#include "src/ipc/server.h"

#include "libs/zqh_common/src/async/blocking.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/lock_file.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/ipc/auth.h"
#include "src/ipc/fs.h"
#include "src/platform/linux/process_table.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/stat.h>
#include <sys/un.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vantor::ipc {
namespace {

namespace asio = boost::asio;
using zqh_common::Error;

std::string debug_form(const std::optional<uid_t>& v) { return v ? "Some(" + std::to_string(*v) + ")" : "None"; }

// Whether the pid file names a live process of the same name as ours.
bool recorded_server_runs(const std::string& pid_path) {
  auto pid = ipc_fs::read_pid_file(pid_path);
  if (!pid) return false;
  const pid_t self = ::getpid();
  const platform::ProcessEntry* recorded = nullptr;
  const platform::ProcessEntry* current = nullptr;
  auto table = platform::process_snapshot();
  for (const auto& p : table) {
    if (static_cast<uint64_t>(p.pid) == *pid) recorded = &p;
    if (p.pid == self) current = &p;
  }
  return recorded && current && recorded->name == current->name;
}

}  // namespace

Task<bool> ipc_fs::is_server_alive(std::string postfix) {
  auto conn = co_await connect(1000, postfix);
  if (!conn) co_return false;
  if (postfix != "_service") co_return true;
  Data ask;
  ask.value = Data::SyncConfig{std::nullopt};
  if (!co_await (*conn)->send(ask)) co_return false;
  auto reply = co_await (*conn)->next_timeout(1000);
  if (!reply || !*reply) co_return false;
  const auto& v = (*reply)->value;
  if (auto* sync = std::get_if<Data::SyncConfig>(&v)) co_return sync->value.has_value();
  co_return std::holds_alternative<Data::SecurityConfigError>(v);
}

Task<Result<std::unique_ptr<Listener>>> bind_listener(std::string postfix) {
  auto log = zqh_common::log::target("vantor::ipc");
  auto fs_log = zqh_common::log::target("vantor::ipc::ipc_fs");
  const std::string path = zqh_common::config::ipc_path(postfix);
  if (path.empty()) co_return Error::other("no folder for local sockets");
  auto repaired = ipc_fs::ensure_secure_parent_dir(path, postfix);
  if (!repaired) co_return repaired.error();
  // Held from the probe until the socket listens: two servers starting at once take turns, so
  // that the second finds the first one listening instead of removing its socket. The holder is
  // at most a few probes away from letting go; the wait stays off the runtime.
  auto take_lock = [lock_path = path + ".lock"] { return zqh_common::LockFile::take(lock_path); };
  auto start_lock = co_await zqh_common::run_blocking(std::move(take_lock));
  if (!start_lock) co_return start_lock.error();

  // A recorded server that still runs is asked first; in every other case (and when it does
  // not answer) the probe alone decides.
  bool alive = false;
  if (recorded_server_runs(path + ".pid")) alive = co_await ipc_fs::is_server_alive(postfix);
  if (!alive) alive = co_await ipc_fs::is_server_alive(postfix);
  if (!alive) {
    if (auto removed = ipc_fs::remove_stale_socket(postfix); !removed)
      fs_log->debug("Failed to remove stale ipc socket via secure parent fd: postfix={}, err={}", postfix,
                    removed.error().message);
    if (*repaired) {
      if (auto scrubbed = ipc_fs::scrub_parent_entries(path, postfix); !scrubbed) co_return scrubbed.error();
    }
  }

  auto ex = co_await asio::this_coro::executor;
  auto listener = std::make_unique<Listener>(ex);
  boost::system::error_code ec;
  listener->open(asio::local::stream_protocol(), ec);
  // A path that does not fit a local-socket address cannot be bound (and would make the
  // endpoint throw).
  if (!ec && path.size() >= sizeof(sockaddr_un{}.sun_path)) ec = asio::error::name_too_long;
  if (!ec) listener->bind(asio::local::stream_protocol::endpoint(path), ec);
  if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (listener->is_open()) {
      boost::system::error_code ignored;
      listener->close(ignored);
    }
    log->error("Failed to start ipc{} server at path {}: {}", postfix, path, ec.message());
    co_return zqh_common::io_error(ec);
  }
  if (postfix == "_service")
    log->info("Started protected ipc service server: postfix={}", postfix);
  else
    log->info("Started ipc{} server at path: {}", postfix, path);

  const mode_t mode = is_service_scoped_postfix(postfix) ? 0666 : 0600;
  if (::chmod(path.c_str(), mode) != 0) {
    Error e = Error::other(std::strerror(errno));
    log->error("Failed to set permissions on ipc{} socket at path {}: {}", postfix, path, e.message);
    ::unlink(path.c_str());
    boost::system::error_code ignored;
    listener->close(ignored);
    co_return e;
  }
  const std::string pid_path = path + ".pid";
  if (auto written = ipc_fs::write_pid_file(pid_path); !written)
    fs_log->warn("Failed to write pid file for postfix '{}', path='{}', err={}", postfix, pid_path,
                 written.error().message);
  co_return listener;
}

Task<void> serve_connection(IpcConnectionPtr conn, std::string postfix, Handler handler) {
  auto log = zqh_common::log::target("vantor::ipc");
  for (;;) {
    auto message = co_await conn->next();
    if (!message) {
      log->trace("ipc '{}' connection closed: {}", postfix, message.error().message);
      co_return;
    }
    if (!*message) {
      if (postfix == "_service") co_return;
      continue;
    }
    if (postfix == "_service" && !std::holds_alternative<Data::SyncConfig>((*message)->value)) {
      log->warn("Rejected non-sync data on protected _service IPC channel: postfix={}, data_kind=Discriminant({}), "
                "peer_uid={}",
                postfix, (*message)->value.index(), debug_form(ipc_auth::peer_uid(*conn)));
      co_return;
    }
    co_await handler(*conn, std::move(**message));
  }
}

Task<Result<void>> start_async(std::string postfix, Handler handler, Authorizer authorize) {
  if (!authorize) authorize = [](IpcConnection& c, std::string_view p) { return ipc_auth::authorize_peer(c, p); };
  auto listener = co_await bind_listener(postfix);
  if (!listener) co_return listener.error();
  auto log = zqh_common::log::target("vantor::ipc");
  auto ex = co_await asio::this_coro::executor;
  const bool scoped = is_service_scoped_postfix(postfix);
  for (;;) {
    auto [ec, socket] = co_await (*listener)->async_accept(asio::as_tuple(asio::use_awaitable));
    zqh_common::throw_if_aborted(ec);
    if (ec) {
      log->error("Couldn't get client: {}", ec.message());
      // Out of descriptors, say: a pause keeps the loop from spinning while it lasts.
      co_await zqh_common::sleep_ms(100);
      continue;
    }
    auto conn = std::make_unique<IpcConnection>(std::move(socket), frame_limit_of(postfix));
    if (scoped && !authorize(*conn, postfix)) continue;
    asio::co_spawn(ex, serve_connection(std::move(conn), postfix, handler), asio::detached);
  }
}

Result<void> start(std::string postfix, Handler handler) {
  asio::io_context io(1);
  auto done = asio::co_spawn(io, start_async(std::move(postfix), std::move(handler)), asio::use_future);
  io.run();
  return done.get();
}

}  // namespace vantor::ipc
