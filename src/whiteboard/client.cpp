#include "src/whiteboard/client.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/periodic_timer.h"
#include "src/common/process.h"
#include "src/ipc/auth.h"
#include "src/ipc/connection.h"
#include "src/platform/linux/console_owner.h"
#include "src/server/child_processes.h"
#include "src/server/input_service/mouse.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>

namespace vantor::whiteboard {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;
using Clock = zqh_common::Clock;
using Pair = std::pair<std::string, ipc::CustomEvent>;

constexpr const char* kTarget = "vantor::whiteboard::client";
constexpr const char* kPostfix = "_whiteboard";
constexpr auto kFlushPeriod = 300ms;

void log_dropped(std::string_view error, zqh_common::CallSite where = zqh_common::CallSite::here()) {
  zqh_common::log::log_dropped(kTarget, error, where);
}

bool is_move(const ipc::CustomEvent& e) {
  auto* c = std::get_if<ipc::CustomEvent::Cursor>(&e.value);
  return c && c->value.btns == 0;
}

// The unbounded queue from the forwarders to the client loop. Dropping the sending end (the
// one in the sender slot) closes it; the loop then drains nothing more.
class EventQueue {
 public:
  explicit EventQueue(zqh_common::Executor ex) : notify_(std::move(ex)) {}
  bool send(Pair pair) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.emplace_back(std::move(pair));
    }
    notify_.notify_one();
    return true;
  }
  // A tick of the flush timer, queued by the loop's own timer task.
  void tick() {
    {
      std::lock_guard lock(mutex_);
      ++ticks_;
    }
    notify_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    notify_.notify_one();
  }
  // The next pair, a tick (empty key and no value), or nothing once closed. Never cancelled.
  Task<std::optional<std::variant<Pair, std::monostate>>> next() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        // Pairs and ticks may come in either order when both are ready; ticks go first so a
        // steady flow of events does not hold the flush back.
        if (ticks_ > 0) {
          ticks_ = 0;
          co_return std::variant<Pair, std::monostate>{std::monostate{}};
        }
        if (!items_.empty()) {
          Pair p = std::move(items_.front());
          items_.pop_front();
          co_return std::variant<Pair, std::monostate>{std::move(p)};
        }
        if (closed_) co_return std::nullopt;
      }
      co_await notify_.wait();
    }
  }
  // Completes once the queue is closed. Waits on the same wake-up as `next`, so the two are
  // never awaited at once: this one only while the loop sends.
  Task<void> wait_closed() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (closed_) co_return;
      }
      co_await notify_.wait();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<Pair> items_;
  size_t ticks_ = 0;
  bool closed_ = false;
  zqh_common::Notify notify_;
};

std::atomic<bool>& enabled() {
  static std::atomic<bool> on{false};
  return on;
}

struct ClientState {
  std::optional<ipc::CustomEvent> pending;
  Clock::TimePoint last_event_time;
  uint64_t event_count = 0;
  std::pair<float, float> last_position{0, 0};
};

struct Clients {
  std::mutex mutex;
  std::map<std::string, ClientState> map;
  // A start or a stop thread that waits for the sender slot and has not looked at the keys
  // yet: it serves every later request of its kind, which then needs no thread of its own.
  bool start_waiting = false;
  bool stop_waiting = false;
};
Clients& clients() {
  static auto* c = new Clients;
  return *c;
}

struct SenderSlot {
  std::shared_mutex mutex;
  std::shared_ptr<EventQueue> sender;
};
SenderSlot& sender_slot() {
  static auto* s = new SenderSlot;
  return *s;
}

struct PlatformSlot {
  std::mutex mutex;
  Platform platform = default_platform();
};
PlatformSlot& platform_slot() {
  static auto* p = new PlatformSlot;
  return *p;
}
Platform platform() {
  auto& p = platform_slot();
  std::lock_guard lock(p.mutex);
  return p.platform;
}

// A started whiteboard joins the server's child list; its reaper collects it once it ends.
void add_child(pid_t pid) { server::child_processes().add(server::StartedChild(pid)); }

// Hands a pair to the client loop; dropped while no loop runs or a start or stop holds the slot.
void hand_over(Pair pair) {
  auto& slot = sender_slot();
  std::shared_lock lock(slot.mutex, std::try_to_lock);
  if (!lock.owns_lock() || !slot.sender) return;
  if (!slot.sender->send(std::move(pair))) log_dropped("channel closed");
}

