#include "ui/desktop/widgets/remote_toolbar_resolutions.h"

#include <QActionGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWidgetAction>

#include <cmath>

#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/custom_scale_base.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/desktop/widgets/remote_toolbar_menu_items.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/peer_info.h"
#include "ui/models/relative_mouse_model.h"
#include "ui/models/state_model.h"
#include "ui/utils/platform_channel/host_channel.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

constexpr Millis kFullscreenExitWait{700};
constexpr Millis kResolutionCheckDelay{3000};

StateGlobal* stateOf(FFI& ffi) { return ffi.window().registry().find<StateGlobal>().get(); }

std::optional<WindowController> controllerOf(FFI& ffi) {
  StateGlobal* state = stateOf(ffi);
  return ffi.window().controller(state ? state->windowId() : ffi.window().id());
}

// The session window's frame; none when it has no window (an empty frame).
std::optional<QRectF> frameOf(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> ffi = weak.lock();
  std::optional<WindowController> controller = ffi ? controllerOf(*ffi) : std::nullopt;
  if (!controller) return std::nullopt;
  const QRectF frame = controller->getFrame();
  if (frame.isEmpty()) return std::nullopt;
  return frame;
}

ScreenAdjustor::Hooks defaultHooks(std::weak_ptr<FFI> weak, ScreenAdjustor::Hooks given) {
  if (!given.currentScreen) {
    given.currentScreen = [weak]() -> std::optional<AdjustorScreen> {
      const std::optional<QRectF> frame = frameOf(weak);
      QScreen* screen = frame ? QGuiApplication::screenAt(frame->center().toPoint()) : nullptr;
      if (!screen) {
        qDebug().noquote() << "Failed to get current window screen: the window is not on a screen";
        return std::nullopt;
      }
      return AdjustorScreen{screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()};
    };
  }
  if (!given.getFrame) given.getFrame = [weak] { return frameOf(weak); };
  if (!given.setFrame) {
    given.setFrame = [weak](const QRectF& frame) {
      std::shared_ptr<FFI> ffi = weak.lock();
      std::optional<WindowController> controller = ffi ? controllerOf(*ffi) : std::nullopt;
      if (!controller || !frameOf(weak)) return false;
      controller->setFrame(frame);
      return true;
    };
  }
  if (!given.isMaximized) {
    given.isMaximized = [weak]() -> std::optional<bool> {
      std::shared_ptr<FFI> ffi = weak.lock();
      std::optional<WindowController> controller = ffi ? controllerOf(*ffi) : std::nullopt;
      if (!controller || !frameOf(weak)) return std::nullopt;
      return controller->isMaximized();
    };
  }
  if (!given.workAreaSize) {
    given.workAreaSize = [weak]() -> std::optional<QVariant> {
      std::shared_ptr<FFI> ffi = weak.lock();
      if (!ffi) return std::nullopt;
      std::shared_ptr<HostChannel> channel = RelativeMouseWindow::of(ffi->window()).hostChannel;
      if (!channel) return std::nullopt;
      bridge::BridgeResult<QVariant> answer = channel->invokeMethod("getMacOSWorkAreaSize", {});
      if (!answer) return std::nullopt;
      return answer.value();
    };
  }
  if (!given.viewSize) {
    // The session windows are frameless: their view fills the frame.
    given.viewSize = [weak]() -> std::optional<QSizeF> {
      const std::optional<QRectF> frame = frameOf(weak);
      if (!frame) return std::nullopt;
      return frame->size();
    };
  }
  return given;
}

QString wxh(int width, int height) { return QString("%1x%2").arg(width).arg(height); }

QWidget* numberField(QWidget* parent, QString& text, const QString& name) {
  auto* field = new QLineEdit(text, parent);
  field->setObjectName(name);
  field->setFrame(false);
  field->setMaxLength(4);
  field->setFixedWidth(48);
  field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
  QObject::connect(field, &QLineEdit::textEdited, field, [&text](const QString& typed) { text = typed; });
  return field;
}

}  // namespace

