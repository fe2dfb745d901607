// The connection manager window on the stand-in core (fake_core), offscreen:
// - its periodic check with 50 clients when the core's list differs (status, the length
//   comparison that brings the list, the reload of every client and tab, the password fields),
//   beside parsing the same list into its 50 records alone (goal: at most 2 times), and the
//   check when the core agrees; the rounds are spaced as the window's checks are;
// - the same reload in the shown window, until its tabs and cards are painted;
// - one "add_connection" event until its card is painted in the window that shows no other
//   card, as the median of 50 (goal: under 50 ms).
// Prints "name value unit" lines with the goal beside.
#include <QApplication>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ui_cm_window.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "ui/desktop/pages/server_page.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/server_model.h"

namespace fake = vantor::testing::fake_core;
namespace ui = vantor::ui;
using vantor::bench::Clock;
using vantor::bench::median;
using vantor::bench::millisSince;

namespace {

QJsonObject clientJson(int id) {
  const QString peer = QString::number(100000000 + id);
  return {{"id", id},
          {"authorized", true},
          {"is_file_transfer", false},
          {"is_view_camera", false},
          {"is_terminal", false},
          {"port_forward", ""},
          {"name", "User " + peer},
          {"avatar", ""},
          {"peer_id", peer},
          {"keyboard", true},
          {"clipboard", true},
          {"audio", true},
          {"file", true},
          {"restart", true},
          {"recording", false},
          {"block_input", false},
          {"privacy_mode", false},
          {"disconnected", false},
          {"from_switch", false},
          {"in_voice_call", false},
          {"incoming_voice_call", false}};
}

std::string compact(const QJsonDocument& document) { return document.toJson(QJsonDocument::Compact).toStdString(); }

// The GUI thread's own processor time, in microseconds: the check's work without the waits for
// the stand-in core's worker threads.
double threadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  vantor::bench::FakeCoreCmWindow window(argc, argv);
  if (!window.ready()) return 1;
  ui::WindowContext& context = window.context;
  fake::scriptSync("wire_main_get_local_option", fake::syncText(""));
  fake::scriptSync("wire_main_get_buildin_option", fake::syncText(""));
  fake::scriptSync("wire_main_supported_privacy_mode_impls", fake::syncText("[]"));
  fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({std::string("[]")})});

  // The check with 50 clients.
  QJsonArray list;
  for (int id = 1; id <= 50; ++id) list.append(clientJson(id));
  const std::string listText = compact(QJsonDocument(list));
  ui::ServerModel& model = ui::ServerModel::of(context);
  fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({listText})});
  fake::waitFor(model.updateClientState());
  if (model.clients().size() != 50) {
    std::fprintf(stderr, "the model holds %zu clients, not 50\n", model.clients().size());
    return 1;
  }
  // The checks come 500 ms apart in the window, long after the tab selections of the previous
  // reload settled (100 ms); each round waits that long first.
  const auto settleSelections = [] {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(120);
    while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  constexpr int kRounds = 30;
  std::vector<double> reloads, agreed, parsed, reloadCpu;
  for (int round = 0; round < kRounds; ++round) {
    settleSelections();
    fake::scriptReplies("wire_cm_check_clients_length", {fake::ok({listText})});
    Clock::time_point start = Clock::now();
    const double cpu = threadCpuMicros();
    fake::waitFor(model.check());
    reloadCpu.push_back(threadCpuMicros() - cpu);
    reloads.push_back(millisSince(start) * 1000);

    settleSelections();
    fake::scriptReplies("wire_cm_check_clients_length", {fake::ok({})});
    start = Clock::now();
    fake::waitFor(model.check());
    agreed.push_back(millisSince(start) * 1000);

    const QByteArray bytes = QByteArray::fromStdString(listText);
    start = Clock::now();
    std::vector<ui::Client> records;
    for (const QJsonValue& element : QJsonDocument::fromJson(bytes).array()) {
      ui::BridgeResult<ui::Client> decoded = ui::Client::fromJson(element.toObject());
      if (!decoded) return 1;
      records.push_back(decoded.value());
    }
    parsed.push_back(millisSince(start) * 1000);
    if (records.size() != 50 || model.clients().size() != 50) return 1;
  }
  const double reload = median(reloads), same = median(agreed), parse = median(parsed);
  std::printf("cm_check_50_clients_reload %.1f us (goal: at most 2x cm_parse_50_clients)\n", reload);
  std::printf("cm_check_50_clients_unchanged %.1f us\n", same);
  std::printf("cm_check_50_clients_reload_gui_cpu %.1f us (the GUI thread's own work in the reload)\n",
              median(reloadCpu));
  std::printf("cm_parse_50_clients %.1f us\n", parse);
  std::printf("cm_check_reload_over_parse %.2f x (goal: at most 2)\n", reload / parse);
  std::printf("cm_check_unchanged_over_parse %.2f x (goal: at most 2)\n", same / parse);

  // The reload in the shown window, its tabs and cards painted.
  ui::DesktopServerPage page(context);
  page.resize(300, 490);
  page.show();
  fake::settle();
  std::vector<double> shownReloads;
  for (int round = 0; round < kRounds; ++round) {
    settleSelections();
    fake::scriptReplies("wire_cm_check_clients_length", {fake::ok({listText})});
    const Clock::time_point start = Clock::now();
    fake::waitFor(model.check());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    page.repaint();
    shownReloads.push_back(millisSince(start) * 1000);
    if (model.tabController().length() != 50) return 1;
  }
  std::printf("cm_check_50_clients_reload_shown_window %.1f us (tabs and cards painted)\n", median(shownReloads));
  // The window's own checks find the lists alike from here on.
  fake::scriptReplies("wire_cm_check_clients_length", {fake::ok({})});

  // "add_connection" to a painted card, one client at a time in the shown window.
  fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({std::string("[]")})});
  fake::waitFor(model.updateClientState());
  fake::settle();
  constexpr int kCards = 50;
  std::vector<double> painted;
  for (int i = 0; i < kCards; ++i) {
    const int id = 1000 + i;
    const QString client = QString::fromStdString(compact(QJsonDocument(clientJson(id))));
    const Clock::time_point start = Clock::now();
    model.addConnection({{"name", "add_connection"}, {"client", client}});
    QCoreApplication::processEvents();
    QWidget* card = model.tabController().length() > 0 ? model.tabController().tabs().back().page : nullptr;
    if (!card || !card->isVisible()) {
      std::fprintf(stderr, "the card of %d is not shown (tabs %d, selected %d, page %d)\n", id,
                   model.tabController().length(), model.tabController().selected(), card ? 1 : 0);
      return 1;
    }
    page.repaint();
    painted.push_back(millisSince(start));
    model.onClientRemove({{"id", QString::number(id)}, {"close", "true"}});
    fake::settle();
    // The removed card goes, and its selection settles, before the next connection comes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settleSelections();
  }
  std::printf("cm_add_connection_to_painted_card_p50 %.2f ms (goal: under 50 ms)\n", median(painted));
  return 0;
}
