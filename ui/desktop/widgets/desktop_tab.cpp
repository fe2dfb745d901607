#include "ui/desktop/widgets/desktop_tab.h"

#include "ui/common/curves.h"
#include "ui/common/text_format.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/images.h"
#include "ui/common/window_helpers.h"
#include "ui/desktop/widgets/action_icon.h"
#include "ui/desktop/widgets/menu_entries.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantor::ui {
namespace {

// How a tab shows: its state's colours of the bar's theme, the selected tab's background and
// border, and the divider after it.
struct TabLook {
  const TabbarTheme& colors;
  bool selected = false;
  bool dividerAfter = false;
  std::optional<QColor> selectedBorder;
};

// One tab of the strip: icon and label, and a close button shown while hovered when closable.
// Presses on it stay with it, so dragging a tab never drags the window.
class TabButton : public QWidget {
 public:
  static constexpr int kIconSize = 18;

  // `icon`: null when the tab shows none. `custom`: the tab's own label widget, or null.
  TabButton(QString label, QWidget* custom, const QIcon* icon, bool closable, TabLook look,
            std::function<void()> onClick, std::function<void()> onCloseClick, std::function<void(QPoint)> onMenu)
      : look_(std::move(look)), closable_(closable), onClick_(std::move(onClick)), onMenu_(std::move(onMenu)) {
    setObjectName("tab");
    const TabbarTheme& colors = look_.colors;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 4, 0);
    row->setSpacing(4);
    if (icon) {
      auto* shown = new QLabel(this);
      shown->setObjectName("tab_icon");
      const QColor tint = look_.selected ? colors.selectedTabIconColor : colors.unSelectedTabIconColor;
      const QSize size(kIconSize, kIconSize);
      QImage image = icon->pixmap(size).toImage();
      shown->setPixmap(QPixmap::fromImage(ColorFilter{tint}.apply(std::move(image))));
      shown->setFixedSize(size);
      row->addWidget(shown);
    }
    if (custom) {
      custom->setParent(this);
      row->addWidget(custom);
      label_ = custom->findChild<QLabel*>("tab_label");
    }
    if (!label_) {
      label_ = new QLabel(label, this);
      label_->setObjectName("tab_label");
      label_->setVisible(!custom);
      row->addWidget(label_);
    }
    QPalette text = label_->palette();
    text.setColor(QPalette::WindowText, look_.selected ? colors.selectedTextColor : colors.unSelectedTextColor);
    label_->setPalette(text);
    close_ = new QToolButton(this);
    close_->setObjectName("tab_close");
    close_->setAutoRaise(true);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setFixedSize(kIconSize, kIconSize);
    close_->setIconSize(QSize(kIconSize - 4, kIconSize - 4));
    close_->setIcon(QIcon(svgPixmap(":/assets/close.svg", close_->iconSize(),
                                    svgColor(look_.selected ? colors.selectedIconColor : colors.unSelectedIconColor))));
    close_->setStyleSheet(QString("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                  "QToolButton:hover { background: %2; }")
                              .arg(kIconSize / 2)
                              .arg(colors.closeHoverColor.name(QColor::HexArgb)));
    close_->setVisible(false);
    connect(close_, &QToolButton::clicked, this, [onCloseClick = std::move(onCloseClick)] { onCloseClick(); });
    row->addWidget(close_);
  }
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (look_.selected) {
      painter.fillRect(rect(), look_.colors.selectedTabBackgroundColor);
      if (look_.selectedBorder) painter.fillRect(0, height() - 1, width(), 1, *look_.selectedBorder);
    }
    if (look_.dividerAfter) painter.fillRect(width() - 1, height() / 4, 1, height() / 2, look_.colors.dividerColor);
  }
  void enterEvent(QEnterEvent*) override { close_->setVisible(closable_); }
  void leaveEvent(QEvent*) override { close_->setVisible(false); }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton && onMenu_) onMenu_(event->globalPosition().toPoint());
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_();
    event->accept();
  }

 private:
  TabLook look_;
  bool closable_;
  std::function<void()> onClick_;
  std::function<void(QPoint)> onMenu_;
  QLabel* label_ = nullptr;
  QToolButton* close_;
};

