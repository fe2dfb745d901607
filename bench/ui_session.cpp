// A session's events on the stand-in core (fake_core): a batch of 1 KB "chat_client_mode" events
// (the chat model's recording stand-in, put in the window's table, records each) queued
// on the session stream, then the GUI thread's work per event (the port's delivery, the stream
// value's decode, the JSON decode and the dispatch to its handler), against a bare
// QJsonDocument parse of the same text (goal: at most 2 times), that parse with the event map
// the handlers take, and the session's own decode of the text into that map. Median of 20
// batches of 2000.
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <vector>

#include "bench/ui_batch_timing.h"
#include "ui/models/event_json.h"
#include "ui/models/ffi.h"
#include "ui/models/session_models.h"

using namespace vantor::bench;
namespace fake = vantor::testing::fake_core;
namespace ui = vantor::ui;

int main(int argc, char** argv) {
  vantor::bench::FakeCoreWindow window(argc, argv);
  ui::SessionModelFactories::of(window.context).chat =
      ui::SessionModelFactories::standIns(ui::StandInLog::shared(window.context)).chat;
  std::shared_ptr<ui::FFI> session = window.startSession("bench-peer");
  if (!session) return 1;
  const std::vector<fake::Call> started = fake::callsOf("wire_session_start");
  if (started.empty()) {
    std::fprintf(stderr, "no session stream\n");
    return 1;
  }
  const int64_t port = started.back().port;
  const std::string text =
      R"({"name":"chat_client_mode","type":"info","text":")" + std::string(960, 'x') + R"(","dur_msec":"3000"})";
  const fake::Value item = fake::ok(fake::list({{int64_t{0}}, {text}}));
  ui::StandInLog& log = ui::StandInLog::of(window.context);

  std::vector<double> dispatched, parsed, mapped, decoded;
  for (int batch = 0; batch < kBatches; ++batch) {
    log.clear();
    for (int i = 0; i < kBatch; ++i) fake::post(port, item);
    fake::waitIdle();  // all queued to the GUI thread, none handled yet
    const Clock::time_point start = Clock::now();
    while (log.calls().size() < static_cast<size_t>(kBatch)) QCoreApplication::processEvents();
    dispatched.push_back(microsPerEvent(start));

    const QByteArray bytes = QByteArray::fromStdString(text);
    const Clock::time_point bare = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      const QJsonDocument document = QJsonDocument::fromJson(bytes);
      if (!document.isObject()) return 1;
    }
    parsed.push_back(microsPerEvent(bare));

    const Clock::time_point toMap = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (QJsonDocument::fromJson(bytes).object().toVariantMap().isEmpty()) return 1;
    }
    mapped.push_back(microsPerEvent(toMap));

    const QString unicode = QString::fromStdString(text);
    const Clock::time_point decode = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (ui::decodeEventJson(unicode).event.isEmpty()) return 1;
    }
    decoded.push_back(microsPerEvent(decode));
  }
  const double dispatch = median(dispatched), parse = median(parsed), map = median(mapped);
  std::printf("session_event_dispatch %.2f us\nsession_event_bare_parse %.2f us\nsession_event_parse_to_map %.2f us\n"
              "session_event_decode %.2f us\n",
              dispatch, parse, map, median(decoded));
  std::printf("session_event_ratio %.2f x\nsession_event_ratio_to_map %.2f x\n", dispatch / parse, dispatch / map);
  return 0;
}
