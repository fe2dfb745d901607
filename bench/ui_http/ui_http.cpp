// One API request of the UI over the core route (the core performs it on a thread of its own and
// the UI polls its result every 100 ms) next to the direct route (Qt Network on the window's
// loop), both against the same loopback server, on the real core. Prints the median of each and
// what the core route adds; the goal is at most one polling interval (100 ms).
#include <QCoreApplication>
#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/ui_http_server.h"
#include "tests/fixtures/ui_task_loop.h"
#include "ui/common/http_service.h"
#include "ui/models/native_model/window_context.h"

namespace {

using namespace vantor;

constexpr int kWarmUp = 3;
constexpr int kSamples = 25;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds per request, or nothing when a request failed.
std::vector<double> measure(ui::WindowContext& window, const QString& url, const char* route) {
  std::vector<double> taken;
  for (int i = 0; i < kWarmUp + kSamples; ++i) {
    QElapsedTimer timer;
    timer.start();
    const ui::bridge::BridgeResult<ui::HttpResponse> response = testkit::waitFor(ui::http::get(window, url));
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (!response || response.value().statusCode != 200) {
      std::fprintf(stderr, "%s route: the request failed: %s\n", route,
                   response ? "unexpected status" : response.error().message.toUtf8().constData());
      return {};
    }
    if (i >= kWarmUp) taken.push_back(ms);
  }
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  testkit::TempConfigHome home;
  QCoreApplication app(argc, argv);
  ui::WindowContext window{1, ui::AppType::kMain, {}};
  ui::bridge::BridgeResult<ui::bridge::Bridge*> bridge = window.createBridge();
  if (!bridge) {
    std::fprintf(stderr, "no bridge: %s\n", bridge.error().message.toUtf8().constData());
    return 1;
  }
  testkit::TinyHttpServer server;
  server.body = R"({"name":"bench"})";
  const QString url = server.url("/api/currentUser");

  // The option unset: through the core.
  if (!testkit::waitFor(bridge.value()->mainSetLocalOption("enable-ui-http-on-core", ""))) return 1;
  const std::vector<double> core = measure(window, url, "core");
  if (!testkit::waitFor(bridge.value()->mainSetLocalOption("enable-ui-http-on-core", "N"))) return 1;
  const std::vector<double> direct = measure(window, url, "direct");
  if (core.empty() || direct.empty()) return 1;
  const double coreP50 = median(core);
  const double directP50 = median(direct);
  std::printf("ui_http_core_route_p50 %.2f ms\n", coreP50);
  std::printf("ui_http_direct_route_p50 %.2f ms\n", directP50);
  std::printf("ui_http_core_route_added_p50 %.2f ms\n", coreP50 - directP50);
  std::printf("ui_http_core_route_goal_met %d bool\n", coreP50 - directP50 <= 100.0 ? 1 : 0);
  return 0;
}
