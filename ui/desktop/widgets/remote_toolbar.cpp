#include "ui/desktop/widgets/remote_toolbar.h"

#include "ui/common/widgets/toolbar.h"

#include <QBoxLayout>
#include <QCursor>
#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>

#include "ui/common/options.h"
#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/images.h"
#include "ui/desktop/widgets/remote_toolbar_menu_items.h"
#include "ui/desktop/widgets/remote_toolbar_menus.h"
#include "ui/desktop/widgets/remote_toolbar_state.h"
#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

constexpr char kMultiEdgeOption[] = "allow-multi-edge-toolbar-dock";
constexpr char kMainMonitorSwitchOption[] = "allow-monitor-switch-main-toolbar";
constexpr char kDragLeftOption[] = "remote-menubar-drag-left";
constexpr char kDragRightOption[] = "remote-menubar-drag-right";
constexpr char kEdgeOption[] = "remote-menubar-edge";
constexpr char kFracOption[] = "remote-menubar-frac";
constexpr char kDragXOption[] = "remote-menubar-drag-x";
constexpr char kEdgeProperty[] = "vantorToolbarEdge";
constexpr char kHandleProperty[] = "vantorToolbarHandle";

// The toolbar's own colours over the window's theme.
const QColor kInactiveColor(0x42, 0x42, 0x42);       // grey 800
const QColor kHoverInactiveColor(0x30, 0x30, 0x30);  // grey 850
constexpr int kIconButtonSize = 32;
constexpr int kIconSize = 22;
constexpr int kHandleIconSize = 16;
constexpr int kRowRadius = 4;
// The inner spacing of the toolbar's menus, left and right, above and below their rows.
constexpr int kMenuSidePadding = 6;
constexpr int kMenuEndPadding = 14;
constexpr int kHandleRadius = 5;
constexpr double kPreviewRadius = 6;
constexpr double kPreviewBorder = 1.5;
constexpr int kChatOverlayDrop = 12;

QString sessionText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// Never reused, so a toolbar gone late cannot remove the listener of the one that replaced it.
QString nextListenerKey() {
  static uint64_t next = 0;
  return "remote_toolbar_" + QString::number(++next);
}

QString iconButtonStyle(const QColor& color, const QColor& hover) {
  return QString("QToolButton { background: %1; border: none; border-radius: 8px; margin: 6px 2px; }"
                 "QToolButton:hover { background: %2; }")
      .arg(cssColor(color), cssColor(hover));
}

// An icon button of the row: the icon in white on a rounded background in `color`.
QToolButton* rowIconButton(const QString& tooltip, const QString& icon, const QColor& color, const QColor& hover,
                           std::function<void()> onPressed, QWidget* parent) {
  QToolButton* button = makeIconMenuButton(tooltip, icon, Qt::white, std::move(onPressed), parent);
  button->setIcon(QIcon(svgPixmap(":/" + icon, QSize(kIconSize, kIconSize), svgColor(QColor(Qt::white)))));
  button->setIconSize(QSize(kIconSize, kIconSize));
  button->setFixedSize(kIconButtonSize + 4, kIconButtonSize + 12);
  button->setAutoRaise(false);
  button->setStyleSheet(iconButtonStyle(color, hover));
  button->setProperty("asset", icon);
  return button;
}

// Hovering an entry keeps the session's last pointer position where the pointer is, so that the
// dismiss step sends the peer's pointer there.
void trackPointerOver(QMenu& menu, std::weak_ptr<FFI> session) {
  QObject::connect(&menu, &QMenu::hovered, &menu, [session, &menu](QAction*) {
    std::shared_ptr<FFI> ffi = session.lock();
    if (!ffi) return;
    QWidget* top = menu.parentWidget() ? menu.parentWidget()->window() : nullptr;
    if (top) ffi->inputModel().lastPointerPos = QPointF(top->mapFromGlobal(QCursor::pos()));
  });
}

// The chevron that points where the toolbar goes when pressed: away to collapse, back to expand.
QString collapseIcon(ToolbarEdge edge, bool collapsed) {
  switch (edge) {
    case ToolbarEdge::top: return collapsed ? "assets/chevron_down.svg" : "assets/chevron_up.svg";
    case ToolbarEdge::right: return collapsed ? "assets/chevron_left.svg" : "assets/chevron_right.svg";
    case ToolbarEdge::bottom: return collapsed ? "assets/chevron_up.svg" : "assets/chevron_down.svg";
    case ToolbarEdge::left: return collapsed ? "assets/chevron_right.svg" : "assets/chevron_left.svg";
  }
  return "assets/chevron_up.svg";
}

