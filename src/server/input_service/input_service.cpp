#include "src/server/input_service/input_service.h"

#include "src/server/connection/log.h"

#include <mutex>

namespace vantor::server::input_service {

namespace {

// No injection on this machine: every event is dropped, the first one with a note.
class DroppingBackend : public Backend {
 public:
  void dispatch_mouse_event(const zqh::MouseEvent&, ConnId, const std::string&, uint32_t, bool, bool) override {
    note();
  }
  void dispatch_key_event(const zqh::KeyEvent&) override { note(); }
  void dispatch_pointer_event(const zqh::PointerDeviceEvent&, ConnId) override { note(); }
  void reset_event_source() override {}
  bool is_modifier_key(uint32_t) override { return false; }
  void simulate_key_release(uint32_t) override {}
  void release_held_key(const PendingKeyRelease&) override {}

 private:
  void note() {
    std::call_once(noted_, [] { server_log()->info("No input injection on this machine: peer input is dropped"); });
  }
  std::once_flag noted_;
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Backend> backend;
};
// Never destroyed: a connection's detached input thread may still start or end while the
// process exits.
Installed& installed() {
  static auto* i = new Installed;
  return *i;
}

}  // namespace

std::shared_ptr<Backend> backend() {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  if (!i.backend) i.backend = std::make_shared<DroppingBackend>();
  return i.backend;
}

void set_backend(std::shared_ptr<Backend> b) {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  i.backend = std::move(b);
}

InjectedEventMarks& injected_event_marks() {
  static InjectedEventMarks marks;
  return marks;
}

std::atomic<int64_t>& last_click_time() {
  static std::atomic<int64_t> t{0};
  return t;
}
std::atomic<int64_t>& last_mouse_move_time() {
  static std::atomic<int64_t> t{0};
  return t;
}

namespace {

struct LatestInputRecord {
  std::mutex mutex;
  LatestInput input;
};
LatestInputRecord& latest_input_record() {
  static auto* r = new LatestInputRecord;
  return *r;
}

}  // namespace

LatestInput latest_input() {
  auto& r = latest_input_record();
  std::lock_guard lock(r.mutex);
  return r.input;
}

void set_latest_input(const LatestInput& input) {
  auto& r = latest_input_record();
  std::lock_guard lock(r.mutex);
  r.input = input;
}

std::optional<uint32_t> mode_key_code(const zqh::KeyEvent& event) {
  if ((event.mode() == zqh::Map || event.mode() == zqh::Translate) && event.union_case() == zqh::KeyEvent::kChr) {
    return event.chr() & 0xFFFFu;
  }
  return std::nullopt;
}

}  // namespace vantor::server::input_service
