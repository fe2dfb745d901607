#include "ui/utils/platform_channel/stand_in_host_channel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVariantList>
#include <QVariantMap>

namespace vantor::ui {
namespace {

// Missing members count as 0.
QPoint bumpOf(const QVariant& arguments) {
  if (arguments.typeId() == QMetaType::QVariantList) {
    QVariantList pair = arguments.toList();
    if (pair.size() == 2) return {pair[0].toInt(), pair[1].toInt()};
    return {};
  }
  QVariantMap map = arguments.toMap();
  return {map.value("dx").toInt(), map.value("dy").toInt()};
}

}  // namespace

bridge::BridgeResult<QVariant> StandInHostChannel::invokeMethod(const QString& method, const QVariant& arguments) {
  if (method == "setWindowTheme") return QVariant();
  if (method == "terminate") {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return QVariant();
  }
  if (method == "bumpMouse") {
    if (QGuiApplication::screens().isEmpty()) return QVariant(false);
    QCursor::setPos(QCursor::pos() + bumpOf(arguments));
    return QVariant(true);
  }
  if (method == "enableNativeRelativeMouseMode") return QVariant(false);
  if (method == "disableNativeRelativeMouseMode") return QVariant(true);
  if (method == "getMacOSWorkAreaSize") return QVariant();
  return notImplemented(method);
}

HostChannelFactory StandInHostChannel::factory() {
  return [](int64_t, QWidget*) -> std::unique_ptr<HostChannel> { return std::make_unique<StandInHostChannel>(); };
}

}  // namespace vantor::ui
