// The UI of one process: the windows' host and, per window, its context, bridge holder, page
// and theme. `start` runs the entry of the process's own window (the main window, the
// connection manager or the install page, by the launch arguments); every sub-window the host
// makes runs the same entry with ["multi_window", id, argument]. A sub-window whose arguments
// start nothing is closed and logged; the process goes on. GUI thread.
#pragma once

#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

#include "ui/common/theme.h"
#include "ui/common/wakelock.h"
#include "ui/common/window_actions.h"
#include "ui/common/window_position.h"
#include "ui/main/launch.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/utils/multi_window_manager/multi_window_manager.h"
#include "ui/utils/platform_channel/host_channel.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {

class SessionPeers;
class StateGlobal;
class TabWindowEvents;

class UiShell {
 public:
  // The page of a session sub-window from its argument (with "windowId").
  using PageFactory = std::function<QWidget*(WindowContext& window, const QVariantMap& argument)>;

  struct Options {
    HostChannelFactory hostChannels;
    std::shared_ptr<DesktopBrightness> desktop;
    bridge::SymbolLookup lookup = bridge::processSymbols();
    UiClock* clock = nullptr;  // the system's when null
    DeviceInfo device;
    PageFactory sessionPage;  // an empty page when none
    // Remote desktop and file transfer windows show their sessions' tab page (without
    // `sessionPage`); off, they show the empty page and start no session.
    bool remoteDesktopTabs = false;
    // What keeps the display awake while outgoing sessions show; the session bus's ScreenSaver
    // (else the X screen saver's suspension) when null.
    std::shared_ptr<KeepAwakeBackend> keepAwake;
  };

  static constexpr QSize kCmSize{300, 490};
  static constexpr QSize kInstallSize{800, 600};

  explicit UiShell(Options options);
  ~UiShell();
  UiShell(const UiShell&) = delete;
  UiShell& operator=(const UiShell&) = delete;

  // The entry of the process's own window; completes when its page shows.
  QCoro::Task<> start(QStringList arguments);

  MultiWindowHost& host() { return host_; }
  // Null for a window the shell does not hold (closed sub-windows are dropped).
  WindowContext* window(int64_t id) const;
  QWidget* page(int64_t id) const;
  QWidget* frame(int64_t id) const;
  PlatformFfi* ffi(int64_t id) const;
  // The window's manager once its side of the core is set up; null before and without a core.
  MultiWindowManager* manager(int64_t id) const;

  // The window's page, then every sub-window's ("rebuild"); a language change does it.
  void reloadAllWindows(int64_t id);

  // The connection manager's window at its size in the top-right corner of the screen under
  // the pointer, or hidden; later calls act once the first was made and only on a real change.
  void showCmWindow(bool isStartup = false);
  void hideCmWindow(bool isStartup = false);

  // Builds the window's page again; its models stay.
  void rebuildPage(int64_t id);

 private:
  struct Window {
    std::unique_ptr<WindowContext> context;
    std::unique_ptr<PlatformFfi> ffi;
    QPointer<QWidget> frame;
    QPointer<QWidget> page;
    std::function<QWidget*()> buildPage;
    // Set up with the window's side of the core.
    std::shared_ptr<StateGlobal> state;
    std::unique_ptr<WindowPositions> positions;
    std::unique_ptr<MultiWindowManager> manager;
    std::unique_ptr<WindowActions> actions;
    std::unique_ptr<SessionPeers> peers;  // sub-windows
    // The page's tab bar's window events; made again with the page.
    std::unique_ptr<TabWindowEvents> tabEvents;
  };
  struct MainServices;

  const Window* find(int64_t id) const;
  void enterSubWindow(MultiWindowContext& made);
  Window& makeWindow(int64_t id, AppType app, const LaunchPlan& plan, QWidget* frame);
  QCoro::Task<> initEnv(Window& window);
  // The window's state, frames, manager and actions; nothing without a core.
  void setUpWindow(Window& window);
  void setUpMainWindow(Window& window);
  QWidget* mainPage(Window& window);
  void listenToTabWindow(Window& window);
  QCoro::Task<QVariant> answerMainCall(MethodCall call);
  void showPage(Window& window, std::function<QWidget*()> build);
  QCoro::Task<> runMainApp(int64_t id);
  QCoro::Task<> runMultiWindow(int64_t id);
  QCoro::Task<> runConnectionManager(int64_t id);
  QCoro::Task<> runInstallPage(int64_t id);
  void placeCmWindow(QWidget* frame);

  Options options_;
  // Before the windows: their wakelocks hold it until they go.
  std::unique_ptr<DisplayKeepAwake> displayKeepAwake_;
  std::unique_ptr<QWidget> ownFrame_;  // the frame of window 0; outlives the host's watchers
  MultiWindowHost host_;
  std::map<int64_t, Window> windows_;
  std::unique_ptr<MainServices> main_;  // the main window's account, connect path, links, calls
};

}  // namespace vantor::ui
