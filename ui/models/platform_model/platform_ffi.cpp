#include "ui/models/platform_model/platform_ffi.h"

#include <QDebug>
#include <QStandardPaths>
#include <QSysInfo>

#include "ui/models/event_json.h"
#include "vantor/version.h"

namespace vantor::ui {

DeviceInfo DeviceInfo::fromSystem() {
  return {QSysInfo::machineHostName(), QString::fromUtf8(QSysInfo::machineUniqueId()),
          QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)};
}

PlatformFfi::PlatformFfi(WindowContext& context, DeviceInfo device)
    : context_(&context), device_(std::move(device)) {}

PlatformFfi::~PlatformFfi() {
  // Loans still out give their frames back while the bridge is there.
  std::set<FrameLoan*> loans = loans_;
  for (FrameLoan* loan : loans) loan->release();
}

QCoro::Task<> PlatformFfi::init() {
  qInfo().noquote() << "initializing FFI" << appTypeName(context_->kind());
  QPointer<WindowContext> guard = context_;
  QCoro::Task<bool> steps = startUp();
  const bool started = co_await steps;
  if (windowGone(guard)) co_return;
  if (!started) qInfo() << "the window starts without a complete core set-up";
  version_ = QString::fromUtf8(vantor::kVersion);
}

QCoro::Task<bool> PlatformFfi::startUp() {
  QPointer<WindowContext> guard = context_;
  auto fail = [](const QString& why) {
    qWarning().noquote() << "initialize failed: " + why;
    return false;
  };
  void* frames = context_->lookup()("session_get_rgba");
  if (!frames) co_return fail("the core does not export session_get_rgba");
  frameLookup_ = reinterpret_cast<decltype(frameLookup_)>(frames);
  if (device_.documentsDir.isEmpty()) qWarning() << "Failed to get documents directory: none known";

  bridge::BridgeResult<bridge::Bridge*> created = context_->createBridge();
  if (!created) co_return fail(created.error().message);
  bridge::Bridge& bridge = *created.value();
  if (isMain()) {
    // Not awaited: the "_url" listener runs for the life of the process.
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> urlServer = bridge.mainStartIpcUrlServer();
  }
  openGlobalEventStream();
  qInfo().noquote() << "_appType:" + appTypeName(context_->kind()) + ",info1-id:" + device_.guid +
                           ",info2-name:" + device_.computerName + ",dir:" + device_.documentsDir;

  if (context_->kind() == AppType::kCm) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> cmInit = bridge.cmInit();
    bridge::BridgeResult<bridge::Unit> cmDone = co_await cmInit;
    if (windowGone(guard)) co_return false;
    if (!cmDone) co_return fail(cmDone.error().message);
  }
  // In this order, each after the previous answered.
  for (int step = 0; step < 4; ++step) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> call = identityStep(bridge, step);
    bridge::BridgeResult<bridge::Unit> done = co_await call;
    if (windowGone(guard)) co_return false;
    if (!done) co_return fail(done.error().message);
  }
  co_return true;
}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> PlatformFfi::identityStep(bridge::Bridge& bridge, int step) {
  switch (step) {
    case 0: return bridge.mainDeviceId(device_.guid);
    case 1: return bridge.mainDeviceName(device_.computerName);
    case 2: return bridge.mainSetHomeDir(QString());  // no home directory on this platform
    default: return bridge.mainInit(device_.documentsDir, QString());
  }
}

void PlatformFfi::openGlobalEventStream() {
  QString appType = appTypeName(context_->kind());
  if (context_->kind() == AppType::kRemote) appType += "," + QString::number(context_->id());
  globalEvents_.emplace(context_->bridge()->startGlobalEventStream(appType));
  globalEvents_->listen([this](bridge::BridgeStream<bridge::decoders::String>::Event event) {
    if (const QString* json = std::get_if<QString>(&event)) {
      // Each event in a task of its own: a waiting handler does not hold back the next event.
      QCoro::Task<> handling = handleGlobalEvent(*json);
    } else if (const bridge::BridgeError* error = std::get_if<bridge::BridgeError>(&event)) {
      qWarning().noquote() << "global event stream ended: " + error->message;
    }
  });
}

QCoro::Task<> PlatformFfi::handleGlobalEvent(QString json) {
  QPointer<WindowContext> guard = context_;
  DecodedEvent decoded = decodeEventJson(json);
  if (!decoded.error.isEmpty()) {
    qWarning().noquote() << "json.decode fail(): not a JSON object: " + json.left(80);
    co_return;
  }
  QVariantMap event = std::move(decoded.event);
  QCoro::Task<bool> handling = tryHandle(event);
  const bool handled = co_await handling;
  if (windowGone(guard) || handled || !fallback_) co_return;
  Callback fallback = fallback_;
  QCoro::Task<> fallbackRun = fallback(event);
  co_await fallbackRun;
}