void send_event(ClientState& state, const std::string& key, ipc::CustomEvent event) {
  if (auto* c = std::get_if<ipc::CustomEvent::Cursor>(&event.value); c && c->value.btns == 0) {
    state.last_position = {c->value.x, c->value.y};
  }
  hand_over({key, std::move(event)});
}

// A loop that ends takes its own sender out; one that a later start installed meanwhile stays.
void clear_sender(const std::shared_ptr<EventQueue>& own) {
  auto& slot = sender_slot();
  std::unique_lock lock(slot.mutex);
  own->close();
  if (slot.sender == own) slot.sender.reset();
}

ipc::Data whiteboard_data(std::string key, ipc::CustomEvent event) {
  ipc::Data d;
  d.value = ipc::Data::Whiteboard{{std::move(key), std::move(event)}};
  return d;
}

ipc::CustomEvent exit_event() {
  ipc::CustomEvent e;
  e.value = ipc::CustomEvent::Exit{};
  return e;
}

// The held moves whose key has had no event for more than the flush period.
std::vector<Pair> take_due_moves() {
  std::vector<Pair> due;
  const auto now = zqh_common::clock().now();
  auto& c = clients();
  std::lock_guard lock(c.mutex);
  for (auto& [key, state] : c.map) {
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - state.last_event_time);
    if (idle > kFlushPeriod && state.pending) {
      // The flush also sets the last position: a click that follows is drawn where the
      // pointer was last shown.
      if (is_move(*state.pending)) {
        const auto& cur = std::get<ipc::CustomEvent::Cursor>(state.pending->value).value;
        state.last_position = {cur.x, cur.y};
      }
      due.emplace_back(key, std::move(*state.pending));
      state.pending.reset();
    }
  }
  return due;
}

// Called by a start or stop thread once it holds the sender slot: later requests of its kind
// need a thread again. Whether any key is left to show.
bool claim_request(bool Clients::*waiting) {
  auto& c = clients();
  std::lock_guard lock(c.mutex);
  c.*waiting = false;
  return !c.map.empty();
}

// The user whose channel the whiteboard listens on, when it is not this process's own: a root
// server starts the whiteboard in the console user's session, where it binds that user's
// "_whiteboard". Nothing for a server of its own user, or when there is no console user.
std::optional<uid_t> whiteboard_user(const Platform& p, const std::string& console_owner) {
  if (!p.runs_as_root()) return std::nullopt;
  uid_t uid = 0;
  const char* end = console_owner.data() + console_owner.size();
  const auto [ptr, ec] = std::from_chars(console_owner.data(), end, uid);
  if (ec != std::errc() || ptr != end || uid == 0) return std::nullopt;
  return uid;
}

// Connects to the whiteboard's channel. On another user's channel only a whiteboard that runs as
// that user is taken: the folder is that user's, and whatever answers there gets pointer events.
Task<Result<ipc::IpcConnectionPtr>> connect_whiteboard(std::optional<uid_t> user) {
  if (!user) co_return co_await ipc::connect(1000, kPostfix);
  auto conn = co_await ipc::connect_to_path(zqh_common::config::ipc_path_of_uid(*user, kPostfix), 1000,
                                            ipc::frame_limit_of(kPostfix));
  if (!conn) co_return conn.error();
  if (ipc::ipc_auth::peer_uid(**conn) != user) {
    (*conn)->close();
    co_return Error::other("the whiteboard channel of uid " + std::to_string(*user) + " is served by another user");
  }
  co_return std::move(*conn);
}

// Starts the whiteboard process and connects to it.
Task<Result<ipc::IpcConnectionPtr>> start_and_connect(const Platform& p, std::optional<uid_t> user) {
  if (p.runs_as_root()) {
    for (int attempt = 1;; ++attempt) {
      ZLOG_DEBUG(kTarget, "Start whiteboard");
      auto child = p.run_as_console_user({"--whiteboard"});
      if (child) {
        if (*child) add_child(**child);
        break;
      }
      ZLOG_ERROR(kTarget, "Failed to run whiteboard: {}", child.error().message);
      co_await zqh_common::sleep_for(1s);
      if (attempt == 10) co_return child.error();
    }
  } else {
    ZLOG_DEBUG(kTarget, "Start whiteboard");
    auto child = p.run_me({"--whiteboard"});
    if (!child) co_return child.error();
    add_child(*child);
  }
  for (int i = 0; i < 20; ++i) {
    co_await zqh_common::sleep_for(300ms);
    if (auto conn = co_await connect_whiteboard(user)) co_return std::move(*conn);
  }
  co_return Error::other("Failed to connect to the whiteboard process");
}

