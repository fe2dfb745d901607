// What the UI keeps per top-level window: its id, kind, start arguments and its one bridge
// object, the launch globals of its entry, its shared objects by type, its clock and frames, and
// its dialog manager. Everything the shell keeps "per window" lives here, never in a static, so
// two windows of one process stay apart. The context owns the window's reply ports; closing it
// (or destroying it) closes them, so later posts to them answer false. Lives on the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QStringList>

#include <memory>
#include <optional>

#include "ui/generated_bridge/bridge.h"
#include "ui/models/native_model/frame_scheduler.h"
#include "ui/models/native_model/shared_registry.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {

enum class AppType { kMain, kCm, kRemote, kFileTransfer, kViewCamera, kPortForward, kTerminal };
// "main", "cm", "remote", "file transfer", "view camera", "port forward", "terminal".
QString appTypeName(AppType type);

// The kind of a window as its launch arguments give it; sub-windows are 1 to 5.
enum class WindowType {
  kMain = 0,
  kRemoteDesktop = 1,
  kFileTransfer = 2,
  kViewCamera = 3,
  kPortForward = 4,
  kTerminal = 5,
  kUnknown = 6,
};
enum class DesktopType { kMain, kCm, kRemote, kFileTransfer, kViewCamera, kPortForward, kTerminal };

// What the window's entry decided from its launch arguments; set once, before any page is built.
struct LaunchState {
  QStringList bootArgs;
  std::optional<int64_t> windowId;  // sub-windows only
  WindowType windowType = WindowType::kUnknown;
  std::optional<DesktopType> desktopType;  // absent for the install page
};

class MultiWindowHost;
class OverlayDialogManager;

class WindowContext : public QObject {
 public:
  // `clock` (the system's when null) must outlive the context.
  WindowContext(int64_t id, AppType kind, QVariantMap arguments,
                bridge::SymbolLookup lookup = bridge::processSymbols(), UiClock* clock = nullptr);
  ~WindowContext() override;

  int64_t id() const { return id_; }
  AppType kind() const { return kind_; }
  const QVariantMap& arguments() const { return arguments_; }
  const bridge::SymbolLookup& lookup() const { return lookup_; }

  // Creates the window's bridge object and hands the core the post routine; a second call fails
  // and leaves the first bridge working.
  bridge::BridgeResult<bridge::Bridge*> createBridge();
  // Null until createBridge succeeded.
  bridge::Bridge* bridge() const { return bridge_.get(); }

  void close();
  bool closed() const { return closed_; }

  const LaunchState& launch() const { return launch_; }
  void setLaunch(LaunchState launch) { launch_ = std::move(launch); }
  // The connection manager's ready-to-show flag: false until its window was first shown or hidden.
  bool cmReadyToShow() const { return cmReadyToShow_; }
  void setCmReadyToShow() { cmReadyToShow_ = true; }

  SharedRegistry& registry() { return registry_; }
  UiClock& clock() const { return *clock_; }
  FrameScheduler& frames() { return frames_; }

  // The process's windows; null for a context that shows no window (tests of models).
  MultiWindowHost* windowHost() const { return windowHost_; }
  void setWindowHost(MultiWindowHost* host) { windowHost_ = host; }
  // The controller of this window, or of window `id`; nothing without a host.
  std::optional<WindowController> controller() const { return controller(id_); }
  std::optional<WindowController> controller(int64_t id) const;

  // The window's dialog manager; null until the window's model bundle made one. Not owned.
  OverlayDialogManager* dialogManager() const { return dialogManager_; }
  void setDialogManager(OverlayDialogManager* manager) { dialogManager_ = manager; }

 private:
  int64_t id_;
  AppType kind_;
  QVariantMap arguments_;
  bridge::SymbolLookup lookup_;
  std::unique_ptr<bridge::Bridge> bridge_;
  bool closed_ = false;
  LaunchState launch_;
  bool cmReadyToShow_ = false;
  SharedRegistry registry_;
  UiClock* clock_;
  FrameScheduler frames_;
  MultiWindowHost* windowHost_ = nullptr;
  OverlayDialogManager* dialogManager_ = nullptr;
};

// After an await: whether the window closed meanwhile. A window's context closes first when the
// window goes, and the calls it ends resume their callers while the owners of those calls (its
// FFI, its pages) may already be gone; the pointer alone still holds then.
inline bool windowGone(const QPointer<WindowContext>& guard) { return !guard || guard->closed(); }

}  // namespace vantor::ui