// A strip of the window's border: a press there lets the system resize the window.
class ResizeEdge : public QWidget {
 public:
  ResizeEdge(Qt::Edges edges, QWidget* parent) : QWidget(parent), edges_(edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
      const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
      setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else {
      setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }
  }
  Qt::Edges edges() const { return edges_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (QWindow* handle = window()->windowHandle()) handle->startSystemResize(edges_);
  }

 private:
  Qt::Edges edges_;
};

// The close icon at the end of a drop-down row: red while the pointer is on it.
class DropDownCloseIcon : public QToolButton {
 public:
  explicit DropDownCloseIcon(QColor color) : color_(color) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(24, 24);
    setIconSize(QSize(16, 16));
    setStyleSheet("QToolButton { border: none; background: transparent; }");
    paintIn(color_);
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    paintIn(Qt::red);
    QToolButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    paintIn(color_);
    QToolButton::leaveEvent(event);
  }

 private:
  void paintIn(QColor color) { setIcon(QIcon(svgPixmap(":/assets/close.svg", iconSize(), svgColor(color)))); }

  QColor color_;
};

// A drop-down row: the tab's number and label, and while hovered a close icon when the tab
// can be closed from here.
class DropDownRow : public MenuRow {
 public:
  DropDownRow(const AppTheme& theme, const QString& text, bool closable) : MenuRow(theme, {12, 0, 4, 0}, {}) {
    setFixedHeight(DesktopTab::kDropDownRowHeight);
    QWidget* label = MenuEntryButton::text(text)(MenuEntryBase::enabledStyle(theme));
    // A tab's label is a peer's ID or name, or an alias: shown as it is.
    if (auto* shown = qobject_cast<QLabel*>(label)) shown->setTextFormat(Qt::PlainText);
    content()->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
    content()->addStretch();
    if (!closable) return;
    close_ = new DropDownCloseIcon(theme.palette.color(QPalette::Text));
    // Keeps its room while hidden, so the row's width does not jump.
    QSizePolicy keep = close_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    close_->setSizePolicy(keep);
    close_->setVisible(false);
    content()->addWidget(close_, 0, Qt::AlignVCenter);
  }
  DropDownCloseIcon* closeIcon() const { return close_; }

 protected:
  void enterEvent(QEnterEvent* event) override {
    if (close_) close_->setVisible(true);
    MenuRow::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    if (close_) close_->setVisible(false);
    MenuRow::leaveEvent(event);
  }

 private:
  DropDownCloseIcon* close_ = nullptr;
};

// One hidden tab in the drop-down: a click selects it, its close icon (only when `close` is
// given) closes it; both close the menu first.
class DropDownEntry final : public MenuEntryBase {
 public:
  DropDownEntry(QString text, std::function<void()> select, std::function<void()> close)
      : text_(std::move(text)), select_(std::move(select)), close_(std::move(close)) {
    dismissOnClicked = true;
  }
  void build(PopupMenu& menu, const MenuConfig&) override {
    auto self = std::static_pointer_cast<DropDownEntry>(shared_from_this());
    auto* row = new DropDownRow(menu.theme(), text_, static_cast<bool>(close_));
    row->setOnTap([self, row] {
      self->tryPop(row);
      self->select_();
    });
    if (DropDownCloseIcon* icon = row->closeIcon()) {
      QObject::connect(icon, &QToolButton::clicked, row, [self, row] {
        self->tryPop(row);
        self->close_();
      });
    }
    menu.addRow(row);
  }

 private:
  QString text_;
  std::function<void()> select_;
  std::function<void()> close_;
};

}  // namespace