// Only the corners away from the edge are rounded.
QString handleRadii(ToolbarEdge edge) {
  const QString r = QString::number(kHandleRadius) + "px";
  switch (edge) {
    case ToolbarEdge::top: return "border-bottom-left-radius: " + r + "; border-bottom-right-radius: " + r + ";";
    case ToolbarEdge::right: return "border-top-left-radius: " + r + "; border-bottom-left-radius: " + r + ";";
    case ToolbarEdge::bottom: return "border-top-left-radius: " + r + "; border-top-right-radius: " + r + ";";
    case ToolbarEdge::left: return "border-top-right-radius: " + r + "; border-bottom-right-radius: " + r + ";";
  }
  return {};
}

// The state counts as read also when reading failed (the toolbar then shows expanded).
QCoro::Task<> initToolbarState(std::shared_ptr<ToolbarState> state, QUuid sessionId) {
  const BridgeResult<bridge::Unit> done = co_await state->init(sessionId);
  if (!done) qDebug().noquote() << "Failed to read the toolbar state: " + done.error().message;
}

// The row's extent along the edge: all of it while it fits the window, else what fits.
QSize scrollExtent(QSize row, QSizeF window, bool horizontal) {
  constexpr int kFrame = 4;  // the frame's border and margin on both sides
  if (horizontal) return {std::max(1, std::min(row.width(), int(window.width()) - kFrame)), row.height()};
  return {row.width(), std::max(1, std::min(row.height(), int(window.height()) - kFrame))};
}

}  // namespace

// The landing place of a running drag and the handle's copy under the pointer; takes no input.
class RemoteToolbar::Preview : public QWidget {
 public:
  Preview(RemoteToolbar& toolbar, QWidget* parent) : QWidget(parent), toolbar_(toolbar) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName("remote_toolbar_drag_preview");
    hide();
  }
  // The rectangle the toolbar would take, in the parent's coordinates; none when not shown.
  std::optional<QRectF> landing() const {
    if (!toolbar_.dragging_ || !toolbar_.previewEdge_ || !toolbar_.previewFraction_) return std::nullopt;
    const QSizeF size = toolbarSizeForEdge(*toolbar_.previewEdge_, toolbar_.measuredToolbarSize_);
    const QPointF corner =
        toolbarOffsetForEdge(*toolbar_.previewEdge_, toolbar_.parentSize(), size, *toolbar_.previewFraction_);
    return QRectF(corner, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const std::optional<QRectF> rect = landing();
    if (!rect) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = MyTheme::of(toolbar_.window_).theme().accent;
    QColor border = fill;
    fill.setAlphaF(0.10);
    border.setAlphaF(0.55);
    const QRectF inner = rect->adjusted(kPreviewBorder / 2, kPreviewBorder / 2, -kPreviewBorder / 2,
                                        -kPreviewBorder / 2);
    QPainterPath path;
    path.addRoundedRect(inner, kPreviewRadius, kPreviewRadius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, kPreviewBorder));
    painter.drawPath(path);
    if (!toolbar_.dragFeedback_.isNull()) {
      // Without multi-edge docking the copy moves along the top edge only.
      QPointF pointer = toolbar_.dragPointer_;
      if (!toolbar_.handleMultiEdge_) pointer.setY(toolbar_.dragStartPointer_.y());
      painter.drawImage(pointer - toolbar_.dragFeedbackAnchor_, toolbar_.dragFeedback_);
    }
  }

 private:
  RemoteToolbar& toolbar_;
};

// The drag grip of the handle: dots across a horizontal toolbar, bars across a vertical one.
class RemoteToolbar::Grip : public QWidget {
 public:
  Grip(RemoteToolbar& toolbar, bool horizontal, QWidget* parent)
      : QWidget(parent), toolbar_(toolbar), horizontal_(horizontal) {
    setObjectName("remote_toolbar_grip");
    setFixedSize(kHandleThickness, kHandleThickness);
    setCursor(Qt::SizeAllCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::WindowText));
    if (horizontal_) {
      for (int column = 0; column < 2; ++column) {
        for (int row = 0; row < 3; ++row) painter.drawEllipse(QPointF(7.5 + 5 * column, 5 + 5 * row), 1.5, 1.5);
      }
    } else {
      for (int row = 0; row < 2; ++row) painter.drawRoundedRect(QRectF(4, 7 + 5 * row, 12, 1.6), 0.8, 0.8);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    toolbar_.pointerDownPosition_ = inParent(event);
    pressed_ = true;
    started_ = false;
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!pressed_) return;
    if (!started_) {
      started_ = true;
      toolbar_.dragStart(toolbar_.pointerDownPosition_);
    }
    toolbar_.dragUpdate(inParent(event));
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    if (started_) toolbar_.dragEnd();
    started_ = false;
    event->accept();
  }

 private:
  QPointF inParent(QMouseEvent* event) const {
    QWidget* parent = toolbar_.parentWidget();
    return parent ? QPointF(parent->mapFromGlobal(event->globalPosition())) : event->position();
  }

  RemoteToolbar& toolbar_;
  bool horizontal_;
  bool pressed_ = false;
  bool started_ = false;
};

