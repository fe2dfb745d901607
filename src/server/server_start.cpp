#include "src/server/server_start.h"

#include "libs/grabix/src/common/av1_check.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/common/network_tests.h"
#include "src/common/process.h"
#include "src/ipc/client.h"
#include "src/ipc/handle.h"
#include "src/privacy_mode/linux/install.h"
#include "src/rendezvous_mediator/mediator.h"
#include "src/server/child_processes.h"
#include "src/server/connection/connection.h"
#include "src/server/connection/display_switch.h"
#include "src/server/connection/file_clipboard.h"
#include "src/server/display_service/changed_resolutions.h"
#include "libs/grabix/src/x11/display.h"
#include "src/server/connection/log.h"
#include "src/server/direct_access.h"
#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/injecting_backend.h"
#include "src/server/keep_awake.h"
#include "src/server/video_service/video_service.h"
#include "src/zqhs_http/sync/sync_signals.h"
#include "src/trusted_devices/grants_store.h"

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// Last: Xlib defines macros (Status, KeyPress) that clash with names in the headers above.
#include "src/platform/linux/x_errors.h"

namespace vantor::server {

namespace asio = boost::asio;
using zqh_common::Task;

namespace {
std::atomic<bool> g_server_running{false};

// Holds the background for as long as its mediators run (past the return of the start-up).
Task<void> run_mediators_of(std::shared_ptr<ServerBackground> background, ServerPtr server) {
  co_await background->run_mediators(std::move(server));
}

bool runs_as_root() {
  const passwd* pw = getpwuid(getuid());
  return pw && std::string(pw->pw_name) == "root";
}
}  // namespace

Task<void> ServerBackground::run_mediators(ServerPtr server) {
  co_await rendezvous_mediator::start_all_mediators(std::move(server));
}

void ServerBackground::start_main_ipc_server() { server::start_main_ipc_server(ipc::handle); }

Task<void> ServerBackground::sync_root_config(std::shared_ptr<InitialSyncSignal> signal) {
  co_await sync_config_with_root_service(std::move(signal));
}

void ServerBackground::reconcile_trusted_devices() { trusted_devices::reconcile_trusted_devices(); }

void start_main_ipc_server(ipc::Handler handler) {
  std::thread([handler = std::move(handler)] {
    auto served = ipc::start("", handler);
    if (served) return;
    server_log()->error("Failed to start ipc: {}", served.error().message);
    if (common::is_server_process()) {
      server_log()->error("ipc is occupied by another process, try kill it");
      std::thread(request_ipc_server_close).join();
    }
    ipc::process_hooks().exit(-1 & 0xff);
  }).detach();
}

void request_ipc_server_close() {
  ipc::run_blocking([]() -> Task<void> {
    auto conn = co_await ipc::connect(ipc::kClientTimeoutMs, "");
    if (!conn) co_return;
    ipc::Data close;
    close.value = ipc::Data::Close{};
    (void)co_await (*conn)->send(close);
  }());
}

namespace {
// Holds the background for as long as its sync runs (past the return of the start-up).
Task<void> run_sync_of(std::shared_ptr<ServerBackground> background, std::shared_ptr<InitialSyncSignal> signal) {
  co_await background->sync_root_config(std::move(signal));
}
}  // namespace

Task<void> start_root_config_sync(std::shared_ptr<ServerBackground> background, bool as_root, bool as_server) {
  if (as_root) co_return;
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<InitialSyncSignal> signal = as_server ? std::make_shared<InitialSyncSignal>() : nullptr;
  asio::co_spawn(zqh_common::own_strand(executor), run_sync_of(std::move(background), signal), asio::detached);
  if (!signal) co_return;
  constexpr int kWaitSeconds = 3;
  const auto state = co_await signal->wait_for(std::chrono::seconds(kWaitSeconds));
  if (state == InitialSyncSignal::State::Pending) {
    server_log()->warn("timed out waiting {}s for initial config sync, continue startup and keep syncing in background",
                       kWaitSeconds);
  }
}

void ServerBackground::start_key_release_timer() { input_service::start_key_release_timer(); }

void ServerBackground::start_nat_tests() { common::start_network_tests(); }

void ServerBackground::start_child_reaper() { server::start_child_reaper(); }

void ServerBackground::start_heartbeat() { zqhs_http::start_heartbeat_sync(); }

bool server_running() { return g_server_running.load(); }

namespace {

// The displays of $DISPLAY and their video services.
class X11DisplayHost final : public DisplayHost {
 public:
  std::vector<zqh::DisplayInfo> display_infos() override {
    auto media = media_backend();
    media->refresh_display_cache();
    return media->cached_displays();
  }
  std::optional<size_t> primary_display() override {
    auto displays = grabix::Display::all();
    if (!displays) return std::nullopt;
    for (size_t i = 0; i < displays->size(); ++i) {
      if ((*displays)[i].is_primary()) return i;
    }
    return std::nullopt;
  }
  std::vector<zqh::Resolution> display_resolutions(const std::string& name) override {
    return media_backend()->display_resolutions(name);
  }
  std::vector<zqh::DisplayInfo> cached_displays() override { return media_backend()->cached_displays(); }
  zqh_common::Result<std::vector<zqh::DisplayInfo>> list_displays() override {
    auto displays = grabix::Display::all();
    if (!displays) return zqh_common::Error::other(displays.error().text);
    std::vector<zqh::DisplayInfo> out;
    for (const auto& d : *displays) {
      zqh::DisplayInfo info;
      info.set_name(d.name());
      info.set_scale(d.scale());
      info.set_width(static_cast<int32_t>(d.width()));
      info.set_height(static_cast<int32_t>(d.height()));
      out.push_back(std::move(info));
    }
    return out;
  }
  std::optional<zqh::Message> switch_display_message(size_t index, bool camera) override {
    return video_service::make_switch_display_message(index, nullptr, camera, *media_backend());
  }
  std::shared_ptr<Service> create_video_service(bool camera, size_t index) override {
    return video_service::create(camera, index);
  }
};

}  // namespace

void install_process_connection_hooks() {
  set_display_host(std::make_shared<X11DisplayHost>());
  install_file_clipboard_service();
  // Peers are told the size a display had before one of them changed it.
  grabix::set_original_resolution_lookup(original_resolution_of);
}

Task<ServerPtr> start_server_role(std::shared_ptr<ServerBackground> background) {
  g_server_running = true;
  platform::log_lost_x_server();
  input_service::set_backend(input_service::make_injecting_backend());
  privacy_mode::linux_x11::install_privacy_mode();
  background->start_main_ipc_server();
  background->start_key_release_timer();
  co_await start_root_config_sync(background, runs_as_root(), common::is_server_process());
  background->reconcile_trusted_devices();
  background->start_nat_tests();
  if (zqh_common::config::is_outgoing_only()) co_return nullptr;
  background->start_heartbeat();
  background->start_child_reaper();

  install_process_connection_hooks();
  start_keep_awake_worker();
  ServerPtr server = new_server();
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(zqh_common::own_strand(executor), run_direct_access_server(server), asio::detached);
  grabix::start_av1_test();
  asio::co_spawn(zqh_common::own_strand(executor), run_mediators_of(background, server), asio::detached);
  server_log()->info("server started");
  co_return server;
}

Task<void> run_server_link(bool no_server, std::shared_ptr<ServerBackground> background) {
  auto conn = co_await ipc::connect(ipc::kClientTimeoutMs, "");
  if (!conn) {
    server_log()->info("server not started: {}, no_server: {}", conn.error().message, no_server);
    if (no_server) {
      co_await zqh_common::sleep_for(std::chrono::seconds(1));
      start_server_retry_thread(std::move(background));
    } else {
      server_log()->info("try start server");
      start_server_thread(std::move(background));
    }
    co_return;
  }
  ipc::Data ask;
  ask.value = ipc::Data::SyncConfig{std::nullopt};
  if (!co_await (*conn)->send(ask)) co_return;
  auto answer = co_await (*conn)->next_timeout(ipc::kClientTimeoutMs);
  if (!answer || !*answer) co_return;
  auto* sync = std::get_if<ipc::Data::SyncConfig>(&(*answer)->value);
  if (!sync || !sync->value) co_return;
  if (zqh_common::config::Config::set(sync->value->first)) server_log()->info("config synced");
  if (zqh_common::config::Config2::set(sync->value->second)) server_log()->info("config2 synced");
}

void start_server(bool is_server, bool no_server, std::shared_ptr<ServerBackground> background) {
  asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
  // Every task runs on a strand of the pool (see `own_strand`).
  if (!is_server) {
    asio::co_spawn(asio::make_strand(pool), run_server_link(no_server, std::move(background)), asio::use_future).get();
    pool.join();
    return;
  }
  auto started = asio::co_spawn(asio::make_strand(pool), start_server_role(std::move(background)), asio::use_future);
  const ServerPtr server = started.get();
  pool.join();  // the listener and the mediators run for the life of the process
  // An outgoing-only installation has no server, but its IPC server and threads keep running.
  while (!server) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void start_server_thread(std::shared_ptr<ServerBackground> background) {
  std::thread([background = std::move(background)]() mutable { start_server(true, false, std::move(background)); })
      .detach();
}

void start_server_retry_thread(std::shared_ptr<ServerBackground> background) {
  std::thread([background = std::move(background)]() mutable { start_server(false, true, std::move(background)); })
      .detach();
}

void start_ui_server_thread(bool no_server, std::shared_ptr<ServerBackground> background) {
  std::thread([no_server, background = std::move(background)]() mutable {
    start_server(false, no_server, std::move(background));
  }).detach();
}

}  // namespace vantor::server