StripScrollController::StripScrollController(QScrollArea& view, FrameScheduler& frames,
                                             std::function<QWidget*(int index)> item)
    : view_(view), frames_(frames), item_(std::move(item)) {}

bool StripScrollController::canScroll() const { return view_.horizontalScrollBar()->maximum() > 0; }

int StripScrollController::offset() const { return view_.horizontalScrollBar()->value(); }

void StripScrollController::animateTo(double offset, Millis duration) {
  QScrollBar* bar = view_.horizontalScrollBar();
  const double from = bar->value();
  const double to = std::clamp(offset, double(bar->minimum()), double(bar->maximum()));
  move_ = frames_.startTicker([this, from, to, duration](Millis elapsed) {
    const double done = duration.count() > 0 ? double(elapsed.count()) / double(duration.count()) : 1.0;
    view_.horizontalScrollBar()->setValue(int(std::lround(from + (to - from) * kEase.transform(done))));
    if (done >= 1.0) move_.stop();
  });
}

bool StripScrollController::scrollToIndex(int index) {
  if (index < 0 || index >= itemCount_) return false;
  QWidget* widget = item_(index);
  if (!widget) return false;
  const int start = widget->x(), end = widget->x() + widget->width();
  const int shown = view_.viewport()->width();
  const int now = offset();
  if (start < now || end - start > shown) {
    animateTo(start, kScrollDuration);
  } else if (end > now + shown) {
    animateTo(end - shown, kScrollDuration);
  } else {
    // In view where the strip is now: a move under way would take it out again.
    move_.stop();
  }
  return true;
}