RemoteToolbar::RemoteToolbar(RemoteToolbarArgs args, QWidget* parent)
    : QWidget(parent),
      args_(std::move(args)),
      window_(args_.ffi->window()),
      key_(nextListenerKey()),
      sessionKey_(sessionText(args_.ffi->sessionId())),
      debouncerHide_(window_.clock(), kAutoHideDelay) {
  setObjectName("remote_toolbar");
  setAttribute(Qt::WA_NoSystemBackground);
  if (parent) {
    parent->installEventFilter(this);
    preview_ = new Preview(*this, parent);
  }

  // A cached place shows at once; one stored with multi-edge docking that is now off does not.
  const std::optional<ToolbarDockingOptions> cached = cachedToolbarDockingOptions(sessionKey_);
  const bool multi = localBool(kMultiEdgeOption);
  const bool stale = dockingCacheStale(cached, multi);
  if (cached && !stale) {
    dockEdge_ = cached->edge;
    dockFraction_ = cached->fraction;
    multiEdgeDock_ = multi;
    dockingReady_ = true;
  }
  readDragBounds();

  QPointer<RemoteToolbar> self(this);
  const bool force = !cached || stale;
  window_.frames().addPostFrameCallback([self, force] {
    if (!self) return;
    QCoro::Task<> loading = self->syncDockingOptions(force);
    QCoro::Task<> init = initToolbarState(self->args_.state, self->args_.ffi->sessionId());
  });

  if (args_.setOnEnterOrLeaveImage) {
    args_.setOnEnterOrLeaveImage(key_, [self](bool enter) {
      if (!self) return;
      if (enter) self->triggerAutoHide();
      self->pointerOverImage_ = enter;
    });
  }

  ToolbarState& state = *args_.state;
  const auto rebuildOnChange = [self](const auto&) {
    if (self) self->rebuild();
  };
  subscriptions_.push_back(state.collapse.listen(rebuildOnChange));
  subscriptions_.push_back(state.hide.listen(rebuildOnChange));
  subscriptions_.push_back(state.initialized.listen(rebuildOnChange));
  subscriptions_.push_back(state.pinObservable().listen(rebuildOnChange));
  PeerInfo& pi = args_.ffi->ffiModel().pi();
  subscriptions_.push_back(pi.displaysCount.listen(rebuildOnChange));
  // Peer information decides which buttons show and lets a toolbar without a cached place load.
  subscriptions_.push_back(pi.isSet.listen([self](bool set) {
    if (!self || !set) return;
    self->rebuild();
    self->configurationChanged();
  }));
  if (std::shared_ptr<Observable<QString>> privacy = PrivacyModeState::find(window_.registry(), args_.id)) {
    subscriptions_.push_back(privacy->listen(rebuildOnChange));
  }
  if (std::shared_ptr<StateGlobal> global = window_.registry().find<StateGlobal>()) {
    subscriptions_.push_back(global->fullscreen().listen(rebuildOnChange));
  }
  subscriptions_.push_back(mobileActionsOverlayVisible(window_).listen(rebuildOnChange));
  // The keyboard menu shows only while the peer grants the keyboard, which it may withdraw.
  connect(&args_.ffi->ffiModel(), &FfiModel::changed, this, [this] {
    if (args_.ffi->ffiModel().keyboard() != builtWithKeyboard_) rebuild();
  });
  rebuild();
  show();
}

RemoteToolbar::~RemoteToolbar() {
  // A load still in flight drops its result; pending drag work is void.
  ++dockingSyncGeneration_;
  ++toolbarDragEpoch_;
  debouncerHide_.cancel();
  if (args_.removeOnEnterOrLeaveImage) args_.removeOnEnterOrLeaveImage(key_);
  delete preview_;
}

QWidget* RemoteToolbar::dragPreview() const { return preview_.data(); }

void RemoteToolbar::configurationChanged() {
  QPointer<RemoteToolbar> self(this);
  window_.frames().addPostFrameCallback([self] {
    if (self) QCoro::Task<> loading = self->syncDockingOptions(false);
  });
}

void RemoteToolbar::triggerAutoHide() {
  ++debouncerHideValue_;
  QPointer<RemoteToolbar> self(this);
  debouncerHide_.start([self] {
    if (self) self->debouncerHideProc();
  });
}

void RemoteToolbar::debouncerHideProc() {
  ToolbarState& state = *args_.state;
  if (state.pin()) return;
  // In memory only: the session's option keeps what the user chose.
  if (!state.collapse() && pointerOverImage_ && !dragging_) state.collapse.set(true);
}

