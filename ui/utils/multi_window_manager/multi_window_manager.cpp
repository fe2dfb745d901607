#include "ui/utils/multi_window_manager/multi_window_manager.h"

#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <qcoro/qcorosignal.h>
#include <QtDebug>

#include <nlohmann/json.hpp>

#include <utility>

namespace vantor::ui {
namespace {

// The records keep their keys in the order the receiving windows document.
using Record = nlohmann::ordered_json;

Record text(const QString& value) { return value.toStdString(); }

template <class T>
Record orNull(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, QString>) {
    return text(*value);
  } else {
    return *value;
  }
}

QString dump(const Record& record) { return QString::fromStdString(record.dump()); }

bridge::BridgeError failure(const QString& message) { return bridge::BridgeError{kMultiWindowError, message, {}}; }

MultiWindowResult noValue() { return MultiWindowCallResult{}; }

}  // namespace

QString windowTypeText(WindowType kind) {
  switch (kind) {
    case WindowType::kMain: return "WindowType.Main";
    case WindowType::kRemoteDesktop: return "WindowType.RemoteDesktop";
    case WindowType::kFileTransfer: return "WindowType.FileTransfer";
    case WindowType::kViewCamera: return "WindowType.ViewCamera";
    case WindowType::kPortForward: return "WindowType.PortForward";
    case WindowType::kTerminal: return "WindowType.Terminal";
    case WindowType::kUnknown: break;
  }
  return "WindowType.Unknown";
}

WindowType windowTypeFromIndex(int64_t index) {
  if (index < 0 || index > 5) return WindowType::kUnknown;
  return static_cast<WindowType>(index);
}

QString sessionRecord(WindowType kind, const SessionRequest& request) {
  Record record;
  record["type"] = static_cast<int>(kind);
  record["id"] = text(request.peerId);
  record["password"] = orNull(request.password);
  record["forceRelay"] = orNull(request.forceRelay);
  if (request.switchUuid) record["switch_uuid"] = text(*request.switchUuid);
  if (request.isRDP) record["isRDP"] = *request.isRDP;
  if (request.isSharedPassword) record["isSharedPassword"] = *request.isSharedPassword;
  if (request.connToken) record["connToken"] = text(*request.connToken);
  if (!request.loginMethod.isEmpty()) record["loginMethod"] = text(request.loginMethod);
  return dump(record);
}

QString terminalRecord(const SessionRequest& request) {
  Record record;
  record["type"] = static_cast<int>(WindowType::kTerminal);
  record["id"] = text(request.peerId);
  record["password"] = orNull(request.password);
  record["forceRelay"] = orNull(request.forceRelay);
  record["isSharedPassword"] = orNull(request.isSharedPassword);
  record["connToken"] = orNull(request.connToken);
  if (!request.loginMethod.isEmpty()) record["loginMethod"] = text(request.loginMethod);
  return dump(record);
}

QString monitorRecord(int64_t kindNumber, const QString& peerId, int64_t tabWindowId, int64_t display,
                      int64_t displayCount, const std::optional<QRectF>& screenRect) {
  Record displays = Record::array();
  if (display == -1) {
    for (int64_t i = 0; i < displayCount; ++i) displays.push_back(i);
  } else {
    displays.push_back(display);
  }
  Record record;
  record["type"] = kindNumber;
  record["id"] = text(peerId);
  record["tab_window_id"] = tabWindowId;
  record["display"] = display;
  record["displays"] = displays;
  if (screenRect) {
    record["screen_rect"] = {{"l", screenRect->left()},
                             {"t", screenRect->top()},
                             {"r", screenRect->right()},
                             {"b", screenRect->bottom()}};
  }
  return dump(record);
}

QString moveRecord(WindowType kind, const QString& peerId, int64_t tabWindowId, const QString& sessionId) {
  Record record;
  record["type"] = static_cast<int>(kind);
  record["id"] = text(peerId);
  record["tab_window_id"] = tabWindowId;
  record["session_id"] = text(sessionId);
  return dump(record);
}