DesktopTab::DesktopTab(DesktopTabController& controller, StateGlobal& state, UiClock& clock, FrameScheduler& frames,
                       int doubleClickTime, DesktopTabOptions options)
    : controller_(controller),
      state_(state),
      clock_(clock),
      doubleClickTime_(doubleClickTime),
      options_(std::move(options)),
      wheelDebounce_(clock, kWheelDebounce) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const bool main = controller_.tabType() == DesktopTabType::kMain;
  bar_ = new QWidget(this);
  bar_->setFixedHeight(28);
  auto* barColumn = new QVBoxLayout(bar_);
  barColumn->setContentsMargins(0, 0, 0, 0);
  barColumn->setSpacing(0);
  auto* rowWidget = new QWidget(bar_);
  rowWidget->setFixedHeight(main ? 27 : 28);
  barColumn->addWidget(rowWidget);
  if (main) {
    auto* divider = new QWidget(bar_);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    barColumn->addWidget(divider);
  }
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* blank = new QWidget(rowWidget);
  blank->setFixedWidth(kBlankWidth);
  auto* buttons = new QHBoxLayout(blank);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  closeButton_ = addWindowButton(buttons, QStringLiteral("×"), [this] {
    if (options_.onCloseButton) {
      options_.onCloseButton();
    } else {
      window()->close();
    }
  });
  minimizeButton_ = addWindowButton(buttons, QStringLiteral("–"), [this] { window()->showMinimized(); });
  maximizeButton_ = addWindowButton(buttons, QStringLiteral("□"), [this] { toggleMaximize(); });
  row->addWidget(blank);
  // The strip scrolls in a viewport taking the free width; its tabs sit at its start.
  stripView_ = new QScrollArea(rowWidget);
  stripView_->setFrameShape(QFrame::NoFrame);
  stripView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stripView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stripView_->setWidgetResizable(true);
  strip_ = new QWidget;
  stripLayout_ = new QHBoxLayout(strip_);
  stripLayout_->setContentsMargins(0, 0, 0, 0);
  stripLayout_->setSpacing(0);
  stripView_->setWidget(strip_);
  stripView_->viewport()->setAutoFillBackground(false);
  strip_->setAutoFillBackground(false);
  row->addWidget(stripView_, 1);
  stripScroll_ = std::make_unique<StripScrollController>(*stripView_, frames, [this](int index) -> QWidget* {
    return index < static_cast<int>(stripTabs_.size()) ? stripTabs_[index].widget.data() : nullptr;
  });
  row->addSpacing(10);
  if (!options_.theme) {
    fallbackTheme_.tabbar = TabbarTheme::light();
    options_.theme = &fallbackTheme_;
  }
  dropDown_ = new ActionIcon(QString(), QIcon(),
                             [this] {
                               if (dropDownPressedAt_) openDropDown(*dropDownPressedAt_);
                             },
                             12, 27, {}, rowWidget);
  styleDropDown();
  dropDown_->setOnTapDown([this](QPoint at) { dropDownPressedAt_ = at; });
  dropDown_->setVisible(false);
  row->addWidget(dropDown_);
  if (options_.tail) row->addWidget(options_.tail);
  // Presses on the blank and the strip's free room reach the bar's row.
  rowWidget->installEventFilter(this);
  blank->installEventFilter(this);
  strip_->installEventFilter(this);
  stripView_->viewport()->installEventFilter(this);
  connect(stripView_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateInvisibleKeys(); });
  invisibleKeysChanged_ =
      invisibleKeys_.listen([this](const QStringList&) { dropDown_->setVisible(dropDownApplies()); });
  column->addWidget(bar_);

  pages_ = new QStackedWidget(this);
  if (controller_.tabType() == DesktopTabType::kRemoteScreen) {
    pages_->setAutoFillBackground(true);
    QPalette black = pages_->palette();
    black.setColor(QPalette::Window, Qt::black);
    pages_->setPalette(black);
  }
  column->addWidget(pages_, 1);

  bar_->setVisible(state_.showTabBar()());
  tabBarShown_ = state_.showTabBar().listen([this](bool show) { bar_->setVisible(show); });
  connect(&controller_, &DesktopTabController::changed, this, [this] {
    stripScroll_->setItemCount(controller_.length());
    rebuildStrip();
    syncPages();
    updateInvisibleKeys();
    dropDown_->setVisible(dropDownApplies());
  });
  connect(&controller_, &DesktopTabController::pageRequested, this, &DesktopTab::showPage);
  stripScroll_->setItemCount(controller_.length());
  rebuildStrip();
  syncPages();
  updateInvisibleKeys();
  showPage(controller_.selected());

  for (Qt::Edges edges : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                          Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                          Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge}) {
    resizeEdges_.push_back(new ResizeEdge(edges, this));
  }
  resizeEdgeSize_ = state_.resizeEdgeSize().listen([this](double) { placeResizeEdges(); });
  placeResizeEdges();
}

QAbstractButton* DesktopTab::addWindowButton(QHBoxLayout* row, const QString& glyph, std::function<void()> act) {
  auto* button = new QToolButton(row->parentWidget());
  button->setText(glyph);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setFixedSize(kBlankWidth / 3, controller_.tabType() == DesktopTabType::kMain ? 27 : 28);
  connect(button, &QToolButton::clicked, this, [act = std::move(act)] { act(); });
  row->addWidget(button);
  return button;
}

void DesktopTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeResizeEdges();
}

void DesktopTab::placeResizeEdges() {
  const int edge = static_cast<int>(state_.resizeEdgeSize()());
  const int w = width(), h = height();
  for (QWidget* widget : resizeEdges_) {
    widget->setVisible(edge > 0);
    if (edge <= 0) continue;
    const Qt::Edges edges = static_cast<ResizeEdge*>(widget)->edges();
    const int x = edges & Qt::LeftEdge ? 0 : edges & Qt::RightEdge ? w - edge : edge;
    const int y = edges & Qt::TopEdge ? 0 : edges & Qt::BottomEdge ? h - edge : edge;
    const int across = edges & (Qt::LeftEdge | Qt::RightEdge) ? edge : w - 2 * edge;
    const int down = edges & (Qt::TopEdge | Qt::BottomEdge) ? edge : h - 2 * edge;
    widget->setGeometry(x, y, across, down);
    widget->raise();
  }
}