void addBefore(QMenu& menu, QAction* anchor, const std::function<void()>& add) {
  const QList<QAction*> before = menu.actions();
  add();
  if (!anchor) return;
  for (QAction* action : menu.actions()) {
    if (before.contains(action)) continue;
    menu.removeAction(action);
    menu.insertAction(anchor, action);
  }
}

ScreenAdjustor::ScreenAdjustor(std::shared_ptr<FFI> ffi, std::function<void()> exitFullscreen, Hooks hooks)
    : ffi_(ffi), exitFullscreen_(std::move(exitFullscreen)), hooks_(defaultHooks(ffi, std::move(hooks))) {}

ScreenAdjustor::~ScreenAdjustor() { alive_.reset(); }

bool ScreenAdjustor::isFullscreen() const {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  StateGlobal* state = ffi ? stateOf(*ffi) : nullptr;
  return state && state->fullscreen().value();
}

void ScreenAdjustor::updateScreen() { screen_ = hooks_.currentScreen(); }

std::optional<bool> ScreenAdjustor::isWindowMaximized() { return hooks_.isMaximized(); }

std::optional<QRectF> ScreenAdjustor::_getEffectiveScreenFrame(bool forMenu, const AdjustorScreen& screen) {
  QRectF r = screen.visibleFrame;
  if (forMenu && isFullscreen()) {
    const std::optional<QVariant> answer = hooks_.workAreaSize();
    if (!answer || !answer->isValid()) return std::nullopt;
    const QVariantList size = answer->toList();
    if (size.size() != 2) return std::nullopt;
    r = QRectF(r.left(), r.top(), std::min(r.width(), size[0].toDouble()), std::min(r.height(), size[1].toDouble()));
  }
  return r;
}

std::optional<QRectF> ScreenAdjustor::_getAdjustedWindowFrame(QSizeF viewSize, bool forMenu) {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi || !screen_) return std::nullopt;
  const std::optional<QRectF> frame = hooks_.getFrame();
  StateGlobal* state = stateOf(*ffi);
  if (!frame) {
    qDebug().noquote() << QString("Failed to get frame of window %1, it may be hidden")
                              .arg(state ? state->windowId() : ffi->window().id());
    return std::nullopt;
  }
  const double dw = frame->width() - viewSize.width();
  const double dh = frame->height() - viewSize.height();
  double ew = 0;
  double eh = 0;
  if (forMenu && isFullscreen()) {
    ew = 2;
    eh = 30;
  } else {
    ew = leftToEdge(state) + rightToEdge(state);
    eh = topToEdge(state) + bottomToEdge(state);
  }
  CanvasModel& canvas = ffi->canvasModel();
  const double w = canvas.getDisplayWidth() * canvas.scale.value() + ew + dw;
  const double h = canvas.getDisplayHeight() * canvas.scale.value() + eh + dh;
  double left = frame->left() + (frame->width() - w) / 2;
  double top = frame->top() + (frame->height() - h) / 2;
  const std::optional<QRectF> area = _getEffectiveScreenFrame(forMenu, *screen_);
  if (!area) return std::nullopt;
  if (dw < -0.1 || dh < -0.1) return std::nullopt;
  if (w < 300 || h < 300 || w > area->width() || h > area->height()) return std::nullopt;
  // QRectF's right and bottom are left + width and top + height.
  left = std::max(left, area->left());
  top = std::max(top, area->top());
  if (left + w > area->right()) left = area->right() - w;
  if (top + h > area->bottom()) top = area->bottom() - h;
  return QRectF(left, top, w, h);
}

QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted() {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi || !ffi->window().bridge()) co_return false;
  std::weak_ptr<bool> alive = alive_;
  auto reading = ffi->window().bridge()->sessionGetViewStyle(ffi->sessionId());
  const auto style = co_await reading;
  if (alive.expired()) co_return false;
  const QString viewStyle = style ? style.value().value_or(QString()) : QString();
  std::shared_ptr<Observable<int>> count = RemoteCountState::find(ffi->window().registry());
  if (viewStyle != "original" || !count || count->value() != 1) co_return false;
  updateScreen();
  if (!screen_) co_return false;
  const std::optional<QSizeF> view = hooks_.viewSize();
  if (!view) co_return false;
  co_return _getAdjustedWindowFrame(*view, true).has_value();
}