bool PlatformFfi::registerEventHandler(const QString& name, const QString& owner, Callback callback,
                                       bool replace) {
  qInfo().noquote() << "registerEventHandler " + name + " " + owner;
  auto entry = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& e) { return e.first == name; });
  if (entry == handlers_.end()) {
    handlers_.push_back({name, {{owner, std::move(callback)}}});
    return true;
  }
  auto& byOwner = entry->second;
  auto held = std::find_if(byOwner.begin(), byOwner.end(), [&](const auto& e) { return e.first == owner; });
  if (held == byOwner.end()) {
    byOwner.push_back({owner, std::move(callback)});
    return true;
  }
  if (!replace) return false;
  held->second = std::move(callback);
  return true;
}

void PlatformFfi::unregisterEventHandler(const QString& name, const QString& owner) {
  qInfo().noquote() << "unregisterEventHandler " + name + " " + owner;
  for (auto& entry : handlers_) {
    if (entry.first != name) continue;
    std::erase_if(entry.second, [&](const auto& e) { return e.first == owner; });
  }
}

QCoro::Task<bool> PlatformFfi::tryHandle(QVariantMap event) {
  const QString name = event.value("name").toString();
  if (!event.contains("name")) co_return false;
  auto entry = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& e) { return e.first == name; });
  if (entry == handlers_.end() || entry->second.empty()) co_return false;
  // A copy: handlers that register or unregister meanwhile count from the next event.
  const std::vector<std::pair<QString, Callback>> callbacks = entry->second;
  QPointer<WindowContext> guard = context_;
  for (const auto& handler : callbacks) {
    QCoro::Task<> run = handler.second(event);
    co_await run;
    if (windowGone(guard)) co_return true;
  }
  co_return true;
}

bridge::BridgeResult<QString> PlatformFfi::translate(const QString& key, const QString& locale) {
  bridge::Bridge* bridge = liveBridge();
  if (!bridge) return bridge::BridgeError{bridge::kClosedError, "no bridge", {}};
  return bridge->translate(key, locale);
}

uint64_t PlatformFfi::getRgbaSize(const QUuid& session, uint64_t display) {
  bridge::Bridge* bridge = liveBridge();
  if (!bridge) return 0;
  bridge::BridgeResult<uint64_t> size = bridge->sessionGetRgbaSize(session, display);
  return size ? size.value() : 0;
}

std::optional<QImage> PlatformFfi::getRgba(const QUuid& session, uint64_t display, QSize size, uint64_t bytes) {
  if (!frameLookup_ || size.isEmpty()) return std::nullopt;
  const QByteArray text = session.toString(QUuid::WithoutBraces).toUtf8();
  const uint8_t* rows = frameLookup_(text.constData(), static_cast<uintptr_t>(display));
  const uint64_t rowBytes = bytes / static_cast<uint64_t>(size.height());
  if (!rows || rowBytes < static_cast<uint64_t>(size.width()) * 4) return std::nullopt;
  // B,G,R,A bytes are Format_RGB32 on this little-endian machine; the image reads the core's rows.
  return QImage(rows, size.width(), size.height(), static_cast<qsizetype>(rowBytes), QImage::Format_RGB32);
}

void PlatformFfi::nextRgba(const QUuid& session, uint64_t display) {
  bridge::Bridge* bridge = liveBridge();
  if (!bridge) return;
  bridge::BridgeResult<bridge::Unit> released = bridge->sessionNextRgba(session, display);
  if (!released) qWarning().noquote() << "nextRgba failed: " + released.error().message;
}

bridge::BridgeResult<bridge::Unit> PlatformFfi::registerPixelbufferTexture(const QUuid& session, uint64_t display,
                                                                         uint64_t handle) {
  bridge::Bridge* bridge = liveBridge();
  if (!bridge) return bridge::BridgeError{bridge::kClosedError, "no bridge", {}};
  return bridge->sessionRegisterPixelbufferTexture(session, display, handle);
}

bridge::BridgeResult<bridge::Unit> PlatformFfi::registerGpuTexture(const QUuid& session, uint64_t display,
                                                                 uint64_t handle) {
  bridge::Bridge* bridge = liveBridge();
  if (!bridge) return bridge::BridgeError{bridge::kClosedError, "no bridge", {}};
  return bridge->sessionRegisterGpuTexture(session, display, handle);
}

QCoro::Task<bool> PlatformFfi::invokeMethod(QString, QVariant) { co_return false; }

FrameLoan::FrameLoan(PlatformFfi& ffi, QUuid session, uint64_t display, QSize size)
    : ffi_(&ffi), session_(session), display_(display) {
  ffi.loans_.insert(this);
  const uint64_t bytes = ffi.getRgbaSize(session, display);
  if (bytes > 0) image_ = ffi.getRgba(session, display, size, bytes);
}

void FrameLoan::release() {
  if (!ffi_) return;
  PlatformFfi* ffi = std::exchange(ffi_, nullptr);
  image_.reset();
  ffi->loans_.erase(this);
  ffi->nextRgba(session_, display_);
}

}  // namespace vantor::ui