// Sends one pair over the whiteboard connection unless the queue closes first: a whiteboard
// that stopped reading fills the socket, and the send would otherwise wait for ever, past the
// stop and every later start. The error "expected" when the queue closed; a failed send ends the
// loop as well: the whiteboard has gone (it ended or crashed), and a loop that went on sending
// into its closed socket would keep the sender slot, so that no later start brought a new one up.
Task<Result<void>> send_or_closed(ipc::IpcConnection& conn, EventQueue& queue, ipc::Data data) {
  using namespace asio::experimental::awaitable_operators;
  auto raced = co_await (conn.send(data) || queue.wait_closed());
  if (raced.index() == 1) co_return Error::other("expected");
  co_return std::move(std::get<0>(raced));
}

Task<Result<void>> run_client() {
  const Platform p = platform();
  auto& slot = sender_slot();
  {
    // Finding the loop running needs no exclusive hold of the slot: the forwarders would drop
    // their pairs meanwhile, and a key's Clear that is lost leaves its mark on the screen.
    std::shared_lock running(slot.mutex);
    if (slot.sender) {
      claim_request(&Clients::start_waiting);
      ZLOG_WARN(kTarget, "Whiteboard already started");
      co_return Result<void>{};
    }
  }
  std::unique_lock start_lock(slot.mutex);
  const bool wanted = claim_request(&Clients::start_waiting);
  if (slot.sender) {
    ZLOG_WARN(kTarget, "Whiteboard already started");
    co_return Result<void>{};
  }
  // Every key went while this start waited.
  if (!wanted) co_return Result<void>{};
  std::string owner = p.console_owner();
  while (owner == "0") {
    co_await zqh_common::sleep_for(1s);
    owner = p.console_owner();
  }
  const std::optional<uid_t> user = whiteboard_user(p, owner);
  ipc::IpcConnectionPtr conn;
  if (auto existing = co_await connect_whiteboard(user)) {
    conn = std::move(*existing);
  } else {
    auto started = co_await start_and_connect(p, user);
    if (!started) co_return started.error();
    conn = std::move(*started);
  }
  auto ex = co_await asio::this_coro::executor;
  auto queue = std::make_shared<EventQueue>(ex);
  if (slot.sender) slot.sender->close();
  slot.sender = queue;
  struct Guard {
    std::shared_ptr<EventQueue> queue;
    ~Guard() { clear_sender(queue); }
  } guard{queue};
  start_lock.unlock();

  // The flush timer ticks into the queue, so the loop waits on one thing only.
  zqh_common::TaskScope timer_task(ex);
  timer_task.spawn([](std::shared_ptr<EventQueue> q) -> Task<void> {
    common::PeriodicTimer timer(kFlushPeriod);
    co_await timer.tick();  // the first tick is one period from now
    for (;;) {
      co_await timer.tick();
      q->tick();
    }
  }(queue));

  for (;;) {
    auto item = co_await queue->next();
    if (!item) co_return Error::other("expected");
    if (std::holds_alternative<std::monostate>(*item)) {
      for (auto& [key, event] : take_due_moves()) {
        if (auto sent = co_await send_or_closed(*conn, *queue, whiteboard_data(key, std::move(event))); !sent) {
          conn->close();
          co_return sent.error();
        }
      }
      continue;
    }
    auto& [key, event] = std::get<Pair>(*item);
    if (std::holds_alternative<ipc::CustomEvent::Exit>(event.value)) {
      if (auto sent = co_await send_or_closed(*conn, *queue, whiteboard_data("", exit_event())); !sent) {
        log_dropped(sent.error().message);
      }
      // Closed now: the guard may wait for the stop to let go of the sender slot.
      conn->close();
      co_return Result<void>{};
    }
    if (auto sent = co_await send_or_closed(*conn, *queue, whiteboard_data(key, std::move(event))); !sent) {
      conn->close();
      co_return sent.error();
    }
  }
}

std::atomic<size_t>& client_threads() {
  static std::atomic<size_t> n{0};
  return n;
}

void start_client_thread() {
  ++client_threads();
  common::spawn_thread([] {
    if (auto r = run_client_blocking(); !r) log_dropped(r.error().message);
    --client_threads();
  });
}

std::atomic<size_t>& stops() {
  static std::atomic<size_t> n{0};
  return n;
}

