#include "src/tray/tray.h"

#include "libs/grabix/src/x11/display_probe.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/builtin_config.h"
#include "src/common/process.h"
#include "src/lang/lang.h"
#include "src/platform/delegate/delegate.h"
#include "src/platform/linux/installation.h"
#include "src/tray/builtin_icon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <X11/Xlib.h>
#include <spdlog/spdlog.h>

// Last: Xlib defines macros (Status, KeyPress) that clash with names in the headers above.
#include "src/platform/linux/x_errors.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace vantor::tray {

namespace {

constexpr const char* kTarget = "vantor::tray";

std::filesystem::path executable_dir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

// Qt ends the process when it cannot reach the display: look first. A display that takes
// connections but does not answer them would hold the server thread, which waits for the tray,
// for good: after the look's limit the process goes on without a tray.
bool x_display_reachable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  const auto answer = grabix::probe_display(nullptr);
  if (answer == grabix::DisplayAnswer::Silent) {
    zqh_common::log::log_dropped(kTarget, "The X display does not answer: running without a tray");
    return false;
  }
  return answer == grabix::DisplayAnswer::Answers;
}

// What the toolkit says goes to the program's log as well as to standard error. When its X
// connection breaks, it says so and then ends the process from its own thread, static
// destructors and all, under the server's running threads: the process ends here instead, as
// it does when one of its Xlib connections breaks.
void log_toolkit_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
  if (text.startsWith(QStringLiteral("The X11 connection broke"))) {
    platform::end_for_lost_x_server(std::getenv("DISPLAY"));
  }
  const auto level = type == QtDebugMsg || type == QtInfoMsg ? spdlog::level::debug
                     : type == QtWarningMsg                  ? spdlog::level::warn
                                                             : spdlog::level::err;
  zqh_common::log::target(kTarget)->log(level, "{}", text.toStdString());
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The loop's start-up: the icon, unless the build hides it.
void show_icon(std::unique_ptr<QSystemTrayIcon>& slot, const QPixmap& pixmap, QMenu& menu) {
  if (common::builtin_option_value("hide-tray") == "Y") return;
  slot = std::make_unique<QSystemTrayIcon>(QIcon(pixmap));
  slot->setToolTip(QString::fromStdString(tooltip()));
  slot->setContextMenu(&menu);
  slot->show();
  // Qt shows the icon as soon as a tray host appears; until then there is none to see.
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    zqh_common::log::target(kTarget)->error("Failed to create tray icon: no tray host is running");
}

}  // namespace

std::vector<MenuEntry> menu_entries() {
  std::vector<MenuEntry> entries{{MenuItem::Open, lang::translate("Open")}};
  if (common::builtin_option_value("hide-stop-service") != "Y")
    entries.push_back({MenuItem::StopService, lang::translate("Stop service")});
  return entries;
}

std::string tooltip() { return common::get_app_name() + " " + lang::translate("Service is running"); }

std::optional<QImage> icon_image(const std::filesystem::path& executable_dir) {
  const auto builtin = builtin_icon_png();
  QImage image;
  if (!image.loadFromData(builtin.data(), static_cast<int>(builtin.size()), "PNG")) return std::nullopt;
  QImage file(QString::fromStdString((executable_dir / kIconFile).string()));
  if (!file.isNull()) image = std::move(file);
  return image.convertToFormat(QImage::Format_RGBA8888);
}

std::optional<int> choose(MenuItem item) {
  switch (item) {
    case MenuItem::Open:
      platform::delegate::handle_reopen_from_icon();
      return std::nullopt;
    case MenuItem::StopService:
      // Asynchronous: the removal ends the application itself.
      if (platform::request_uninstall_service(false, false)) return std::nullopt;
      return 0;
  }
  return std::nullopt;
}

// Members go in reverse order: everything drawn before the application object.
struct TrayLoop::State {
  std::unique_ptr<QApplication> app;
  std::optional<QPixmap> pixmap;  // made once the application object exists
  std::unique_ptr<QMenu> menu;
  std::unique_ptr<QSystemTrayIcon> icon;
};

std::unique_ptr<TrayLoop> TrayLoop::prepare() {
  if (!x_display_reachable()) {
    zqh_common::log::log_dropped(kTarget, "No X display: running without a tray");
    return nullptr;
  }
  static std::string program = lower(common::get_app_name());
  static std::string platform_flag = "-platform";
  static std::string xcb = "xcb";
  // The X platform unless the user chose one: asked for on the toolkit's command line, since the
  // process environment is what the server's threads read and the shells they start inherit.
  // The toolkit takes the options it reads out of the list: it is made again for each start.
  static char* argv[4];
  static int argc;
  argc = 0;
  argv[argc++] = program.data();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    argv[argc++] = platform_flag.data();
    argv[argc++] = xcb.data();
  }
  argv[argc] = nullptr;
  auto state = std::make_unique<State>();
  // Qt's X connection replaces Xlib's process-wide handlers, which the capture and the handling
  // of lost connections install and chain to: Qt talks xcb and needs neither, so they go back.
  const XErrorHandler error_handler = XSetErrorHandler(nullptr);
  XSetErrorHandler(error_handler);
  const XIOErrorHandler io_error_handler = XSetIOErrorHandler(nullptr);
  XSetIOErrorHandler(io_error_handler);
  qInstallMessageHandler(log_toolkit_message);
  state->app = std::make_unique<QApplication>(argc, argv);
  XSetErrorHandler(error_handler);
  XSetIOErrorHandler(io_error_handler);
  // The icon's identifier on the desktop.
  QApplication::setApplicationName(QString::fromStdString(program));
  QApplication::setQuitOnLastWindowClosed(false);
  const auto image = icon_image(executable_dir());
  if (!image) {
    zqh_common::log::log_dropped(kTarget, "Failed to open icon path");
    return nullptr;
  }
  state->pixmap = QPixmap::fromImage(*image);
  if (state->pixmap->isNull()) {
    zqh_common::log::log_dropped(kTarget, "Failed to open icon");
    return nullptr;
  }
  state->menu = std::make_unique<QMenu>();
  for (const auto& entry : menu_entries()) {
    QAction* action = state->menu->addAction(QString::fromStdString(entry.label));
    QObject::connect(action, &QAction::triggered, [item = entry.item] {
      if (auto code = choose(item)) QCoreApplication::exit(*code);
    });
  }
  return std::unique_ptr<TrayLoop>(new TrayLoop(std::move(state)));
}

TrayLoop::TrayLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}

TrayLoop::~TrayLoop() = default;

int TrayLoop::run() {
  QTimer::singleShot(0, [this] { show_icon(state_->icon, *state_->pixmap, *state_->menu); });
  return QApplication::exec();
}

std::optional<int> run_tray_loop() {
  auto loop = TrayLoop::prepare();
  if (!loop) return std::nullopt;
  return loop->run();
}

std::function<void()> start_tray() {
  std::shared_ptr<TrayLoop> loop = TrayLoop::prepare();
  if (!loop) return {};
  return [loop] {
    const int code = loop->run();
    // The server thread of a "--server" process still runs: end without static destructors.
    spdlog::shutdown();
    std::_Exit(code);
  };
}

}  // namespace vantor::tray