bool RemoteToolbar::localBool(const QString& key) const {
  const BridgeResult<bool> on = mainGetLocalBoolOptionSync(window_, key);
  return on && on.value();
}

QString RemoteToolbar::localOption(const QString& key) const {
  bridge::Bridge* core = window_.bridge();
  if (!core) return {};
  const BridgeResult<QString> value = core->mainGetLocalOption(key);
  return value ? value.value() : QString();
}

void RemoteToolbar::readDragBounds() {
  bridge::Bridge* core = window_.bridge();
  const auto read = [&](const char* key, double fallback) {
    if (std::optional<double> value = parseFraction(localOption(key))) return *value;
    if (core) QCoro::Task<BridgeResult<bridge::Unit>> storing = core->mainSetLocalOption(key, fractionText(fallback));
    return fallback;
  };
  dragLeft_ = read(kDragLeftOption, 0.0);
  dragRight_ = read(kDragRightOption, 1.0);
}

void RemoteToolbar::writePeerOption(const QString& name, const QString& value) {
  bridge::Bridge* core = window_.bridge();
  if (!core) return;
  QCoro::Task<BridgeResult<bridge::Unit>> writing = core->sessionPeerOption(args_.ffi->sessionId(), name, value);
}

QSizeF RemoteToolbar::parentSize() const { return parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(size()); }

QCoro::Task<> RemoteToolbar::syncDockingOptions(bool force) {
  const int generation = ++dockingSyncGeneration_;
  if (dragging_) {
    deferDockingOptionsSync();
    co_return;
  }
  const int epoch = toolbarDragEpoch_;
  const bool multi = localBool(kMultiEdgeOption);
  const std::optional<ToolbarDockingOptions> cached = cachedToolbarDockingOptions(sessionKey_);
  if (!cached && !args_.ffi->ffiModel().pi().isSet()) co_return;
  const bool cachedMulti = cached ? cached->multiEdge : multiEdgeDock_;
  if (!force && cached && multi == cachedMulti) {
    dockingSyncPending_ = false;
    co_return;
  }
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QPointer<RemoteToolbar> self(this);
  const QUuid session = args_.ffi->sessionId();
  const auto textOf = [](const BridgeResult<std::optional<QString>>& answer) {
    return answer ? answer.value().value_or(QString()) : QString();
  };
  QCoro::Task<BridgeResult<std::optional<QString>>> fracAsked = core->sessionGetOption(session, kFracOption);
  QCoro::Task<BridgeResult<std::optional<QString>>> dragXAsked = core->sessionGetOption(session, kDragXOption);
  const BridgeResult<std::optional<QString>> fracAnswer = co_await fracAsked;
  const BridgeResult<std::optional<QString>> dragXAnswer = co_await dragXAsked;
  if (!self || generation != dockingSyncGeneration_) co_return;
  QString frac = textOf(fracAnswer);
  const QString dragX = textOf(dragXAnswer);

  ToolbarEdge edge = ToolbarEdge::top;
  bool fromCache = false;
  if (multi) {
    if (force || cachedMulti || !cached) {
      const BridgeResult<std::optional<QString>> edgeAnswer = co_await core->sessionGetOption(session, kEdgeOption);
      if (!self || generation != dockingSyncGeneration_) co_return;
      edge = toolbarEdgeFromName(textOf(edgeAnswer));
    } else {
      // Multi-edge docking just came on over a single-edge place: that place stays.
      edge = cached->edge;
      frac = fractionText(cached->fraction);
      fromCache = true;
    }
  }
  const QString raw = toolbarRawFraction(edge, dragX, multi, frac);
  const double dragLeft = parseFraction(localOption(kDragLeftOption)).value_or(0.0);
  const double dragRight = parseFraction(localOption(kDragRightOption)).value_or(1.0);
  const auto [lower, upper] = fractionBoundsForEdge(edge, dragLeft, dragRight);
  const double fraction = std::min(std::max(parseFraction(raw).value_or(0.5), lower), upper);

  if (dragging_ || toolbarDragEpoch_ != epoch) {
    deferDockingOptionsSync();
    co_return;
  }
  dockEdge_ = edge;
  dockFraction_ = fraction;
  multiEdgeDock_ = multi;
  dockingReady_ = true;
  cacheToolbarDockingOptions(edge, multi, sessionKey_, fraction);
  dockingSyncPending_ = false;
  if (!multi || fromCache) {
    writePeerOption(kEdgeOption, toolbarEdgeName(edge));
    writePeerOption(kFracOption, fractionText(fraction));
  }
  rebuild();
}

void RemoteToolbar::deferDockingOptionsSync() {
  dockingSyncPending_ = true;
  if (!dragging_) syncDockingOptionsAfterDragIfNeeded();
}