void stop_overlay() {
  ++stops();
  common::spawn_thread([] {
    auto& slot = sender_slot();
    std::unique_lock lock(slot.mutex);
    // A key that came back while this stop waited keeps the whiteboard.
    if (!claim_request(&Clients::stop_waiting)) {
      if (slot.sender && !slot.sender->send({"", exit_event()})) log_dropped("channel closed");
      zqh_common::clock().block_for(300ms);
      if (slot.sender) slot.sender->close();
      slot.sender.reset();
    }
    lock.unlock();
    --stops();
  });
}

void install_pointer_sink() {
  static std::once_flag once;
  std::call_once(once, [] {
    server::input_service::set_overlay_cursor_sink([](server::input_service::OverlayCursor c) {
      ipc::CustomEvent e;
      e.value = ipc::CustomEvent::Cursor{ipc::Cursor{c.x, c.y, c.colour, c.buttons, std::move(c.text)}};
      forward_event(c.key, e);
    });
  });
}

}  // namespace

Platform default_platform() {
  Platform p;
  p.console_owner = [] { return platform::get_console_owner("-n"); };
  p.runs_as_root = [] { return common::get_os_username() == "root"; };
  p.run_me = [](const std::vector<std::string>& args) { return common::run_me(args); };
  p.run_as_console_user = [](const std::vector<std::string>& args) -> Result<std::optional<pid_t>> {
    auto started = platform::run_as_console_user(args);
    if (!started) return started.error();
    return std::optional<pid_t>(*started);
  };
  return p;
}

void set_platform(Platform next) {
  Platform d = default_platform();
  if (!next.console_owner) next.console_owner = d.console_owner;
  if (!next.runs_as_root) next.runs_as_root = d.runs_as_root;
  if (!next.run_me) next.run_me = d.run_me;
  if (!next.run_as_console_user) next.run_as_console_user = d.run_as_console_user;
  auto& p = platform_slot();
  std::lock_guard lock(p.mutex);
  p.platform = std::move(next);
}

size_t stops_running() { return stops(); }

size_t client_threads_running() { return client_threads(); }

bool is_client_running() {
  auto& slot = sender_slot();
  std::shared_lock lock(slot.mutex, std::try_to_lock);
  return lock.owns_lock() && slot.sender != nullptr;
}

void set_enabled(bool on) { enabled() = on; }

void start_client(const std::string& key) {
  if (!enabled()) return;
  install_pointer_sink();
  bool start_queued = false;
  {
    auto& c = clients();
    std::lock_guard lock(c.mutex);
    c.map.try_emplace(key, ClientState{std::nullopt, zqh_common::clock().now(), 0, {0, 0}});
    start_queued = std::exchange(c.start_waiting, true);
  }
  if (start_queued) ZLOG_WARN(kTarget, "Whiteboard already started");
  else start_client_thread();
}

void remove_client_entry(const std::string& key) {
  if (!enabled()) return;
  bool empty = false;
  bool stop_queued = false;
  {
    auto& c = clients();
    std::lock_guard lock(c.mutex);
    c.map.erase(key);
    empty = c.map.empty();
    if (empty) stop_queued = std::exchange(c.stop_waiting, true);
  }
  ipc::CustomEvent clear;
  clear.value = ipc::CustomEvent::Clear{};
  hand_over({key, std::move(clear)});
  if (empty && !stop_queued) stop_overlay();
}

void forward_event(const std::string& key, const ipc::CustomEvent& event) {
  auto& c = clients();
  std::lock_guard lock(c.mutex);
  auto it = c.map.find(key);
  if (it == c.map.end()) return;
  ClientState& state = it->second;
  auto* cursor = std::get_if<ipc::CustomEvent::Cursor>(&event.value);
  if (!cursor) {
    send_event(state, key, event);
    return;
  }
  ++state.event_count;
  state.last_event_time = zqh_common::clock().now();
  if (cursor->value.btns != 0) {
    if (state.pending) {
      ipc::CustomEvent held = std::move(*state.pending);
      state.pending.reset();
      send_event(state, key, std::move(held));
      state.event_count = 0;
    }
    ipc::CustomEvent click;
    click.value = ipc::CustomEvent::Cursor{
        ipc::Cursor{state.last_position.first, state.last_position.second, cursor->value.argb, cursor->value.btns,
                    cursor->value.text}};
    send_event(state, key, std::move(click));
    return;
  }
  if (state.event_count > 3) {
    state.event_count = 0;
    state.pending.reset();
    send_event(state, key, event);
  } else {
    state.pending = event;
  }
}

Result<void> run_client_blocking() {
  asio::io_context io(1);
  auto future = asio::co_spawn(io, run_client(), asio::use_future);
  io.run();
  return future.get();
}

}  // namespace vantor::whiteboard