void ScreenAdjustor::adjustWindow(QMenu& menu, QAction* anchor) {
  QPointer<QMenu> target(&menu);
  QPointer<QAction> at(anchor);
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<FFI> weak = ffi_;
  const bool anchored = anchor != nullptr;
  spawnTask([this, target, at, anchored, alive, weak]() -> QCoro::Task<> {
    QCoro::Task<bool> asking = isWindowCanBeAdjusted();
    const bool adjustable = co_await asking;
    // The menu may have been emptied or closed meanwhile.
    if (!adjustable || alive.expired() || !target || (anchored && !at)) co_return;
    std::shared_ptr<FFI> ffi = weak.lock();
    if (!ffi) co_return;
    addBefore(*target, at, [&] {
      addMenuButton(*target, ffi, translated(ffi->window(), "Adjust Window"), [this, alive] {
        if (!alive.expired()) doAdjustWindow();
      });
      target->addSeparator();
    });
  });
}

void ScreenAdjustor::doAdjustWindow() {
  updateScreen();
  if (!screen_) return;
  const bool wasFullscreen = isFullscreen();
  if (exitFullscreen_) exitFullscreen_();
  if (!wasFullscreen) {
    finishAdjust();
    return;
  }
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi) return;
  wait_ = ffi->window().clock().startTimer(kFullscreenExitWait, false, [this] {
    updateScreen();
    finishAdjust();
  });
}

void ScreenAdjustor::finishAdjust() {
  const std::optional<QSizeF> view = hooks_.viewSize();
  if (!view) return;
  const std::optional<QRectF> frame = _getAdjustedWindowFrame(*view, false);
  if (!frame) return;
  if (!hooks_.setFrame(*frame)) return;
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (StateGlobal* state = ffi ? stateOf(*ffi) : nullptr) state->setMaximized(false);
}

ResolutionsMenu::ResolutionsMenu(QString peerId, std::shared_ptr<FFI> ffi, std::shared_ptr<ScreenAdjustor> adjustor)
    : peerId_(std::move(peerId)), ffi_(ffi), adjustor_(std::move(adjustor)) {
  bridge::Bridge* core = ffi->window().bridge();
  const bridge::BridgeResult<bool> wayland = core ? core->mainCurrentIsWayland() : bridge::BridgeResult<bool>(false);
  if (!(wayland && wayland.value())) _getLocalResolution();
}

ResolutionsMenu::~ResolutionsMenu() { alive_.reset(); }

void ResolutionsMenu::_getLocalResolution() {
  localResolution_.reset();
  std::shared_ptr<FFI> ffi = ffi_.lock();
  bridge::Bridge* core = ffi ? ffi->window().bridge() : nullptr;
  if (!core) return;
  const bridge::BridgeResult<QString> text = core->mainGetMainDisplay();
  if (!text || text.value().isEmpty()) return;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.value().toUtf8(), &error);
  if (!document.isObject()) {
    qDebug().noquote() << "Failed to decode " + text.value() + ", " + error.errorString();
    return;
  }
  const QJsonObject object = document.object();
  if (object.value("w").isDouble() && object.value("h").isDouble())
    localResolution_ = QSize(object.value("w").toInt(), object.value("h").toInt());
}

std::optional<QRectF> ResolutionsMenu::scaledRect() const {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi || !ffi->ffiModel().rect) return std::nullopt;
  const QRectF rect = *ffi->ffiModel().rect;
  const double scale = ffi->ffiModel().pi().scaleOfDisplay(ffi->ffiModel().pi().currentDisplay);
  return QRectF(rect.left(), rect.top(), rect.width() / scale, rect.height() / scale);
}