bool DesktopTab::stripShown() const { return !strip_->isHidden(); }

bool DesktopTab::tapMoveArea() {
  if (!options_.showMaximize) return false;
  if (options_.tapsToggleMaximize && !options_.tapsToggleMaximize()) return false;
  const Millis now = clock_.now();
  const bool doubleTap = lastTap_ && now - *lastTap_ < doubleClickTime_;
  lastTap_ = now;
  if (!doubleTap) return false;
  toggleMaximize();
  return true;
}

bool DesktopTab::toggleMaximize() {
  QWidget* top = window();
  const bool maximize = !top->isMaximized();
  if (maximize) {
    top->showMaximized();
  } else {
    top->showNormal();
  }
  state_.setMaximized(maximize);
  return maximize;
}

bool DesktopTab::eventFilter(QObject* watched, QEvent* event) {
  // The viewport and the strip's tabs are watched for what they show of the tabs.
  if (event->type() == QEvent::Resize || event->type() == QEvent::Move) updateInvisibleKeys();
  const bool tab = std::any_of(stripTabs_.begin(), stripTabs_.end(),
                               [watched](const StripTab& entry) { return entry.widget == watched; });
  if (event->type() == QEvent::Wheel && watched == stripView_->viewport()) {
    return wheelOverStrip(*static_cast<QWheelEvent*>(event));
  }
  if (tab) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) pressedAt_ = mouse->globalPosition().toPoint();
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (pressedAt_ && (mouse->globalPosition().toPoint() - *pressedAt_).manhattanLength() >=
                            QApplication::startDragDistance()) {
        pressedAt_.reset();
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (pressedAt_) {
        pressedAt_.reset();
        tapMoveArea();
      }
      return true;
    default:
      return QWidget::eventFilter(watched, event);
  }
}

double DesktopTab::wheelScrollDelta(const QWheelEvent& event) {
  // Wheels turn the other way round: away from the user scrolls back.
  if (!event.pixelDelta().isNull()) return -event.pixelDelta().y();
  return -event.angleDelta().y() / 120.0 * kWheelNotchPixels;
}

bool DesktopTab::wheelOverStrip(const QWheelEvent& event) {
  // The strip scrolls only through its own eased move, never by the view's own wheel handling.
  if (!stripScroll_->canScroll()) return true;
  const double delta = wheelScrollDelta(event);
  wheelDebounce_.start([this, delta] {
    stripScroll_->animateTo(stripScroll_->offset() + kWheelScrollFactor * delta, kWheelScrollDuration);
  });
  return true;
}

void DesktopTab::showRightMenu(QMenu* menu, QPoint at) {
  if (rightMenu_) rightMenu_->close();
  rightMenu_ = menu;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(at);
  QPointer<QMenu> shown = menu;
  rightMenuLimit_ = clock_.startTimer(kRightMenuLimit, false, [shown] {
    if (shown) shown->close();
  });
}

int DesktopTab::doubleClickTimeOf(bridge::Bridge* core) {
  constexpr int kUnanswered = 500;
  if (!core) return kUnanswered;
  const bridge::BridgeResult<int32_t> asked = core->getDoubleClickTime();
  return asked ? asked.value() : kUnanswered;
}

QString DesktopTab::tablabelGetter(bridge::Bridge& bridge, const QString& peerId) {
  const bridge::BridgeResult<QString> alias = bridge.mainGetPeerOptionSync(peerId, "alias");
  return getDesktopTabLabel(bridge, peerId, alias ? alias.value() : QString());
}

