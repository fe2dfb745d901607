#include "src/server/connection/input_worker.h"

#include "src/server/connection/log.h"
#include "src/server/input_service/held_keys.h"
#include "src/server/input_service/injection_queue.h"
#include "src/server/input_service/input_service.h"

#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace vantor::server {

namespace {

void apply(input_item::Mouse& m) {
  input_service::dispatch_mouse_event(m.event, m.conn, m.text, m.colour, m.inject, m.overlay);
}

void apply(input_item::Key& k) {
  // Text is typed once: as a down and an up it would be typed twice.
  const auto part = k.event.union_case();
  if (!k.press || part == zqh::KeyEvent::kSeq || part == zqh::KeyEvent::kUnicode) {
    input_service::dispatch_key_event(k.event);
    return;
  }
  k.event.set_down(true);
  input_service::dispatch_key_event(k.event);
  k.event.set_down(false);
  input_service::dispatch_key_event(k.event);
}

void apply(input_item::Pointer& p) { input_service::dispatch_pointer_event(p.event, p.conn); }

// Local input is not blocked on this machine: the requests are taken and dropped.
void apply(input_item::BlockInput&) {}
void apply(input_item::UnblockInput&) {}

void apply(input_item::ReleaseKey& r) { input_service::backend()->simulate_key_release(r.key_code); }
void apply(input_item::ReleaseHeldKey& r) { input_service::backend()->release_held_key(r.key); }

// How far one input thread is through its queue, and how far a waiting release of held keys
// needs it to be.
struct QueueProgress {
  uint64_t queued = 0;
  uint64_t applied = 0;
  uint64_t release_after = 0;
};

struct RunningInputThreads {
  std::mutex mutex;
  std::set<std::shared_ptr<QueueProgress>> threads;
  bool release_waiting = false;
};
RunningInputThreads& running_input_threads() {
  static auto* r = new RunningInputThreads;
  return *r;
}

// Called with the lock held: whether a waiting release may go now; it then no longer waits.
bool take_ready_release(RunningInputThreads& r) {
  if (!r.release_waiting) return false;
  for (const auto& t : r.threads) {
    if (t->applied < t->release_after) return false;
  }
  r.release_waiting = false;
  return true;
}

// Runs on the injection queue, so that the presses already queued there are recorded as held.
void release_held_keys_now() {
  input_service::injection_queue().post([] { input_service::fix_key_down_timeout(true); });
}

std::shared_ptr<QueueProgress> track(InputReceiver& rx) {
  auto progress = std::make_shared<QueueProgress>();
  auto& r = running_input_threads();
  {
    std::lock_guard lock(r.mutex);
    r.threads.insert(progress);
  }
  rx.set_on_send([progress] {
    auto& running = running_input_threads();
    std::lock_guard lock(running.mutex);
    ++progress->queued;
  });
  return progress;
}

void note_applied(const std::shared_ptr<QueueProgress>& progress) {
  auto& r = running_input_threads();
  bool ready = false;
  {
    std::lock_guard lock(r.mutex);
    ++progress->applied;
    ready = take_ready_release(r);
  }
  if (ready) release_held_keys_now();
}

void untrack(const std::shared_ptr<QueueProgress>& progress) {
  auto& r = running_input_threads();
  bool ready = false;
  {
    std::lock_guard lock(r.mutex);
    r.threads.erase(progress);
    ready = take_ready_release(r);
  }
  if (ready) release_held_keys_now();
}

void run_input_worker(InputReceiver rx, const std::shared_ptr<QueueProgress>& progress) {
  auto& marks = input_service::injected_event_marks();
  marks.mouse = input_service::kInjectedEventMark;
  marks.keyboard = input_service::kInjectedEventMark;
  input_service::reset_event_source();
  for (;;) {
    auto item = rx.recv_for(kInputWait);
    if (!item) {
      if (rx.is_finished()) break;
      continue;
    }
    std::visit([](auto& i) { apply(i); }, *item);
    note_applied(progress);
  }
  untrack(progress);
  conn_log()->debug("Input thread exited");
}

}  // namespace

void input_worker(InputReceiver rx) {
  auto progress = track(rx);
  run_input_worker(std::move(rx), progress);
}

// Tracked before the sender is handed out, so that no item queued before the thread starts is
// missed by a release that waits for it.
InputSender start_input_worker(ConnId conn) {
  auto [tx, rx] = make_channel<InputItem>();
  auto progress = track(rx);
  std::thread([rx = std::move(rx), progress = std::move(progress)]() mutable {
    run_input_worker(std::move(rx), progress);
  }).detach();
  conn_log()->debug("#{} input thread started", conn);
  return std::move(tx);
}

void release_held_keys_behind_queued_input() {
  auto& r = running_input_threads();
  bool ready = false;
  {
    std::lock_guard lock(r.mutex);
    for (const auto& t : r.threads) t->release_after = t->queued;
    r.release_waiting = true;
    ready = take_ready_release(r);
  }
  if (ready) release_held_keys_now();
}

void queue_mouse_input(const InputSender& tx, const zqh::MouseEvent& event, ConnId conn, const std::string& text,
                       uint32_t colour, bool inject, bool overlay) {
  tx.send(input_item::Mouse{event, conn, text, colour, inject, overlay});
}

void queue_key_input(const InputSender& tx, const zqh::KeyEvent& event, bool press) {
  tx.send(input_item::Key{event, press});
}

void queue_pointer_input(const InputSender& tx, const zqh::PointerDeviceEvent& event, ConnId conn) {
  tx.send(input_item::Pointer{event, conn});
}

}  // namespace vantor::server