SessionRequest sessionRequestOf(const ConnectionRequest& request) {
  SessionRequest session{.peerId = request.id,
                         .forceRelay = request.forceRelay,
                         .loginMethod = request.loginMethod,
                         .password = request.password,
                         .isSharedPassword = request.isSharedPassword,
                         .connToken = request.connToken};
  if (!request.switchUuid.isEmpty()) session.switchUuid = request.switchUuid;
  return session;
}

MultiWindowManager::MultiWindowManager(MultiWindowContext& window, MultiWindowManagerHooks hooks)
    : window_(window), hooks_(std::move(hooks)) {}

std::vector<int64_t>* MultiWindowManager::idsOf(WindowType kind) {
  if (kind == WindowType::kMain || kind == WindowType::kUnknown) return nullptr;
  return &ids_[kind];
}

std::vector<int64_t> MultiWindowManager::findWindowsByType(WindowType kind) const {
  if (kind == WindowType::kMain) return {0};
  auto it = ids_.find(kind);
  if (it == ids_.end()) return {};
  return it->second;
}

void MultiWindowManager::clearWindowType(WindowType kind) {
  if (std::vector<int64_t>* ids = idsOf(kind)) ids->clear();
}

QCoro::Task<MultiWindowResult> MultiWindowManager::call(WindowType kind, QString method, QVariant argument) {
  const std::vector<int64_t> ids = findWindowsByType(kind);
  if (ids.empty()) co_return noValue();
  int64_t target = ids.front();
  for (int64_t id : ids) {
    if (active_.count(id) != 0) {
      target = id;
      break;
    }
  }
  const CallResult reply = co_await window_.channel().invokeMethod(target, method, argument);
  if (!reply.ok()) co_return failure(reply.error);
  co_return MultiWindowCallResult{reply.value};
}

QCoro::Task<bridge::BridgeResult<bool>> MultiWindowManager::askShown(int64_t id, QString method, QVariant argument) {
  const CallResult reply = co_await window_.channel().invokeMethod(id, method, argument);
  if (!reply.ok()) co_return failure(reply.error);
  if (reply.value.typeId() != QMetaType::Bool) {
    co_return failure(method + " of window " + QString::number(id) + " answered no boolean");
  }
  co_return reply.value.toBool();
}

QCoro::Task<MultiWindowResult> MultiWindowManager::newRemoteDesktop(SessionRequest request) {
  return newSession(WindowType::kRemoteDesktop, "new_remote_desktop", std::move(request));
}

QCoro::Task<MultiWindowResult> MultiWindowManager::newFileTransfer(SessionRequest request) {
  return newSession(WindowType::kFileTransfer, "new_file_transfer", std::move(request));
}

QCoro::Task<MultiWindowResult> MultiWindowManager::newViewCamera(SessionRequest request) {
  return newSession(WindowType::kViewCamera, "new_view_camera", std::move(request));
}

QCoro::Task<MultiWindowResult> MultiWindowManager::newPortForward(SessionRequest request) {
  request.isRDP = request.isRDP.value_or(false);
  return newSession(WindowType::kPortForward, "new_port_forward", std::move(request));
}

QCoro::Task<> MultiWindowManager::open(QCoro::Task<MultiWindowResult> opening, QString what) {
  const MultiWindowResult opened = co_await opening;
  if (!opened) qWarning().noquote() << "opening " + what + " failed: " + opened.error().message;
}

QCoro::Task<> MultiWindowManager::newRemoteDesktop(ConnectionRequest request) {
  return open(newRemoteDesktop(sessionRequestOf(request)), "a remote desktop");
}

QCoro::Task<> MultiWindowManager::newFileTransfer(ConnectionRequest request) {
  return open(newFileTransfer(sessionRequestOf(request)), "a file transfer");
}

QCoro::Task<> MultiWindowManager::newViewCamera(ConnectionRequest request) {
  return open(newViewCamera(sessionRequestOf(request)), "a camera view");
}

