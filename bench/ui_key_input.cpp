// A key event of the remote image on the stand-in core (fake_core): `InputModel::handleKeyEvent`
// through the local shortcut check, the modifier tracking and the lock modes to its
// `sessionHandleUiKeyEvent` call (the stand-in core journals it), against a bare QJsonDocument
// encode of the same four values (goal: under 20 us per event), and beside the bridge call alone,
// which is most of it on the stand-in core. The replies are handled between batches, untimed.
// Median of 20 batches of 2000 (press and release alternating). The same for a pointer move over
// the image (`InputModel::onPointHoverImage` to its `sessionSendMouse` text) against a bare
// QJsonDocument encode of the same map.
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <vector>

#include "bench/ui_batch_timing.h"
#include "tests/fixtures/ui_fake_keyboard_state.h"
#include "ui/models/ffi.h"
#include "ui/models/input_model.h"
#include "ui/models/model.h"
#include "ui/models/state_model.h"

using namespace vantor::bench;
namespace fake = vantor::testing::fake_core;
namespace ui = vantor::ui;

int main(int argc, char** argv) {
  vantor::bench::FakeCoreWindow window(argc, argv);
  ui::WindowContext& context = window.context;
  fake::scriptSync("wire_main_get_input_source", fake::list({{std::string("Input source 2")}, {true}}));
  context.registry().put(std::make_shared<ui::StateGlobal>(0, nullptr, context.bridge()));
  vantor::testkit::FakeKeyboardState::in(context).locks = {true, true, false};
  std::shared_ptr<ui::FFI> session = window.startSession("bench-peer");
  if (!session) return 1;
  ui::InputModel& input = session->inputModel();
  const ui::KeyEvent down{ui::KeyEventKind::down, 0x70004, Qt::Key_A, "a", 1};
  const ui::KeyEvent up{ui::KeyEventKind::up, 0x70004, Qt::Key_A, {}, 2};

  std::vector<double> sent, called, encoded;
  for (int batch = 0; batch < kBatches; ++batch) {
    const size_t before = fake::callsOf("wire_session_handle_ui_key_event").size();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) input.handleKeyEvent(i % 2 ? up : down);
    sent.push_back(microsPerEvent(start));
    if (fake::callsOf("wire_session_handle_ui_key_event").size() != before + kBatch) {
      std::fprintf(stderr, "keys did not reach the core\n");
      return 1;
    }
    fake::settle();

    const Clock::time_point alone = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      QCoro::Task<ui::bridge::BridgeResult<ui::bridge::Unit>> call =
          context.bridge()->sessionHandleUiKeyEvent(session->sessionId(), i % 2 ? "" : "a", 4, 6, i % 2 == 0);
    }
    called.push_back(microsPerEvent(alone));
    fake::settle();

    const Clock::time_point bare = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      const QJsonObject map{{"character", i % 2 ? "" : "a"}, {"usb_hid", 4}, {"lock_modes", 6}, {"down", i % 2 == 0}};
      if (QJsonDocument(map).toJson(QJsonDocument::Compact).isEmpty()) return 1;
    }
    encoded.push_back(microsPerEvent(bare));
  }
  const double key = median(sent), call = median(called), encode = median(encoded);
  std::printf("ui_key_event_to_core %.2f us\nui_key_event_bridge_call_alone %.2f us\n", key, call);
  std::printf("ui_key_event_bare_json_encode %.2f us\nui_key_event_ratio %.2f x\n", encode, key / encode);

  session->ffiModel().rect = QRectF(0, 0, 1920, 1080);
  const QPointF inImage(200, 200);
  std::vector<double> moved, movesEncoded;
  for (int batch = 0; batch < kBatches; ++batch) {
    const size_t before = fake::callsOf("wire_session_send_mouse").size();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      const QPointF at = inImage + QPointF(i % 400, i % 300);
      input.onPointHoverImage({ui::PointerKind::mouse, 0, at, at});
    }
    moved.push_back(microsPerEvent(start));
    if (fake::callsOf("wire_session_send_mouse").size() != before + kBatch) {
      std::fprintf(stderr, "moves did not reach the core\n");
      return 1;
    }
    fake::settle();

    const Clock::time_point bare = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      const QJsonObject map{{"buttons", ""}, {"type", ""}, {"x", QString::number(200 + i % 400)},
                            {"y", QString::number(200 + i % 300)}};
      if (QJsonDocument(map).toJson(QJsonDocument::Compact).isEmpty()) return 1;
    }
    movesEncoded.push_back(microsPerEvent(bare));
  }
  const double move = median(moved), moveEncode = median(movesEncoded);
  std::printf("ui_pointer_move_to_core %.2f us\nui_pointer_move_bare_json_encode %.2f us\n", move, moveEncode);
  std::printf("ui_pointer_move_ratio %.2f x\n", move / moveEncode);
  return 0;
}