QWidget* DesktopTab::makeTab(int index, const TabInfo& tab) {
  const bool main = controller_.tabType() == DesktopTabType::kMain;
  QString label = shownLabel(tab);
  if (main && options_.translate) label = options_.translate(label);
  std::function<void(QPoint)> menu;
  if (options_.tabMenuBuilder) {
    menu = [this, key = tab.key](QPoint at) {
      if (QMenu* built = options_.tabMenuBuilder(key)) showRightMenu(built, at);
    };
  }
  const QString key = tab.key;
  const bool selected = index == controller_.selected();
  const bool nextSelected = index + 1 == controller_.selected();
  // The icon area shows only when the tab has both icons.
  const bool withIcon = !tab.selectedIcon.isNull() && !tab.unselectedIcon.isNull();
  const QIcon* icon = withIcon ? (selected ? &tab.selectedIcon : &tab.unselectedIcon) : nullptr;
  QWidget* custom = options_.labelBuilder ? options_.labelBuilder(key, label) : nullptr;
  auto* button = new TabButton(
      label, custom, icon, tab.closable,
      {options_.theme->tabbar, selected, !selected && !nextSelected, options_.selectedBorderColor},
      [this, key] {
        // The index may have moved since the strip was built.
        for (int i = 0; i < controller_.length(); ++i) {
          if (controller_.tabs()[i].key != key) continue;
          controller_.jumpTo(i);
          if (i < controller_.length() && controller_.tabs()[i].onTap) controller_.tabs()[i].onTap();
          return;
        }
      },
      [this, key] {
        for (int i = 0; i < controller_.length(); ++i) {
          if (controller_.tabs()[i].key != key) continue;
          // Closing may drop the tab, and its callback with it.
          if (const std::function<void()> onClose = controller_.tabs()[i].onClose) {
            onClose();
          } else {
            controller_.remove(i);
          }
          return;
        }
      },
      std::move(menu));
  button->setFixedHeight(main ? 27 : 28);
  QLabel* text = button->label();
  text->setMaximumWidth(options_.maxLabelWidth);
  // A label is a peer's ID or name, or an alias from the address book: shown as it is.
  text->setTextFormat(Qt::PlainText);
  text->setText(QFontMetrics(text->font()).elidedText(label, Qt::ElideRight, options_.maxLabelWidth));
  if (!main) text->setToolTip(plainToolTip(label));
  return button;
}

void DesktopTab::setTheme(const AppTheme& theme) {
  options_.theme = &theme;
  styleDropDown();
  for (StripTab& tab : stripTabs_) tab.look.clear();  // every tab is drawn in the new colours
  rebuildStrip();
  update();
}

void DesktopTab::styleDropDown() {
  paintTabbarGlyph(*dropDown_, ":/assets/arrow_drop_down.svg", options_.theme->tabbar);
}

void DesktopTab::followWindowTheme(WindowContext& window) {
  MyTheme& theme = MyTheme::of(window);
  setTheme(theme.theme());
  QPointer<WindowContext> owner = &window;
  themeChanged_ = theme.shownDark().listen([this, owner](bool) {
    if (owner) setTheme(MyTheme::of(*owner).theme());
  });
}

void DesktopTab::rebuildStrip() {
  std::vector<StripTab> old = std::exchange(stripTabs_, {});
  while (QLayoutItem* item = stripLayout_->takeAt(0)) delete item;  // the widgets stay in the strip
  const bool hidden = controller_.tabType() == DesktopTabType::kMain && controller_.length() == 1;
  strip_->setHidden(hidden);
  if (!hidden) {
    for (int i = 0; i < controller_.length(); ++i) {
      const TabInfo& info = controller_.tabs()[i];
      QString look = tabLook(i, info);
      auto kept = std::find_if(old.begin(), old.end(),
                               [&](const StripTab& t) { return t.widget && t.key == info.key && t.look == look; });
      QPointer<QWidget> tab;
      if (kept != old.end()) {
        tab = std::exchange(kept->widget, nullptr);
      } else {
        tab = makeTab(i, info);
        tab->installEventFilter(this);
      }
      stripLayout_->addWidget(tab);
      stripTabs_.push_back({tab, info.key, std::move(look)});
    }
  }
  for (const StripTab& gone : old) {
    if (!gone.widget) continue;
    gone.widget->removeEventFilter(this);
    gone.widget->deleteLater();
  }
  stripLayout_->addStretch(1);
}