QCoro::Task<> MultiWindowManager::newPortForward(ConnectionRequest request) {
  SessionRequest session = sessionRequestOf(request);
  session.isRDP = request.isRDP;
  return open(newPortForward(std::move(session)), "a port forward");
}

QCoro::Task<> MultiWindowManager::newTerminal(ConnectionRequest request) {
  return open(newTerminal(sessionRequestOf(request)), "a terminal");
}

QCoro::Task<MultiWindowResult> MultiWindowManager::inTurn(
    WindowType kind, QString peerId, std::function<QCoro::Task<MultiWindowResult>()> placing) {
  const std::pair<WindowType, QString> key{kind, peerId};
  for (;;) {
    auto earlier = pending_.find(key);
    if (earlier == pending_.end()) break;
    const std::shared_ptr<PendingPlacement> first = earlier->second;
    co_await qCoro(first.get(), &PendingPlacement::placed);
  }
  const auto mine = std::make_shared<PendingPlacement>();
  pending_[key] = mine;
  QCoro::Task<MultiWindowResult> placement = placing();
  MultiWindowResult result = co_await placement;
  pending_.erase(key);
  emit mine->placed();
  co_return result;
}

QCoro::Task<MultiWindowResult> MultiWindowManager::newSession(WindowType kind, QString method,
                                                              SessionRequest request) {
  const QString peerId = request.peerId;
  return inTurn(kind, peerId, [this, kind, method, request = std::move(request)] {
    return placeNewSession(kind, method, request);
  });
}

QCoro::Task<MultiWindowResult> MultiWindowManager::placeNewSession(WindowType kind, QString method,
                                                                   SessionRequest request) {
  const QString record = sessionRecord(kind, request);
  const bool openInTabs =
      kind != WindowType::kRemoteDesktop || (hooks_.openNewConnectionsInTabs && hooks_.openNewConnectionsInTabs());
  const std::vector<int64_t> ids = findWindowsByType(kind);
  // With one window and tabs on, that window selects its own tab of the peer.
  if (ids.size() > 1 || !openInTabs) {
    for (int64_t id : ids) {
      const bridge::BridgeResult<bool> shown = co_await askShown(id, "active_session", request.peerId);
      if (!shown) co_return shown.error();
      if (shown.value()) co_return noValue();
    }
  }
  co_return co_await placeSession(openInTabs, kind, method, request.peerId, kind, record, std::nullopt);
}

QCoro::Task<MultiWindowResult> MultiWindowManager::placeSession(bool openInTabs, WindowType kind, QString method,
                                                                QString peerId, WindowType listKind, QString record,
                                                                std::optional<QRectF> screenRect) {
  const std::vector<int64_t> ids = findWindowsByType(listKind);
  if (openInTabs && !ids.empty()) co_return co_await call(kind, method, record);
  if (!openInTabs && !inactive_.empty()) {
    for (int64_t id : ids) {
      if (inactive_.count(id) == 0) continue;
      if (!screenRect && hooks_.restoreWindowPosition) co_await hooks_.restoreWindowPosition(kind, id, peerId);
      const CallResult reply = co_await window_.channel().invokeMethod(id, method, record);
      if (!reply.ok()) co_return failure(reply.error);
      // A remote desktop window shows itself.
      if (method != "new_remote_desktop") WindowController::fromWindowId(window_.host(), id).show();
      registerActiveWindow(id);
      co_return noValue();
    }
  }
  const bridge::BridgeResult<int64_t> created =
      co_await newSessionWindow(kind, peerId, record, listKind, screenRect.has_value());
  if (!created) co_return created.error();
  co_return noValue();
}