void RemoteToolbar::syncDockingOptionsAfterDragIfNeeded() {
  if (!dockingSyncPending_) return;
  QPointer<RemoteToolbar> self(this);
  window_.frames().addPostFrameCallback([self] {
    if (self) QCoro::Task<> loading = self->syncDockingOptions(false);
  });
}

void RemoteToolbar::fixGrabOffset(QPointF pointer) {
  if (dragGrabOffset_) return;
  const QSizeF window = parentSize();
  dragToolbarSize_ = toolbarSizeForEdge(dockEdge_, measuredToolbarSize_);
  dragGrabOffset_ = pointer - toolbarOffsetForEdge(dockEdge_, window, *dragToolbarSize_, dockFraction_);
  dragGrabAlongEdge_ = isHorizontalEdge(dockEdge_) ? dragGrabOffset_->x() : dragGrabOffset_->y();
}

void RemoteToolbar::dragStart(std::optional<QPointF> pointerDown) {
  ++toolbarDragEpoch_;
  if (pointerDown) fixGrabOffset(*pointerDown);
  dragging_ = true;
  previewEdge_ = dockEdge_;
  previewFraction_ = dockFraction_;
  dragPointer_ = pointerDown.value_or(QPointF());
  dragStartPointer_ = dragPointer_;
  if (handle_) {
    // A copy of the handle follows the pointer, held where it was grabbed; the handle itself
    // stays in place (it holds the pointer) but is not seen.
    dragFeedback_ = handle_->grab().toImage();
    QWidget* parent = parentWidget();
    const QPointF handleCorner = parent ? QPointF(handle_->mapTo(parent, QPoint(0, 0))) : QPointF();
    dragFeedbackAnchor_ = dragPointer_ - handleCorner;
    if (!handleOpacity_) {
      handleOpacity_ = new QGraphicsOpacityEffect(handle_);
      handle_->setGraphicsEffect(handleOpacity_);
    }
    handleOpacity_->setOpacity(0.0);
  }
  if (preview_) {
    preview_->setGeometry(parentWidget() ? parentWidget()->rect() : rect());
    preview_->show();
    preview_->stackUnder(this);
    preview_->update();
  }
}

void RemoteToolbar::dragUpdate(QPointF pointer) {
  fixGrabOffset(pointer);
  dragPointer_ = pointer;
  const QSizeF window = parentSize();
  const ToolbarEdge edge =
      nearestToolbarEdge(handleMultiEdge_, dockEdge_, previewEdge_.value_or(dockEdge_), pointer, window);
  previewEdge_ = edge;
  const QSizeF size = toolbarSizeForEdge(edge, dragToolbarSize_);
  const bool horizontal = isHorizontalEdge(edge);
  const double extent = horizontal ? size.width() : size.height();
  const double grab = std::clamp(dragGrabAlongEdge_.value_or(0.0), 0.0, std::max(0.0, extent));
  previewFraction_ = horizontal ? fractionForAlignedDrag(pointer.x(), grab, dragLeft_, window.width(), dragRight_,
                                                         size.width())
                                : fractionForAlignedDrag(pointer.y(), grab, 0.0, window.height(), 1.0, size.height());
  if (preview_) preview_->update();
}

void RemoteToolbar::dragEnd() {
  const std::optional<ToolbarEdge> edge = std::exchange(previewEdge_, std::nullopt);
  const std::optional<double> fraction = std::exchange(previewFraction_, std::nullopt);
  dragging_ = false;
  ++toolbarDragEpoch_;
  pointerDownPosition_.reset();
  dragGrabOffset_.reset();
  dragGrabAlongEdge_.reset();
  dragToolbarSize_.reset();
  dragFeedback_ = QImage();
  if (handleOpacity_) handleOpacity_->setOpacity(1.0);
  if (preview_) preview_->hide();
  syncDockingOptionsAfterDragIfNeeded();
  if (edge && fraction) {
    dockEdge_ = *edge;
    dockFraction_ = *fraction;
    cacheToolbarDockingOptions(*edge, handleMultiEdge_, sessionKey_, *fraction);
    writePeerOption(kEdgeOption, toolbarEdgeName(*edge));
    writePeerOption(kFracOption, fractionText(*fraction));
    if (!handleMultiEdge_) writePeerOption(kDragXOption, fractionText(*fraction));
  }
  rebuild();
}

void RemoteToolbar::setFullscreen(bool on) {
  if (std::shared_ptr<StateGlobal> global = window_.registry().find<StateGlobal>()) global->setFullscreen(on);
}

bool RemoteToolbar::displaySwitchAllowed() const {
  std::shared_ptr<Observable<QString>> privacy = PrivacyModeState::find(window_.registry(), args_.id);
  if (!privacy || privacy->value().isEmpty()) return true;
  return allowDisplaySwitchInPrivacyMode(window_, args_.ffi->ffiModel().pi(), privacy->value());
}