QString DesktopTab::tabLook(int index, const TabInfo& tab) const {
  const int selected = controller_.selected();
  return QStringList{shownLabel(tab), QString::number(tab.closable), QString::number(index == selected),
                     QString::number(index + 1 == selected), QString::number(tab.selectedIcon.cacheKey()),
                     QString::number(tab.unselectedIcon.cacheKey())}
      .join('\n');
}

QString DesktopTab::shownLabel(const TabInfo& tab) const {
  return options_.labelGetter ? options_.labelGetter(tab.label) : tab.label;
}

void DesktopTab::updateInvisibleKeys() {
  QStringList keys = invisibleKeys_();
  keys.removeIf([this](const QString& key) {
    return std::none_of(controller_.tabs().begin(), controller_.tabs().end(),
                        [&key](const TabInfo& tab) { return tab.key == key; });
  });
  const QWidget* view = stripView_->viewport();
  for (const auto& [widget, key, look] : stripTabs_) {
    // Not laid out yet: nothing to tell.
    if (!widget || widget->width() <= 0) continue;
    const QRect shown = QRect(widget->mapTo(view, QPoint(0, 0)), widget->size()).intersected(view->rect());
    const bool visible = shown.width() >= kVisibleShare * widget->width();
    if (visible) {
      keys.removeAll(key);
    } else if (!keys.contains(key)) {
      keys.append(key);
    }
  }
  invisibleKeys_.set(std::move(keys));
}

bool DesktopTab::dropDownApplies() const {
  switch (controller_.tabType()) {
    case DesktopTabType::kRemoteScreen:
    case DesktopTabType::kFileTransfer:
    case DesktopTabType::kViewCamera:
    case DesktopTabType::kPortForward:
    case DesktopTabType::kCm:
      break;
    default:
      return false;
  }
  if (controller_.length() < 2) return false;
  return std::any_of(controller_.tabs().begin(), controller_.tabs().end(),
                     [this](const TabInfo& tab) { return invisibleKeys_().contains(tab.key); });
}

void DesktopTab::openDropDown(QPoint at) {
  if (dropDownMenu_) dropDownMenu_->close();
  MenuEntries entries;
  for (int i = 0; i < controller_.length(); ++i) {
    const TabInfo& tab = controller_.tabs()[i];
    if (!invisibleKeys_().contains(tab.key)) continue;
    std::function<void()> close;
    if (tab.onClose) {
      close = [this, key = tab.key] {
        for (const TabInfo& now : controller_.tabs()) {
          if (now.key != key) continue;
          // Closing may drop the tab, and its callback with it.
          const std::function<void()> onClose = now.onClose;
          if (onClose) onClose();
          return;
        }
      };
    }
    entries.push_back(std::make_shared<DropDownEntry>(
        QString::number(i + 1) + ". " + shownLabel(tab), [this, key = tab.key] { controller_.jumpToByKey(key); },
        std::move(close)));
  }
  dropDownMenu_ = showMenu(clock_, *options_.theme, this, entries, {}, {QRect(at, QSize(0, 0))});
}

void DesktopTab::syncPages() {
  for (const TabInfo& tab : controller_.tabs()) {
    if (tab.page && pages_->indexOf(tab.page) < 0) pages_->addWidget(tab.page);
  }
}

void DesktopTab::showPage(int index) {
  if (index < 0 || index >= controller_.length()) return;
  if (QWidget* page = controller_.tabs()[index].page) pages_->setCurrentWidget(page);
  stripScroll_->setItemCount(controller_.length());
  stripScroll_->scrollToIndex(index);
}

}  // namespace vantor::ui