QCoro::Task<bridge::BridgeResult<int64_t>> MultiWindowManager::newSessionWindow(WindowType kind, QString peerId,
                                                                                QString record, WindowType listKind,
                                                                                bool withScreenRect) {
  const std::optional<int64_t> created = window_.channel().createWindow(record);
  if (!created) co_return failure("no window was created for " + windowTypeText(kind));
  const int64_t id = *created;
  WindowController controller = WindowController::fromWindowId(window_.host(), id);
  // A window given a screen rectangle places itself there.
  if (!withScreenRect) {
    controller.setFrame(QRectF(0, 0, 1280 + 20 * id, 720 + 20 * id));
    controller.center();
  }
  controller.setTitle(hooks_.windowName ? hooks_.windowName(kind, peerId) : peerId);
  MultiWindowHost* host = &window_.host();
  QMetaObject::invokeMethod(
      &window_, [host, id] { WindowController::fromWindowId(*host, id).show(); }, Qt::QueuedConnection);
  registerActiveWindow(id);
  if (std::vector<int64_t>* ids = idsOf(listKind)) ids->push_back(id);
  co_return id;
}

QCoro::Task<MultiWindowResult> MultiWindowManager::newTerminal(SessionRequest request) {
  const QString peerId = request.peerId;
  return inTurn(WindowType::kTerminal, peerId,
                [this, request = std::move(request)] { return placeNewTerminal(request); });
}

QCoro::Task<MultiWindowResult> MultiWindowManager::placeNewTerminal(SessionRequest request) {
  const std::vector<int64_t> ids = findWindowsByType(WindowType::kTerminal);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const bridge::BridgeResult<bool> shown = co_await askShown(*it, "active_session", request.peerId);
    if (!shown) co_return shown.error();
    if (shown.value()) co_return noValue();
  }
  const bridge::BridgeResult<int64_t> created = co_await newSessionWindow(
      WindowType::kTerminal, request.peerId, terminalRecord(request), WindowType::kTerminal, false);
  if (!created) co_return created.error();
  co_return noValue();
}

QCoro::Task<MultiWindowResult> MultiWindowManager::openMonitorSession(int64_t askingWindowId, QString peerId,
                                                                      int64_t display, int64_t displayCount,
                                                                      std::optional<QRectF> screenRect,
                                                                      int64_t kindNumber) {
  const bool camera = kindNumber == static_cast<int64_t>(WindowType::kViewCamera);
  const WindowType listKind = camera ? WindowType::kViewCamera : WindowType::kRemoteDesktop;
  const std::vector<int64_t> ids = findWindowsByType(listKind);
  if (ids.size() > 1) {
    const QString shownArgument =
        dump(Record{{"id", text(peerId)}, {"display", display}});
    for (int64_t id : ids) {
      const bridge::BridgeResult<bool> shown = co_await askShown(id, "active_display_session", shownArgument);
      if (!shown) co_return shown.error();
      if (shown.value()) co_return noValue();
    }
  }
  const QString record = monitorRecord(kindNumber, peerId, askingWindowId, display, displayCount, screenRect);
  const QString method = camera ? "new_view_camera" : "new_remote_desktop";
  co_return co_await placeSession(false, windowTypeFromIndex(kindNumber), method, peerId, listKind, record,
                                  screenRect);
}

QCoro::Task<MultiWindowResult> MultiWindowManager::moveTabToNewWindow(int64_t sourceWindowId, QString peerId,
                                                                      QString sessionId, WindowType kind) {
  if (kind != WindowType::kRemoteDesktop && kind != WindowType::kViewCamera) co_return noValue();
  const QString method = kind == WindowType::kViewCamera ? "new_view_camera" : "new_remote_desktop";
  const QString record = moveRecord(kind, peerId, sourceWindowId, sessionId);
  co_return co_await placeSession(false, kind, method, peerId, kind, record, std::nullopt);
}

QCoro::Task<> MultiWindowManager::registerActiveWindow(int64_t windowId) {
  active_.insert(windowId);
  inactive_.erase(windowId);
  co_await notify();
}

QCoro::Task<> MultiWindowManager::unregisterActiveWindow(int64_t windowId) {
  active_.erase(windowId);
  if (windowId != 0) inactive_.insert(windowId);
  co_await notify();
}

