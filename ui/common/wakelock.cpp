#include "ui/common/wakelock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDebug>

#include "src/platform/linux/screensaver.h"

namespace vantor::ui {

namespace {

constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";

QDBusMessage screenSaverCall(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

}  // namespace

ScreenSaverKeepAwake::ScreenSaverKeepAwake(QString application) : application_(std::move(application)) {}

ScreenSaverKeepAwake::~ScreenSaverKeepAwake() { keepAwake(false); }

void ScreenSaverKeepAwake::keepAwake(bool on) {
  if (!on) {
    if (cookie_) {
      QDBusMessage call = screenSaverCall("UnInhibit");
      call << *cookie_;
      QDBusConnection::sessionBus().call(call);
      cookie_.reset();
    }
    suspension_.reset();
    return;
  }
  if (cookie_ || suspension_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService)) {
    QDBusMessage call = screenSaverCall("Inhibit");
    call << application_ << QStringLiteral("Outgoing remote session");
    QDBusReply<uint32_t> reply = bus.call(call);
    if (reply.isValid()) {
      cookie_ = reply.value();
      return;
    }
    qWarning().noquote() << "ScreenSaver inhibit failed: " + reply.error().message();
  }
  suspension_ = platform::ScreenSaverSuspension::take();
  if (!suspension_) qWarning() << "no way to keep the display awake";
}

void DisplayKeepAwake::acquire() {
  if (holders_++ == 0) backend_.keepAwake(true);
}

void DisplayKeepAwake::release() {
  if (holders_ == 0) return;
  if (--holders_ == 0) backend_.keepAwake(false);
}

WakelockManager::~WakelockManager() {
  if (on_) display_.release();
}

void WakelockManager::enable(const QString& key) {
  if (enabledByOption_ && !enabledByOption_()) return;
  enabledKeys_.insert(key);
  if (!on_) {
    on_ = true;
    display_.acquire();
  }
}

void WakelockManager::disable(const QString& key) {
  enabledKeys_.remove(key);
  if (enabledKeys_.isEmpty() && on_) {
    on_ = false;
    display_.release();
  }
}

}  // namespace vantor::ui