void ResolutionsMenu::_setGroupValue() {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi) return;
  const int display = ffi->ffiModel().pi().currentDisplay;
  if (display == -1) return;
  StateGlobal* state = stateOf(*ffi);
  if (state && state->getLastResolutionGroupValue(peerId_, display) == QString("custom")) {
    groupValue_ = "custom";
    return;
  }
  const std::optional<QRectF> rect = scaledRect();
  groupValue_ = rect ? wxh(int(rect->width()), int(rect->height())) : wxh(0, 0);
}

void ResolutionsMenu::_onChanged(const QString& value) {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi) return;
  const int display = ffi->ffiModel().pi().currentDisplay;
  if (display == -1) return;
  if (StateGlobal* state = stateOf(*ffi)) state->setLastResolutionGroupValue(peerId_, display, value);
  std::optional<int> width;
  std::optional<int> height;
  // A size of 0 (a typed "0" or "0000") is no size a display can take: nothing is asked.
  const auto number = [](const QString& text) -> std::optional<int> {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n > 0 ? std::optional<int>(n) : std::nullopt;
  };
  if (value == "custom") {
    width = number(customWidth_);
    height = number(customHeight_);
  } else {
    const QStringList parts = value.split('x');
    if (parts.size() == 2) {
      width = number(parts[0]);
      height = number(parts[1]);
    }
  }
  if (!width || !height) return;
  const std::optional<QRectF> rect = scaledRect();
  if (rect && int(rect->width()) == *width && int(rect->height()) == *height) return;
  _changeResolution(*width, *height);
}

void ResolutionsMenu::_changeResolution(int width, int height) {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi || !ffi->window().bridge()) return;
  const int display = ffi->ffiModel().pi().currentDisplay;
  if (display == -1) return;
  std::weak_ptr<FFI> weak = ffi;
  std::shared_ptr<ScreenAdjustor> adjustor = adjustor_;
  spawnTask([weak, display, width, height]() -> QCoro::Task<> {
    std::shared_ptr<FFI> held = weak.lock();
    if (!held || !held->window().bridge()) co_return;
    auto changing = held->window().bridge()->sessionChangeResolution(held->sessionId(), display, width, height);
    co_await changing;
  });
  // Once the peer had time to apply the size, fit the window to it (when it took it). The wait
  // belongs to the change, not to this menu: the toolbar rebuilds its menus meanwhile (the
  // change itself brings new display information), and the fit must still happen.
  UiClock* clock = &ffi->window().clock();
  spawnTask([weak, clock, adjustor, width, height]() -> QCoro::Task<> {
    co_await clock->sleep(kResolutionCheckDelay);
    std::shared_ptr<FFI> held = weak.lock();
    if (!held || !adjustor) co_return;
    const std::optional<QRectF> rect = held->ffiModel().rect;
    if (!rect || int(rect->width()) != width || int(rect->height()) != height) co_return;
    QCoro::Task<bool> asking = adjustor->isWindowCanBeAdjusted();
    const bool adjustable = co_await asking;
    if (!adjustable || adjustor->isFullscreen()) co_return;
    if (adjustor->isWindowMaximized().value_or(true)) co_return;
    adjustor->doAdjustWindow();
  });
}

std::optional<QSize> ResolutionsMenu::_getBestFitResolution() const {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi || !localResolution_) return std::nullopt;
  if (ffi->ffiModel().isVirtualDisplayResolution()) return localResolution_;
  for (const Resolution& r : ffi->ffiModel().pi().resolutions) {
    if (r.width == localResolution_->width() && r.height == localResolution_->height()) return QSize(r.width, r.height);
  }
  return std::nullopt;
}

bool ResolutionsMenu::_isRemoteResolutionFitLocal() const {
  if (!localResolution_) return true;
  const std::optional<QSize> best = _getBestFitResolution();
  if (!best) return true;
  const std::optional<QRectF> rect = scaledRect();
  if (!rect) return false;
  return best->width() == int(rect->width()) && best->height() == int(rect->height());
}