bool MultiWindowManager::registerActiveWindowListener(ActiveWindowListener listener) {
  if (notifying_ != 0) {
    qWarning() << "an active-window listener cannot be added while the listeners run";
    return false;
  }
  listeners_.push_back(std::move(listener));
  return true;
}

QCoro::Task<> MultiWindowManager::notify() {
  // Notifications may overlap; the list stays as it is until the last one ends.
  ++notifying_;
  for (const ActiveWindowListener& listener : listeners_) co_await listener();
  --notifying_;
}

QCoro::Task<bridge::BridgeResult<QStringList>> MultiWindowManager::getOtherRemoteWindowCoords(
    int64_t askingWindowId) {
  QStringList coords;
  const std::vector<int64_t> ids = findWindowsByType(WindowType::kRemoteDesktop);
  for (int64_t id : ids) {
    if (id == askingWindowId || active_.count(id) == 0) continue;
    const CallResult reply = co_await window_.channel().invokeMethod(id, "remote_window_coords", QString());
    if (!reply.ok()) co_return failure(reply.error);
    if (reply.value.typeId() == QMetaType::QString) coords.push_back(reply.value.toString());
  }
  co_return coords;
}

std::optional<QRectF> MultiWindowManager::currentFrame() const {
  const WindowController controller = WindowController::fromWindowId(window_.host(), window_.id());
  if (controller.isHidden()) return std::nullopt;
  const QRectF frame = controller.getFrame();
  if (frame.isEmpty()) return std::nullopt;
  return frame;
}

QCoro::Task<bridge::BridgeResult<std::vector<RemoteWindowCoords>>>
MultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
  const CallResult reply =
      co_await window_.channel().invokeMethod(0, "remote_window_coords", QString::number(window_.id()));
  if (!reply.ok()) co_return failure(reply.error);
  const QJsonDocument list = QJsonDocument::fromJson(reply.value.toString().toUtf8());
  if (!list.isArray()) co_return failure("the main window's remote window coordinates are no list");
  std::vector<RemoteWindowCoords> coords;
  for (const QJsonValue& item : list.array()) {
    const QJsonDocument object = QJsonDocument::fromJson(item.toString().toUtf8());
    if (!item.isString() || !object.isObject()) co_return failure("remote window coordinates are no object");
    bridge::BridgeResult<RemoteWindowCoords> one = RemoteWindowCoords::fromJson(object.object());
    if (!one) co_return one.error();
    coords.push_back(std::move(one).value());
  }
  co_return coords;
}

QCoro::Task<> MultiWindowManager::closeAllSubWindows() {
  std::vector<QCoro::Task<>> closing;
  for (int kind = static_cast<int>(WindowType::kMain); kind <= static_cast<int>(WindowType::kUnknown); ++kind) {
    closing.push_back(closeWindows(static_cast<WindowType>(kind)));
  }
  for (QCoro::Task<>& task : closing) co_await task;
}

QCoro::Task<> MultiWindowManager::closeWindows(WindowType kind) {
  const std::vector<int64_t> ids = findWindowsByType(kind);
  if (kind == WindowType::kMain || ids.empty()) co_return;
  for (int64_t id : ids) {
    // Terminal windows share one saved frame: the last one's.
    if (kind != WindowType::kTerminal || id == ids.back()) {
      qInfo().noquote() << "closing multi window, type: " + windowTypeText(kind) + " id: " + QString::number(id);
      if (hooks_.saveWindowPosition) {
        const QString error = co_await hooks_.saveWindowPosition(kind, id);
        if (!error.isEmpty()) {
          qWarning().noquote() << "Failed to save window position of " + QString::number(id) + ", " + error;
        }
      }
    }
    WindowController controller = WindowController::fromWindowId(window_.host(), id);
    controller.setPreventClose(false);
    controller.close();
    active_.erase(id);
  }
  clearWindowType(kind);
}

}  // namespace vantor::ui