void RemoteToolbar::rebuild() {
  if (dragging_) {
    // The grip holds the pointer: the new form waits for the drag to end.
    rebuildPending_ = true;
    return;
  }
  if (root_) {
    // An open menu runs inside its button's press: the button goes only once the menu closed.
    for (QMenu* menu : root_->findChildren<QMenu*>()) {
      if (!menu->isVisible()) continue;
      if (!rebuildPending_) {
        rebuildPending_ = true;
        QPointer<RemoteToolbar> self(this);
        QObject::connect(menu, &QMenu::aboutToHide, this, [self] {
          QMetaObject::invokeMethod(
              self.data(),
              [self] {
                if (self && self->rebuildPending_) self->rebuild();
              },
              Qt::QueuedConnection);
        }, Qt::SingleShotConnection);
      }
      return;
    }
  }
  rebuildPending_ = false;
  builtWithKeyboard_ = args_.ffi->ffiModel().keyboard();
  if (root_) {
    root_->hide();
    root_->deleteLater();
  }
  root_ = nullptr;
  scroll_ = nullptr;
  handle_ = nullptr;
  handleOpacity_ = nullptr;
  const ToolbarState& state = *args_.state;
  if (!state.initialized() || !dockingReady_ || state.hide()) {
    // Shown or not is the page's choice (it hides the toolbar in relative mouse mode): nothing
    // to show is an empty rectangle, which takes no input.
    resize(0, 0);
    return;
  }
  handleMultiEdge_ = multiEdgeDock_;
  root_ = state.collapse() ? buildHandle(this) : buildToolbar(this);
  root_->setObjectName("remote_toolbar_root");
  root_->show();
  if (!state.collapse()) triggerAutoHide();
  place();
}

void RemoteToolbar::place() {
  if (!root_) return;
  root_->adjustSize();
  const QSize size = root_->sizeHint().expandedTo(root_->minimumSizeHint());
  root_->resize(size);
  resize(size);
  if (!dragging_ && measuredToolbarSize_ != QSizeF(size)) measuredToolbarSize_ = QSizeF(size);
  const QPointF corner = toolbarOffsetForEdge(dockEdge_, parentSize(), QSizeF(size), dockFraction_);
  move(corner.toPoint());
  raise();
}

QSize RemoteToolbar::sizeHint() const { return root_ ? root_->size() : QSize(0, 0); }

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    if (root_ && !dragging_) {
      // A row longer than the window scrolls: its visible part follows the window's size.
      if (scroll_) {
        scroll_->setFixedSize(scrollExtent(rowSize_, parentSize(), isHorizontalEdge(dockEdge_)));
        // The layouts up to the root take the new extent now, not at their next pass.
        for (QWidget* widget = scroll_->parentWidget(); widget && widget != this; widget = widget->parentWidget()) {
          if (QLayout* layout = widget->layout()) {
            layout->invalidate();
            layout->activate();
          }
        }
      }
      place();
      // Again once the parent's own handling of the resize has run, whatever it did with us.
      QPointer<RemoteToolbar> self(this);
      QMetaObject::invokeMethod(
          this,
          [self] {
            if (self && !self->dragging_) self->place();
          },
          Qt::QueuedConnection);
    }
    if (preview_ && preview_->isVisible()) preview_->setGeometry(parentWidget()->rect());
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* RemoteToolbar::buildToolbar(QWidget* parent) {
  const bool horizontal = isHorizontalEdge(dockEdge_);
  const AppTheme& theme = MyTheme::of(window_).theme();
  auto* root = new QWidget(parent);
  auto* stack = new QBoxLayout(horizontal ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, root);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* frame = new QFrame(root);
  frame->setObjectName("remote_toolbar_row");
  frame->setStyleSheet(QString("QFrame#remote_toolbar_row { background: %1; border: 1px solid %2; border-radius: %3px; }"
                               "QMenu { padding: %5px %6px; }"
                               "QMenu::item { min-width: 64px; min-height: 32px; border-radius: 3px; }"
                               "QMenu::separator { background: %4; height: 1px; margin: 7px 0; }")
                           .arg(cssColor(theme.palette.color(QPalette::Window)), cssColor(theme.colors.toolbarBorder))
                           .arg(kRowRadius)
                           .arg(cssColor(theme.colors.toolbarDivider))
                           .arg(kMenuEndPadding)
                           .arg(kMenuSidePadding));
  auto* frameLayout = new QBoxLayout(QBoxLayout::LeftToRight, frame);
  frameLayout->setContentsMargins(1, 1, 1, 1);
  auto* row = new QWidget();
  row->setObjectName("remote_toolbar_buttons");
  row->setProperty(kEdgeProperty, toolbarEdgeName(dockEdge_));
  auto* buttons = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, row);
  buttons->setContentsMargins(horizontal ? kRowGap : 0, horizontal ? 0 : kRowGap, horizontal ? kRowGap : 0,
                              horizontal ? 0 : kRowGap);
  buttons->setSpacing(0);

  // The display menu's pending window fit may run after this toolbar went.
  const ToolbarMenuContext context{args_.id, args_.ffi, args_.state,
                                   [self = QPointer<RemoteToolbar>(this)](bool on) {
                                     if (self) self->setFullscreen(on);
                                   }};
  const PeerInfo& pi = args_.ffi->ffiModel().pi();
  const bool switchAllowed = displaySwitchAllowed();
  const auto add = [&](QWidget* button) {
    if (button) buttons->addWidget(button, 0, Qt::AlignCenter);
  };
  add(buildPinButton(row));
  if (pi.displaysCount() > 1 && localBool(kMainMonitorSwitchOption) && switchAllowed) {
    add(buildMainMonitorSwitchButton(context, row));
  }
  add(buildMobileActionButton(row));
  if (pi.displaysCount() >= 2 && switchAllowed) add(buildMonitorMenu(context, row));
  add(buildControlMenu(context, row));
  add(buildDisplayMenu(context, row));
  if (args_.ffi->connType() == ConnType::kDefaultConn) add(buildKeyboardMenu(context, row));
  add(buildChatMenu(row));
  add(buildVoiceCallMenu(context, row));
  add(buildCloseMenu(context, row));

  // A row longer than the window scrolls along its axis.
  auto* scroll = new QScrollArea(frame);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  scroll->setWidget(row);
  rowSize_ = row->sizeHint();
  scroll->setFixedSize(scrollExtent(rowSize_, parentSize(), horizontal));
  scroll_ = scroll;
  frameLayout->addWidget(scroll);

  QWidget* handle = buildHandle(root);
  // The handle lies on the side away from the edge.
  const bool handleAfter = dockEdge_ == ToolbarEdge::top || dockEdge_ == ToolbarEdge::left;
  if (!handleAfter) stack->addWidget(handle, 0, Qt::AlignCenter);
  stack->addWidget(frame, 0, Qt::AlignCenter);
  if (handleAfter) stack->addWidget(handle, 0, Qt::AlignCenter);
  return root;
}

