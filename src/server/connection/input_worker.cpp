#include "src/server/connection/input_worker.h"

#include "src/server/connection/log.h"
#include "src/server/input_service/input_service.h"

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

}  // namespace

void input_worker(InputReceiver rx) {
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
  }
  conn_log()->debug("Input thread exited");
}

InputSender start_input_worker(ConnId conn) {
  auto [tx, rx] = make_channel<InputItem>();
  std::thread([rx = std::move(rx)]() mutable { input_worker(std::move(rx)); }).detach();
  conn_log()->debug("#{} input thread started", conn);
  return std::move(tx);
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