bool ResolutionsMenu::build(QMenu& menu, QAction* anchor) {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi) return false;
  FfiModel& model = ffi->ffiModel();
  const PeerInfo& pi = model.pi();
  const bool virtualDisplay = model.isVirtualDisplayResolution();
  if (!model.keyboard() || (!virtualDisplay && pi.resolutions.size() < 2) || pi.currentDisplay == -1) return false;
  const bool showOriginal = model.isOriginalResolutionSet() && !model.isOriginalResolution();
  const bool showFitLocal = !_isRemoteResolutionFitLocal();
  _setGroupValue();
  if (!customMade_) {
    customMade_ = true;
    const std::optional<QRectF> rect = scaledRect();
    customWidth_ = rect ? QString::number(int(rect->width())) : QString();
    customHeight_ = rect ? QString::number(int(rect->height())) : QString();
  }
  WindowContext& window = ffi->window();
  addBefore(menu, anchor, [&] {
    QMenu* sub = addSubmenuButton(menu, translated(window, "Resolution"));
    auto* group = new QActionGroup(sub);
    const std::optional<Display> display = pi.tryGetDisplayIfNotAllDisplay();
    if (showOriginal && display) {
      const Resolution original{display->originalWidth, display->originalHeight};
      if (pi.resolutions.contains(original)) {
        addMenuButton(*sub, ffi, translated(window, "resolution_original_tip") + " " + wxh(original.width, original.height),
                      [this, original] { _changeResolution(original.width, original.height); });
      }
    }
    if (showFitLocal) {
      const QSize local = localResolution_.value_or(QSize(0, 0));
      addMenuButton(*sub, ffi, translated(window, "resolution_fit_local_tip") + " " + wxh(local.width(), local.height()),
                    [this] {
                      if (const std::optional<QSize> best = _getBestFitResolution())
                        _changeResolution(best->width(), best->height());
                    });
    }
    if (virtualDisplay) {
      auto* row = new QWidget(sub);
      auto* layout = new QHBoxLayout(row);
      layout->setContentsMargins(8, 2, 8, 2);
      auto* radio = new QRadioButton(translated(window, "resolution_custom_tip") + " ", row);
      radio->setObjectName("resolution_custom");
      radio->setChecked(groupValue_ == "custom");
      layout->addWidget(radio);
      layout->addWidget(numberField(row, customWidth_, "resolution_custom_width"));
      layout->addWidget(new QLabel(" x ", row));
      layout->addWidget(numberField(row, customHeight_, "resolution_custom_height"));
      auto* action = new QWidgetAction(sub);
      action->setDefaultWidget(row);
      action->setText("custom");
      action->setCheckable(true);
      action->setChecked(groupValue_ == "custom");
      group->addAction(action);
      std::weak_ptr<bool> alive = alive_;
      QPointer<QMenu> top(&menu);
      QObject::connect(radio, &QRadioButton::clicked, sub, [this, alive, top, weak = ffi_] {
        if (alive.expired()) return;
        if (std::shared_ptr<FFI> held = weak.lock()) menuDismissCallback(*held);
        _onChanged("custom");
        if (top) top->close();
      });
      QObject::connect(action, &QAction::triggered, radio, &QRadioButton::click);
      sub->addAction(action);
    }
    if (showOriginal || showFitLocal || virtualDisplay) sub->addSeparator();
    for (const Resolution& r : pi.resolutions) {
      const QString value = wxh(r.width, r.height);
      addRdoMenuButton(*sub, *group, ffi,
                       {.child = value, .value = value, .groupValue = groupValue_, .onChanged = [this](std::optional<QString> chosen) {
                          if (chosen) _onChanged(*chosen);
                        }});
    }
  });
  return true;
}

void addCustomScaleMenuControls(QMenu& menu, QAction* anchor, std::shared_ptr<FFI> ffi, std::function<void(int)> onChanged) {
  addBefore(menu, anchor, [&] {
    auto* action = new QWidgetAction(&menu);
    auto* controls = new CustomScaleControls(ffi, std::move(onChanged));
    controls->setObjectName("custom_scale_controls");
    action->setDefaultWidget(controls);
    action->setText("custom scale");
    menu.addAction(action);
    menu.addSeparator();
  });
}

}  // namespace vantor::ui