QWidget* RemoteToolbar::buildHandle(QWidget* parent) {
  const bool horizontal = isHorizontalEdge(dockEdge_);
  const AppTheme& theme = MyTheme::of(window_).theme();
  ToolbarState& state = *args_.state;
  auto* handle = new QFrame(parent);
  handle->setObjectName("remote_toolbar_handle");
  // Styled by a property, not by its name: collapsed, the handle is the root and is renamed.
  handle->setProperty(kHandleProperty, true);
  QColor hover = theme.accent;
  hover.setAlphaF(0.15);
  const QColor icons = theme.palette.color(QPalette::WindowText);
  handle->setStyleSheet(QString("QFrame[%5=\"true\"] { background: %1; border: 1px solid %2; %3 }"
                                "QToolButton { border: none; padding: 0; margin: 0; background: transparent; }"
                                "QToolButton:hover { background: %4; }")
                            .arg(cssColor(theme.palette.color(QPalette::Window)), cssColor(theme.colors.toolbarBorder),
                                 handleRadii(dockEdge_), cssColor(hover), kHandleProperty));
  auto* layout = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, handle);
  layout->setContentsMargins(horizontal ? 4 : 0, horizontal ? 0 : 4, horizontal ? 4 : 0, horizontal ? 0 : 4);
  layout->setSpacing(2);
  if (horizontal) {
    handle->setFixedHeight(kHandleThickness);
  } else {
    handle->setFixedWidth(kHandleThickness);
  }
  layout->addWidget(new Grip(*this, horizontal, handle), 0, Qt::AlignCenter);
  if (state.collapse()) {
    const ToolbarMenuContext context{args_.id, args_.ffi, args_.state, [this](bool on) { setFullscreen(on); }};
    if (QWidget* monitor = buildMinimizedMonitorSwitchButton(context, handle)) {
      monitor->setProperty(kEdgeProperty, toolbarEdgeName(dockEdge_));
      layout->addWidget(monitor, 0, Qt::AlignCenter);
    }
  }
  const auto handleButton = [&](const QString& name, const QString& tooltip, const QString& icon,
                                std::function<void()> onPressed) {
    auto* button = new QToolButton(handle);
    button->setObjectName(name);
    button->setToolTip(translated(window_, tooltip));
    button->setIcon(QIcon(svgPixmap(":/" + icon, QSize(kHandleIconSize, kHandleIconSize), svgColor(icons))));
    button->setIconSize(QSize(kHandleIconSize, kHandleIconSize));
    button->setFixedSize(kHandleThickness - 2, kHandleThickness - 2);
    button->setProperty("asset", icon);
    QObject::connect(button, &QToolButton::clicked, button, std::move(onPressed));
    layout->addWidget(button, 0, Qt::AlignCenter);
  };
  std::shared_ptr<StateGlobal> global = window_.registry().find<StateGlobal>();
  const bool fullscreen = global && global->fullscreen()();
  QPointer<RemoteToolbar> self(this);
  handleButton("remote_toolbar_fullscreen", fullscreen ? "Exit Fullscreen" : "Fullscreen",
               fullscreen ? "assets/fullscreen_exit.svg" : "assets/fullscreen.svg",
               [self, fullscreen] {
                 if (self) self->setFullscreen(!fullscreen);
               });
  handleButton("remote_toolbar_collapse", state.collapse() ? "Show Toolbar" : "Hide Toolbar",
               collapseIcon(dockEdge_, state.collapse()), [self] {
                 if (!self) return;
                 QCoro::Task<BridgeResult<bridge::Unit>> switching =
                     self->args_.state->switchCollapse(self->args_.ffi->sessionId());
               });
  handle_ = handle;
  return handle;
}

