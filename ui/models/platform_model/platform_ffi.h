// The per-window holder of the bridge: starts the window's side of the core (`init`), owns the
// window's global event stream and dispatches its events to handlers registered by name, and
// lends the core's frame buffers. One per WindowContext, used on the GUI thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

// What the platform tells the core about this machine.
struct DeviceInfo {
  QString computerName;
  QString guid;          // empty when the system has none
  QString documentsDir;  // empty when unknown
  static DeviceInfo fromSystem();
};

class FrameLoan;

class PlatformFfi {
 public:
  using Callback = std::function<QCoro::Task<>(QVariantMap event)>;

  PlatformFfi(WindowContext& context, DeviceInfo device);
  ~PlatformFfi();

  // The start-up sequence of the window; the first failure ends it and is logged.
  QCoro::Task<> init();
  bool isMain() const { return context_->kind() == AppType::kMain; }
  const QString& version() const { return version_; }

  // False (and nothing changes) when `owner` already has a handler for `name` and not `replace`.
  bool registerEventHandler(const QString& name, const QString& owner, Callback callback, bool replace = false);
  void unregisterEventHandler(const QString& name, const QString& owner);
  // Runs the handlers of the event's "name" one after the other; true when at least one ran. A
  // handler added or removed meanwhile counts from the next event.
  QCoro::Task<bool> tryHandle(QVariantMap event);
  void setEventCallback(Callback fallback) { fallback_ = std::move(fallback); }

  bridge::BridgeResult<QString> translate(const QString& key, const QString& locale);
  uint64_t getRgbaSize(const QUuid& session, uint64_t display);
  // The lent frame as an image over the core's rows (no copy), or nullopt while no frame is
  // ready. Valid until nextRgba for that display.
  std::optional<QImage> getRgba(const QUuid& session, uint64_t display, QSize size, uint64_t bytes);
  void nextRgba(const QUuid& session, uint64_t display);
  // A texture plugin's handle for the display; 0 unregisters.
  bridge::BridgeResult<bridge::Unit> registerPixelbufferTexture(const QUuid& session, uint64_t display,
                                                               uint64_t handle);
  bridge::BridgeResult<bridge::Unit> registerGpuTexture(const QUuid& session, uint64_t display, uint64_t handle);
  // No platform channel here: always false, nothing is called.
  QCoro::Task<bool> invokeMethod(QString method, QVariant arguments = {});

  WindowContext& context() { return *context_; }

 private:
  friend class FrameLoan;
  bridge::Bridge* liveBridge() const { return context_ ? context_->bridge() : nullptr; }
  QCoro::Task<bool> startUp();
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> identityStep(bridge::Bridge& bridge, int step);
  void openGlobalEventStream();
  QCoro::Task<> handleGlobalEvent(QString json);

  QPointer<WindowContext> context_;
  DeviceInfo device_;
  QString version_;
  decltype(&::session_get_rgba) frameLookup_ = nullptr;
  std::optional<bridge::BridgeStream<bridge::decoders::String>> globalEvents_;
  std::vector<std::pair<QString, std::vector<std::pair<QString, Callback>>>> handlers_;
  Callback fallback_;
  std::set<FrameLoan*> loans_;
};

// One borrowed frame: takes the display's current frame and gives it back with nextRgba exactly
// once, when released, destroyed, or when its holder goes first. Not copyable.
class FrameLoan {
 public:
  FrameLoan(PlatformFfi& ffi, QUuid session, uint64_t display, QSize size);
  ~FrameLoan() { release(); }
  FrameLoan(const FrameLoan&) = delete;
  FrameLoan& operator=(const FrameLoan&) = delete;

  // Null while no frame was ready.
  const QImage* image() const { return image_ ? &*image_ : nullptr; }
  void release();

 private:
  PlatformFfi* ffi_;
  QUuid session_;
  uint64_t display_;
  std::optional<QImage> image_;
};

}  // namespace vantor::ui
