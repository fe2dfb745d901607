#include "runner/host_channel/runner_host_channel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>

#include "runner/main_window/fullscreen_work_areas.h"
#include "runner/relative_mouse/relative_mouse.h"
// Last: X's headers define names such as None and CursorShape.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantor::runner {
namespace {

int integerOr0(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toInt();
    default:
      return 0;
  }
}

// {"dx", "dy"} or [dx, dy]; what is missing or no integer counts as 0.
QPoint bumpOf(const QVariant& arguments) {
  if (arguments.typeId() == QMetaType::QVariantMap) {
    const QVariantMap map = arguments.toMap();
    return {integerOr0(map.value("dx")), integerOr0(map.value("dy"))};
  }
  if (arguments.typeId() == QMetaType::QVariantList) {
    const QVariantList list = arguments.toList();
    return {integerOr0(list.value(0)), integerOr0(list.value(1))};
  }
  return {};
}

Display* x11Display() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->display() : nullptr;
}

// Dark unless "themeName" is "light", absent or no text; desktops that follow the property draw
// the window's frame to match.
void setWindowTheme(QWidget* window, const QVariant& arguments) {
  Display* display = x11Display();
  if (!display || !window) return;
  const QVariant name = arguments.toMap().value("themeName");
  const bool dark = name.typeId() == QMetaType::QString && name.toString() != "light";
  const QByteArray variant = dark ? "dark" : "light";
  const Atom property = XInternAtom(display, "_GTK_THEME_VARIANT", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window->window()->winId(), property, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(variant.constData()), variant.size());
  XFlush(display);
}

}  // namespace

RunnerHostChannel::RunnerHostChannel(HostServices& services, QWidget* window)
    : services_(services), window_(window), self_(std::make_shared<RunnerHostChannel*>(this)) {}

ui::bridge::BridgeResult<QVariant> RunnerHostChannel::invokeMethod(const QString& method, const QVariant& arguments) {
  if (method == "setWindowTheme") {
    setWindowTheme(window_, arguments);
    return QVariant();
  }
  if (method == "terminate") {
    // After this answer has reached the caller. The loop ends without asking the windows to
    // close: quit() would, and a window that hides instead of closing, or asks before closing its
    // sessions, would keep the application running.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return QVariant();
  }
  if (method == "canRecordAudio") return QVariant(services_.can_record_audio() ? 1 : -1);
  if (method == "requestRecordAudio") return QVariant(services_.can_record_audio());
  if (method == "bumpMouse") {
    if (!QGuiApplication::primaryScreen()) return QVariant(false);
    QCursor::setPos(QCursor::pos() + bumpOf(arguments));
    return QVariant(true);
  }
  if (method == "enableNativeRelativeMouseMode") return QVariant(enableRelativeMouse());
  if (method == "disableNativeRelativeMouseMode") {
    services_.relative_mouse.disableNativeRelativeMouseMode();
    return QVariant(true);
  }
  if (method == "getMacOSWorkAreaSize") {
    if (QThread::currentThread() != qApp->thread() || !window_) return QVariant();
    const std::optional<QSizeF> size = services_.work_areas.find(window_->window());
    if (!size) return QVariant();
    return QVariant(QVariantList{size->width(), size->height()});
  }
  return notImplemented(method);
}

bool RunnerHostChannel::enableRelativeMouse() {
  Display* display = x11Display();
  if (!display || !window_) return false;
  const MouseWindow target{display, window_->window()->winId()};
  std::weak_ptr<RunnerHostChannel*> channel = self_;
  return services_.relative_mouse.enableNativeRelativeMouseMode(target, [channel](int dx, int dy) {
    if (auto alive = channel.lock()) (*alive)->deliver("onMouseDelta", QVariantMap{{"dx", dx}, {"dy", dy}});
  });
}

ui::HostChannelFactory RunnerHostChannel::factory(HostServices& services) {
  return [&services](int64_t, QWidget* window) -> std::unique_ptr<ui::HostChannel> {
    return std::make_unique<RunnerHostChannel>(services, window);
  };
}

}  // namespace vantor::runner