QWidget* RemoteToolbar::buildPinButton(QWidget* parent) {
  const bool pinned = args_.state->pin();
  const QColor blue = MyTheme::of(window_).theme().accent;
  std::weak_ptr<ToolbarState> state = args_.state;
  QToolButton* button = rowIconButton(translated(window_, pinned ? "Unpin Toolbar" : "Pin Toolbar"),
                                      pinned ? "assets/pinned.svg" : "assets/unpinned.svg",
                                      pinned ? blue : kInactiveColor, pinned ? blue.darker(120) : kHoverInactiveColor,
                                      [state] {
                                        if (std::shared_ptr<ToolbarState> held = state.lock()) {
                                          QCoro::Task<BridgeResult<bridge::Unit>> saving = held->switchPin();
                                        }
                                      },
                                      parent);
  button->setObjectName("remote_toolbar_pin");
  return button;
}

QWidget* RemoteToolbar::buildMobileActionButton(QWidget* parent) {
  if (args_.ffi->ffiModel().pi().platform != "Android") return nullptr;
  const bool visible = mobileActionsOverlayVisible(window_)();
  const QColor blue = MyTheme::of(window_).theme().accent;
  WindowContext* window = &window_;
  QToolButton* button = rowIconButton(
      translated(window_, "Mobile Actions"), "assets/actions_mobile.svg", visible ? blue : kInactiveColor,
      visible ? blue.darker(120) : kHoverInactiveColor,
      [window] { setMobileActionsOverlayVisible(*window, !mobileActionsOverlayVisible(*window)()); }, parent);
  button->setObjectName("remote_toolbar_mobile_actions");
  return button;
}

QWidget* RemoteToolbar::buildChatMenu(QWidget* parent) {
  std::weak_ptr<FFI> session = args_.ffi;
  WindowContext* window = &window_;
  const QString peerId = args_.id;
  // The entry places the chat under the button, which exists only once the fill is made.
  auto chat = std::make_shared<QPointer<QToolButton>>();
  const QPointer<QWidget> page = parentWidget();
  const auto openChat = [session, peerId, chat, page] {
    std::shared_ptr<FFI> ffi = session.lock();
    if (!ffi) return;
    // In the coordinates of the page the toolbar floats over, whose overlay holds the chat window.
    std::optional<QPointF> at;
    QWidget* over = page ? page.data() : (*chat ? (*chat)->window() : nullptr);
    if (*chat && (*chat)->isVisible() && over) at = QPointF((*chat)->mapTo(over, QPoint(0, kChatOverlayDrop)));
    ffi->chatModel().changeCurrentKey(peerId, ffi->chatModel().clientModeId());
    ffi->chatModel().toggleChatOverlay(at);
  };
  QToolButton* button = makeIconSubmenuButton(
      translated(window_, "Chat"), "assets/chat.svg",
      [session, window, openChat](QMenu& menu) {
        trackPointerOver(menu, session);
        addMenuButton(menu, session, translated(*window, "Text chat"), openChat);
      },
      parent);
  *chat = button;
  const QColor blue = MyTheme::of(window_).theme().accent;
  button->setStyleSheet(iconButtonStyle(blue, blue.darker(120)) +
                        "QToolButton::menu-indicator { image: none; width: 0; }");
  button->setIcon(QIcon(svgPixmap(":/assets/chat.svg", QSize(kIconSize, kIconSize), svgColor(QColor(Qt::white)))));
  button->setIconSize(QSize(kIconSize, kIconSize));
  button->setFixedSize(kIconButtonSize + 4, kIconButtonSize + 12);
  button->setObjectName("remote_toolbar_chat");
  return button;
}

}  // namespace vantor::ui
