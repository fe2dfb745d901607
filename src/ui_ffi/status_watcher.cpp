// The UI process's watcher of the "--server" process: one main-channel link, six queries a
// second, the answers stored in the status cells, and the messages other operations queue.
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/periodic_timer.h"
#include "src/common/process.h"
#include "src/ipc/connection.h"
#include "src/ui_cm_interface/clients.h"
#include "src/ui_ffi/main_status.h"
#include "src/ui_ffi/session_ops.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

namespace vantor::ui_ffi {

struct StatusWatcherQueue {
  std::mutex mutex;
  std::deque<ipc::Data> pending;
  std::vector<ipc::Data> take() {
    std::lock_guard lock(mutex);
    std::vector<ipc::Data> out(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
    pending.clear();
    return out;
  }
};

namespace {

using namespace std::chrono_literals;
constexpr uint64_t kPollMs = 50;

auto log() { return zqh_common::log::target("vantor::ui_interface"); }

ipc::Data query(ipc::Data::Value value) {
  ipc::Data d;
  d.value = std::move(value);
  return d;
}

// The locally carried values across links.
struct Carried {
  int64_t mouse_time = 0;
  uint64_t video_conn_count = 0;
};

// Per link: the options generation at each options ask not answered yet, oldest first (the
// server process answers in order).
using OptionAsks = std::deque<uint64_t>;

void handle_answer(const ipc::Data& data, Carried& carried, OptionAsks& option_asks) {
  if (auto* m = std::get_if<ipc::Data::MouseMoveTime>(&data.value)) {
    carried.mouse_time = m->value;
    auto s = ui_status();
    s.mouse_time = m->value;
    set_ui_status(s);
  } else if (auto* o = std::get_if<ipc::Data::OnlineStatus>(&data.value)) {
    if (!o->value) return;
    set_ui_status({static_cast<int32_t>(std::min<int64_t>(std::get<0>(*o->value), 1)), carried.mouse_time,
                   carried.video_conn_count});
  } else if (auto* c = std::get_if<ipc::Data::Config>(&data.value)) {
    const auto& [name, value] = c->value;
    if (name == "temporary-password" && value) set_ui_temporary_password(*value);
  } else if (auto* opts = std::get_if<ipc::Data::Options>(&data.value)) {
    if (!opts->value) return;
    if (option_asks.empty()) return;  // no ask of ours: nothing tells how old it is
    const uint64_t asked_at = option_asks.front();
    option_asks.pop_front();
    // Taken before a change of this process may have reached the server process: the next
    // answer brings the options with it.
    if (!replace_ui_options_if_unchanged(
            asked_at, std::map<std::string, std::string>(opts->value->begin(), opts->value->end())))
      return;
    set_server_options_synced(true);
  } else if (auto* v = std::get_if<ipc::Data::VideoConnCount>(&data.value)) {
    if (v->value) carried.video_conn_count = *v->value;
  } else if (auto* p = std::get_if<ipc::Data::ControlPermissionsRemoteModify>(&data.value)) {
    set_control_permissions_remote_modify(p->value);
  }
}

// Sends `data` on the link; an options ask is noted first, as its answer may be read before the
// send returns.
zqh_common::Task<zqh_common::Result<void>> send_noting_option_asks(ipc::IpcConnection& link, const ipc::Data& data,
                                                                    OptionAsks& option_asks) {
  const auto* options = std::get_if<ipc::Data::Options>(&data.value);
  const bool asks = options && !options->value;
  if (asks) option_asks.push_back(ui_options_generation());
  auto sent = co_await link.send(data);
  if (!sent && asks && !option_asks.empty()) option_asks.pop_back();
  co_return sent;
}

}  // namespace

constinit zqh_common::ProcessWide<ServerStatusSender> SERVER_STATUS_SENDER;

ServerStatusSender::ServerStatusSender()
    : queue_(std::make_shared<StatusWatcherQueue>()), start_([queue = queue_] {
        std::thread([queue] {
          boost::asio::io_context io(1);
          boost::asio::co_spawn(io, watch_server_status(queue, common::is_cm_process()), boost::asio::detached);
          io.run();
        }).detach();
      }) {}

void ServerStatusSender::set_starter(std::function<void()> start) {
  std::lock_guard lock(mutex_);
  start_ = std::move(start);
  started_ = false;
}

bool ServerStatusSender::started() {
  std::lock_guard lock(mutex_);
  return started_;
}

void ServerStatusSender::ensure_watcher() {
  std::function<void()> start;
  {
    std::lock_guard lock(mutex_);
    if (started_ || !start_) return;
    started_ = true;
    start = start_;
  }
  start();
}

void ServerStatusSender::send(ipc::Data data) {
  ensure_watcher();
  std::lock_guard lock(queue_->mutex);
  queue_->pending.push_back(std::move(data));
}

zqh_common::Task<void> watch_server_status(std::shared_ptr<StatusWatcherQueue> queue, bool is_cm_process) {
  Carried carried;
  for (;;) {
    auto connected = co_await ipc::connect(1000, "");
    if (!connected) {
      set_ui_status({-1, carried.mouse_time, carried.video_conn_count});
      co_await zqh_common::sleep_ms(1000);
      continue;
    }
    std::shared_ptr<ipc::IpcConnection> link = std::move(*connected);
    auto ended = std::make_shared<bool>(false);
    auto carried_ptr = std::make_shared<Carried>(carried);
    auto option_asks = std::make_shared<OptionAsks>();
    // The answers are read apart from the sends; both run on this thread.
    boost::asio::co_spawn(
        co_await boost::asio::this_coro::executor,
        [](std::shared_ptr<ipc::IpcConnection> link, std::shared_ptr<bool> ended, std::shared_ptr<Carried> carried,
           std::shared_ptr<OptionAsks> option_asks, bool is_cm_process) -> zqh_common::Task<void> {
          for (;;) {
            auto next = co_await link->next();
            if (!next) {
              log()->error("ipc connection closed: {}", next.error().message);
              // A connection manager lives only as long as the server process it serves.
              if (is_cm_process) ui_cm_interface::quit_cm();
              *ended = true;
              co_return;
            }
            if (*next) handle_answer(**next, *carried, *option_asks);
          }
        }(link, ended, carried_ptr, option_asks, is_cm_process),
        boost::asio::detached);
    common::PeriodicTimer timer(1s);
    while (!*ended) {
      if (timer.due()) {
        co_await timer.tick();
        for (auto& q : {query(ipc::Data::OnlineStatus{std::nullopt}), query(ipc::Data::Options{std::nullopt}),
                        query(ipc::Data::Config{{"id", std::nullopt}}),
                        query(ipc::Data::Config{{"temporary-password", std::nullopt}}),
                        query(ipc::Data::VideoConnCount{std::nullopt}),
                        query(ipc::Data::ControlPermissionsRemoteModify{std::nullopt})}) {
          (void)co_await send_noting_option_asks(*link, q, *option_asks);
        }
      }
      for (auto& d : queue->take()) {
        if (auto sent = co_await send_noting_option_asks(*link, d, *option_asks); !sent)
          log()->debug("{}, vantor::ui_interface", sent.error().message);
      }
      co_await zqh_common::sleep_ms(kPollMs);
    }
    carried = *carried_ptr;
    set_ui_status({-1, carried.mouse_time, carried.video_conn_count});
    // The cached options were that server's; the next one's may differ (a restart, another folder).
    set_server_options_synced(false);
    co_await zqh_common::sleep_ms(1000);
  }
}

}  // namespace vantor::ui_ffi
