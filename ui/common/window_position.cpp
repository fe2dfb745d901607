#include "ui/common/window_position.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include "ui_multi_window/desktop_multi_window.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {

namespace {

constexpr double kLargestSide = 6480;
constexpr double kLeastOverlap = 10;
constexpr double kAssumedScreenSide = 3840;
constexpr int kSubWindowStateDelayMs = 300;
constexpr char kDisableRestore[] = "DISABLE_VANTOR_RESTORE_WINDOW_POSITION";

bool keepsPeerRecords(WindowType kind) { return kind == WindowType::kRemoteDesktop || kind == WindowType::kViewCamera; }

QString number(const std::optional<double>& value) {
  if (!value) return "null";
  QString text = QString::number(*value, 'g', 17);
  if (!text.contains('.') && !text.contains('e') && !text.contains("inf") && !text.contains("nan")) text += ".0";
  return text;
}

QString flag(const std::optional<bool>& value) { return value ? (*value ? "true" : "false") : "null"; }

QString withId(std::optional<int64_t> id) { return id ? QString::number(*id) : QStringLiteral("null"); }

}  // namespace

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  auto fail = [&](const QString& why) -> std::optional<LastWindowPosition> {
    qWarning().noquote() << "Failed to load LastWindowPosition \"" + text + "\" " + why;
    return std::nullopt;
  };
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return fail(error.errorString());
  if (!document.isObject()) return fail("not a JSON object");
  const QJsonObject object = document.object();
  LastWindowPosition record;
  bool typed = true;
  auto real = [&](const char* key, std::optional<double>& out) {
    const QJsonValue value = object.value(key);
    if (value.isDouble()) out = value.toDouble();
    else if (!value.isNull() && !value.isUndefined()) typed = false;
  };
  auto boolean = [&](const char* key, std::optional<bool>& out) {
    const QJsonValue value = object.value(key);
    if (value.isBool()) out = value.toBool();
    else if (!value.isNull() && !value.isUndefined()) typed = false;
  };
  real("width", record.width);
  real("height", record.height);
  real("offsetWidth", record.offsetWidth);
  real("offsetHeight", record.offsetHeight);
  boolean("isMaximized", record.isMaximized);
  boolean("isFullscreen", record.isFullscreen);
  if (!typed) return fail("a value of the wrong type");
  return record;
}

QString LastWindowPosition::toString() const {
  return "{\"width\":" + number(width) + ",\"height\":" + number(height) + ",\"offsetWidth\":" +
         number(offsetWidth) + ",\"offsetHeight\":" + number(offsetHeight) + ",\"isMaximized\":" +
         flag(isMaximized) + ",\"isFullscreen\":" + flag(isFullscreen) + "}";
}

QString windowKindName(WindowType kind) {
  switch (kind) {
    case WindowType::kMain: return "Main";
    case WindowType::kRemoteDesktop: return "RemoteDesktop";
    case WindowType::kFileTransfer: return "FileTransfer";
    case WindowType::kViewCamera: return "ViewCamera";
    case WindowType::kPortForward: return "PortForward";
    case WindowType::kTerminal: return "Terminal";
    case WindowType::kUnknown: break;
  }
  return "Unknown";
}

std::optional<WindowType> windowKindFromName(const QString& name) {
  for (int number = static_cast<int>(WindowType::kMain); number <= static_cast<int>(WindowType::kUnknown); ++number) {
    const auto kind = static_cast<WindowType>(number);
    if (windowKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

QString windowFramePrefix(bridge::Bridge& bridge) {
  bridge::BridgeResult<bool> incoming = bridge.isIncomingOnly();
  if (incoming && incoming.value()) return "wm_incoming_";
  bridge::BridgeResult<bool> outgoing = bridge.isOutgoingOnly();
  if (outgoing && outgoing.value()) return "wm_outgoing_";
  return "wm_";
}

RestorePlan planRestore(LastWindowPosition record, bool fromPeer, WindowType kind, std::optional<int64_t> windowId,
                        std::optional<int> display, const QList<QRectF>& screens) {
  if (keepsPeerRecords(kind) && !fromPeer && windowId) {
    auto shift = [&](double by) {
      if (record.offsetWidth) *record.offsetWidth += by;
      if (record.offsetHeight) *record.offsetHeight += by;
    };
    shift(*windowId * kNewWindowOffset);
    if (display) shift(*display * kNewWindowOffset);
  }
  auto side = [](const std::optional<double>& value, double fallback) {
    return !value || *value < 1 || *value > kLargestSide ? fallback : *value;
  };
  RestorePlan plan;
  plan.size = QSizeF(side(record.width, kDefaultWindowSize.width()), side(record.height, kDefaultWindowSize.height()));
  plan.maximized = record.isMaximized.value_or(false);
  plan.fullscreen = record.isFullscreen.value_or(false);
  if (!record.offsetWidth || !record.offsetHeight) return plan;
  const QRectF window(*record.offsetWidth, *record.offsetHeight, plan.size.width(), plan.size.height());
  bool onScreen = false;
  if (screens.isEmpty()) {
    onScreen = !(window.left() + kLeastOverlap > kAssumedScreenSide || window.top() + kLeastOverlap > kAssumedScreenSide ||
                 window.left() + window.width() - kLeastOverlap < 0 || window.top() < 0);
  } else {
    for (const QRectF& screen : screens) {
      const QRectF overlap = screen.intersected(window);
      if (overlap.width() >= kLeastOverlap && overlap.height() >= kLeastOverlap) {
        onScreen = true;
        break;
      }
    }
  }
  if (onScreen) plan.position = window.topLeft();
  return plan;
}

WindowPositions::WindowPositions(bridge::Bridge& bridge, MultiWindowHost& host, DesktopMultiWindow& channel,
                                 int64_t ownWindowId, UiClock& clock, Hooks hooks)
    : bridge_(bridge), host_(host), channel_(channel), ownWindowId_(ownWindowId), clock_(clock),
      debounce_(clock, Millis(1000)), hooks_(std::move(hooks)) {}

WindowPositions::~WindowPositions() { debounce_.flush(); }

void WindowPositions::later(std::function<void()> run) {
  std::erase_if(delayed_, [](const UiTimer& timer) { return !timer.active(); });
  delayed_.push_back(clock_.startTimer(Millis(kSubWindowStateDelayMs), false, std::move(run)));
}

QCoro::Task<> WindowPositions::saveWindowPosition(WindowType kind, std::optional<int64_t> windowId, bool flush) {
  if (kind != WindowType::kMain && !windowId) {
    qWarning() << "Error: windowId cannot be null when saving positions for sub window";
    co_return;
  }
  const bool fullscreen = hooks_.isFullscreen && hooks_.isFullscreen();
  const int64_t id = kind == WindowType::kMain ? 0 : *windowId;
  WindowController window = WindowController::fromWindowId(host_, id);
  bool maximized = window.isMaximized();
  if (kind == WindowType::kMain) {
    bridge::BridgeResult<bool> incoming = bridge_.isIncomingOnly();
    if (incoming && incoming.value()) maximized = false;
  }
  LastWindowPosition record;
  if (fullscreen || maximized) {
    bridge::BridgeResult<QString> stored = bridge_.getLocalUiOption(windowFramePrefix(bridge_) + windowKindName(kind));
    std::optional<LastWindowPosition> normal =
        stored ? LastWindowPosition::loadFromString(stored.value()) : std::nullopt;
    if (normal && normal->offsetWidth && normal->offsetHeight) {
      record.offsetWidth = normal->offsetWidth;
      record.offsetHeight = normal->offsetHeight;
    }
    if (normal && normal->width && normal->height) {
      record.width = normal->width;
      record.height = normal->height;
    }
  } else {
    const QRectF frame = window.getFrame();
    if (frame.isEmpty()) {
      qWarning().noquote() << "Failed to get frame of window " + QString::number(id) + ", it may be hidden";
      co_return;
    }
    record.width = frame.width();
    record.height = frame.height();
    record.offsetWidth = frame.left();
    record.offsetHeight = frame.top();
  }
  record.isMaximized = maximized;
  record.isFullscreen = fullscreen;

  const bool changed = !last_ || *last_ != record;
  if (!changed && !debounce_.pending()) co_return;
  last_ = record;
  if (flush) {
    debounce_.cancel();
    QCoro::Task<> now = store(kind, windowId);
    co_await now;
  } else if (changed) {
    debounce_.start([this, kind, windowId] { QCoro::Task<> run = store(kind, windowId); });
  }
}

QCoro::Task<> WindowPositions::store(WindowType kind, std::optional<int64_t> windowId) {
  if (!last_) co_return;
  const LastWindowPosition record = *last_;
  auto text = [](const std::optional<double>& v) { return v ? QString::number(*v) : QStringLiteral("null"); };
  qInfo().noquote() << "Saving frame: " + withId(windowId) + ": " + text(record.width) + "/" + text(record.height) +
                           ", offset:" + text(record.offsetWidth) + "/" + text(record.offsetHeight) +
                           ", isMaximized:" + flag(record.isMaximized) + ", isFullscreen:" + flag(record.isFullscreen);
  const QString key = windowFramePrefix(bridge_) + windowKindName(kind);
  const std::weak_ptr<const bool> alive = alive_;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> write = bridge_.setLocalUiOption(key, record.toString());
  bridge::BridgeResult<bridge::Unit> written = co_await write;
  if (alive.expired()) co_return;
  if (!written) qWarning().noquote() << "Error saving window position: " + written.error().message;
  if (!keepsPeerRecords(kind) || !windowId) co_return;

  QCoro::Task<CallResult> ask = channel_.invokeMethod(*windowId, "get_remote_list");
  CallResult peers = co_await ask;
  if (!peers.ok()) co_return;
  const bool normal = !record.isMaximized.value_or(false) && !record.isFullscreen.value_or(false);
  for (const QString& peer : peers.value.toString().split(',', Qt::SkipEmptyParts)) {
    LastWindowPosition peerRecord = record;
    if (!normal) {
      bridge::BridgeResult<QString> stored = bridge_.mainGetPeerUiOptionSync(peer, key);
      std::optional<LastWindowPosition> earlier =
          stored ? LastWindowPosition::loadFromString(stored.value()) : std::nullopt;
      if (earlier) {
        peerRecord.width = earlier->width ? earlier->width : record.width;
        peerRecord.height = earlier->height ? earlier->height : record.height;
        peerRecord.offsetWidth = earlier->offsetWidth ? earlier->offsetWidth : record.offsetWidth;
        peerRecord.offsetHeight = earlier->offsetHeight ? earlier->offsetHeight : record.offsetHeight;
      }
      peerRecord.isMaximized = record.isMaximized.value_or(false);
      peerRecord.isFullscreen = record.isFullscreen.value_or(false);
    }
    bridge::BridgeResult<bridge::Unit> stored = bridge_.mainSetPeerUiOptionSync(peer, key, peerRecord.toString());
    if (!stored) qWarning().noquote() << "Error saving window position of " + peer + ": " + stored.error().message;
  }
}

void WindowPositions::applyFrame(int64_t windowId, const RestorePlan& plan) {
  WindowController window = WindowController::fromWindowId(host_, windowId);
  if (plan.position) {
    window.setFrame(QRectF(*plan.position, plan.size));
  } else {
    const QRectF current = window.getFrame();
    window.setFrame(QRectF(current.topLeft(), plan.size));
    window.center();
  }
}

QCoro::Task<> WindowPositions::restoreWindowPosition(WindowType kind, std::optional<int64_t> windowId,
                                                     std::optional<QString> peerId, std::optional<int> display) {
  bridge::BridgeResult<QString> disabled = bridge_.mainGetEnv(kDisableRestore);
  if (disabled && !disabled.value().isEmpty()) co_return;
  if (kind != WindowType::kMain && !windowId) {
    qWarning() << "Error: windowId cannot be null when saving positions for sub window";
    co_return;
  }
  const QString key = windowFramePrefix(bridge_) + windowKindName(kind);
  std::optional<LastWindowPosition> record;
  bool fromPeer = false;
  if (keepsPeerRecords(kind) && windowId && peerId) {
    bridge::BridgeResult<QString> stored = bridge_.mainGetPeerUiOptionSync(*peerId, key);
    if (stored) record = LastWindowPosition::loadFromString(stored.value());
    fromPeer = record.has_value();
  }
  if (!record) {
    bridge::BridgeResult<QString> stored = bridge_.getLocalUiOption(key);
    if (stored) record = LastWindowPosition::loadFromString(stored.value());
  }
  if (!record) {
    qInfo() << "No window position saved, trying to center the window.";
    co_return;
  }
  const QList<QRectF> screens = hooks_.screens ? hooks_.screens() : QList<QRectF>{};
  const RestorePlan plan = planRestore(*record, fromPeer, kind, windowId, display, screens);
  const QString position =
      plan.position ? QString::number(plan.position->x()) + "/" + QString::number(plan.position->y()) : "null";
  qInfo().noquote() << "restore lpos: " + QString::number(plan.size.width()) + "/" +
                           QString::number(plan.size.height()) + ", offset:" + position +
                           ", isMaximized: " + (plan.maximized ? "true" : "false") +
                           ", isFullscreen: " + (plan.fullscreen ? "true" : "false");

  if (kind != WindowType::kMain) {
    const int64_t id = *windowId;
    if (plan.fullscreen) {
      later([this, id] {
        if (id == ownWindowId_) {
          if (hooks_.enterFullscreen) hooks_.enterFullscreen();
        } else {
          QCoro::Task<CallResult> call = channel_.invokeMethod(id, "set_fullscreen", QStringLiteral("true"));
        }
      });
    } else {
      applyFrame(id, plan);
      if (plan.maximized) later([this, id] { WindowController::fromWindowId(host_, id).maximize(); });
    }
    co_return;
  }

  WindowController main = WindowController::fromWindowId(host_, 0);
  bridge::BridgeResult<bool> incoming = bridge_.isIncomingOnly();
  bridge::BridgeResult<bool> outgoing = bridge_.isOutgoingOnly();
  const bool incomingOnly = incoming && incoming.value();
  const bool outgoingOnly = outgoing && outgoing.value();
  const QRectF current = main.getFrame();
  const bool keepSize = plan.maximized || (incomingOnly && !outgoingOnly);
  RestorePlan applied = plan;
  if (keepSize) applied.size = current.size();
  applyFrame(0, applied);
  if (plan.maximized && !incomingOnly && !outgoingOnly) main.maximize();
}

}  // namespace vantor::ui
