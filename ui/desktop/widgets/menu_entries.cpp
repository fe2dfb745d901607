/*
 * Turns menu entries into rows of a PopupMenu: button, switch and sub-menu entries each make a
 * row, connect it and listen to the observables that enable it, restyle it or hold its state. A
 * click on a button or switch first goes through tryPop(), which may close the menu, then to the
 * action or to setOption(). A switch's write runs in the coroutine store(), which calls writeValue
 * and then settle(); the box changes only when the state does. Listeners are handed to the row
 * with keep(), and button and switch labels restyle through a StyleTransition on the menu's clock.
 */
#include "ui/desktop/widgets/menu_entries.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

namespace vantor::ui {
namespace {

using bridge::BridgeResult;
using bridge::Unit;

// Entries name peers by their ID or alias and address books by their names, texts from outside:
// a label shows them as the characters they hold, never as markup.
QLabel* plainLabel(const QString& text) {
  auto* label = new QLabel(text);
  // Has to be set: QLabel's default, Qt::AutoText, would render a text that looks like markup as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

void applyStyle(QLabel& label, const TextStyle& style) {
  // HexArgb keeps the alpha in the style sheet: opaque red is written as #ffff0000.
  label.setStyleSheet(QString("color: %1; font-size: %2px; font-weight: %3;")
                          .arg(style.color.name(QColor::HexArgb))
                          .arg(style.pixelSize)
                          .arg(style.weight));
}

// A row of exactly the row height, `menuWidth` wide when the configuration sets one.
void sizeRow(QWidget& row, const MenuConfig& config) {
  row.setFixedHeight(PopupMenuStyle::kRowHeight);
  if (config.menuWidth) row.setFixedWidth(*config.menuWidth);
}

// The right-pointing arrow of a sub-menu row.
class ArrowIcon final : public QWidget {
 public:
  ArrowIcon(double scale, QColor color) : color_(color) {
    // The cast cuts the fraction off: a scale of 0.8 gives 19.2, so a side of 19 pixels.
    const int side = static_cast<int>(24 * scale);
    setFixedSize(side, side);
  }
  void setColor(QColor color) {
    color_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The path is laid out in a square of 24 units and scaled to the real width: at 19 pixels s is
    // about 0.79, and the tip at (16, 12) lands near (12.7, 9.5).
    const double s = width() / 24.0;
    QPainterPath path;
    path.moveTo(10 * s, 6 * s);
    path.lineTo(16 * s, 12 * s);
    path.lineTo(10 * s, 18 * s);
    path.lineTo(8.6 * s, 16.6 * s);
    path.lineTo(13.2 * s, 12 * s);
    path.lineTo(8.6 * s, 7.4 * s);
    path.closeSubpath();
    painter.fillPath(path, color_);
  }

 private:
  QColor color_;
};

// A check box drawn at `kScale` of its style's size; a click anywhere on it counts.
class ScaledCheckBox final : public QCheckBox {
 public:
  static constexpr double kScale = 0.8;

  // The size the layout works with, matching what paintEvent() draws: a full size of 20 by 19
  // gives 16 by 15.
  QSize sizeHint() const override {
    const QSize full = QCheckBox::sizeHint();
    return {static_cast<int>(std::lround(full.width() * kScale)),
            static_cast<int>(std::lround(full.height() * kScale))};
  }
  // QCheckBox's own minimum is the unscaled size, and the layout would not shrink the box below
  // it.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    painter.scale(kScale, kScale);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style gets the full-size rectangle, as the painter's scale already shrinks the drawing;
    // the scaled rectangle here would shrink it twice.
    option.rect = QRect(QPoint(0, 0), QCheckBox::sizeHint());
    painter.drawControl(QStyle::CE_CheckBox, option);
  }
  bool hitButton(const QPoint& position) const override { return rect().contains(position); }
};

// Mixes colour, size and weight by the same share, with t from 0 (`from`) to 1 (`to`). Numbers are
// rounded to whole ones: weight 400 to 700 at 0.5 gives 550.
TextStyle mixStyle(const TextStyle& from, const TextStyle& to, double t) {
  auto number = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return {mixColor(from.color, to.color, t), number(from.pixelSize, to.pixelSize), number(from.weight, to.weight)};
}

// A row label's style moving to each new one over `PopupMenuStyle::kStyleChange` on the menu's
// clock; `apply` shows each step. Owned by the row.
class StyleTransition final : public QObject {
 public:
  // Calls `apply` once with `shown` before returning, so whatever `apply` uses must exist by then.
  StyleTransition(QWidget& row, UiClock& clock, const TextStyle& shown, std::function<void(const TextStyle&)> apply)
      : QObject(&row), clock_(clock), from_(shown), to_(shown), apply_(std::move(apply)) {
    apply_(shown);
  }

  void moveTo(const TextStyle& target) {
    // A repeated target leaves a running move alone; starting over would delay its end.
    if (target == to_) return;
    // Must come before the lines below, since current() works from to_, started_ and end_. A move
    // turned round halfway thus starts from the mixed style on show, not from either end.
    from_ = current();
    to_ = target;
    started_ = clock_.now();
    frame_ = clock_.startTimer(Millis(16), true, [this] { apply_(current()); });
    // Applies the target itself, because the frames do not land on the end: of 200 ms the last
    // multiple of 16 is 192, which would leave the label at 0.96 of the way.
    end_ = clock_.startTimer(PopupMenuStyle::kStyleChange, false, [this] {
      frame_.stop();
      apply_(to_);
    });
  }

 private:
  TextStyle current() const {
    // An active end_ is the sign that a move is under way; otherwise the target is what shows, and
    // started_ has no meaning.
    if (!end_.active()) return to_;
    // The cast to double keeps the fraction, so 50 of 200 ms gives 0.25 and not 0. The clamp
    // covers a frame that comes late.
    const double progress =
        std::clamp(double((clock_.now() - started_).count()) / PopupMenuStyle::kStyleChange.count(), 0.0, 1.0);
    return mixStyle(from_, to_, progress);
  }

  UiClock& clock_;
  // The two ends of the latest move, equal until the first one starts.
  TextStyle from_;
  TextStyle to_;
  std::function<void(const TextStyle&)> apply_;
  Millis started_{0};
  UiTimer frame_;
  UiTimer end_;
};

// Translucent, so the surface beneath shows through: white at about 70 percent in the dark theme
// (0xB3 is 179 of 255), black at about 54 percent in the light one (0x8A is 138).
QColor unselectedControl(const AppTheme& theme) {
  return theme.dark ? QColor::fromRgba(0xB3FFFFFF) : QColor::fromRgba(0x8A000000);
}

}  // namespace

TextStyle MenuEntryBase::enabledStyle(const AppTheme& theme) { return {theme.palette.color(QPalette::Text), 14, 400}; }

TextStyle MenuEntryBase::disabledStyle() { return {QColor::fromRgba(0xFF9E9E9E), 14, 400}; }

void MenuEntryBase::tryPop(QWidget* row) {
  if (!dismissOnClicked) return;
  PopupMenu::closeMenuOf(row);
  if (onDismissed) onDismissed();
}

void MenuEntryDivider::build(PopupMenu& menu, const MenuConfig& config) {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(config.dividerThickness);
  if (config.menuWidth) line->setFixedWidth(*config.menuWidth);
  menu.addRow(line);
}

MenuEntryButton::MenuEntryButton(LabelBuilder labelBuilder, std::function<void()> action, QMargins padding)
    : labelBuilder(std::move(labelBuilder)), action(std::move(action)), padding(padding) {}

MenuEntryButton::LabelBuilder MenuEntryButton::text(QString text) {
  // Holds its own copy of the text, as it is called again for every step of a style change and
  // makes a new label each time.
  return [text](const TextStyle& style) {
    auto* label = plainLabel(text);
    applyStyle(*label, style);
    return label;
  };
}

void MenuEntryButton::build(PopupMenu& menu, const MenuConfig& config) {
  // Stored in the entry, so that there is a flag to listen to below and a caller can still switch
  // the row through it later.
  if (!enabled) enabled = std::make_shared<Observable<bool>>(true);
  auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
  auto* row = new MenuRow(menu.theme(), padding, {});
  sizeRow(*row, config);
  row->setOnTap([self, row] {
    self->tryPop(row);
    if (self->action) self->action();
  });
  const AppTheme& theme = menu.theme();
  // The row keeps the entry; its label must not.
  auto relabel = [entry = self.get(), row](const TextStyle& style) {
    // Empties the layout completely, stretch included. An item taken out does not own its widget,
    // so both are deleted; for the stretch widget() is null, and deleting that does nothing.
    while (QLayoutItem* item = row->content()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    QWidget* shown = entry->labelBuilder(style);
    // Content that is not a QLabel gives the row no accessible name here.
    if (auto* text = qobject_cast<QLabel*>(shown)) row->setAccessibleName(text->text());
    row->content()->addWidget(shown, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->content()->addStretch();
  };
  // The constructor calls relabel, and that puts the first label into the row. Later steps rebuild
  // the content instead of restyling it, since a builder may return any kind of widget.
  auto* label = new StyleTransition(*row, menu.clock(), enabled->value() ? enabledStyle(theme) : disabledStyle(),
                                    std::move(relabel));
  row->setTapEnabled(enabled->value());
  // Clicks count or stop counting at once while the label is still changing. The listener holds
  // the theme by reference, so the theme must outlive the row.
  row->keep(enabled->listen([row, label, &theme](bool on) {
    row->setTapEnabled(on);
    label->moveTo(on ? enabledStyle(theme) : disabledStyle());
  }));
  menu.addRow(row);
}

void MenuEntrySwitchBase::build(PopupMenu& menu, const MenuConfig& config) {
  if (!labelStyle) labelStyle = std::make_shared<Observable<TextStyle>>(enabledStyle(menu.theme()));
  auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
  auto* row = new MenuRow(menu.theme(), padding, {});
  sizeRow(*row, config);
  row->setOnTap([self, row] {
    self->tryPop(row);
    // Reads the state after tryPop(), so a change made by onDismissed is taken into account. The
    // coroutine starts at once and runs on when this Task object goes away.
    QCoro::Task<BridgeResult<Unit>> storing = self->setOption(!self->state().value());
  });
  row->setTapEnabled(isEnabled());

  row->setAccessibleName(label);
  auto* text = plainLabel(label);
  // Here the label stays one widget and only gets a new style sheet, so the captured pointer holds
  // for as long as the row keeps its content.
  auto* shownStyle = new StyleTransition(*row, menu.clock(), labelStyle->value(),
                                         [text](const TextStyle& style) { applyStyle(*text, style); });
  row->keep(labelStyle->listen([shownStyle](const TextStyle& style) { shownStyle->moveTo(style); }));
  auto* box = new ScaledCheckBox;
  box->setAccessibleName(label);
  box->setChecked(state().value());
  box->setEnabled(isEnabled());
  // clicked comes from the user's clicks and not from setChecked(), so putting the box back here,
  // or updating it from the state's listener, stores nothing. Clicking an empty box gives
  // `checked` true, shows it empty again and asks for true.
  QObject::connect(box, &QCheckBox::clicked, row, [self, row, box](bool checked) {
    // The box shows the state, not the click, until the state itself changes.
    box->setChecked(self->state().value());
    self->tryPop(row);
    QCoro::Task<BridgeResult<Unit>> storing = self->setOption(checked);
  });
  row->keep(state().listen([box](bool on) { box->setChecked(on); }));
  // Unlike the button, no flag is created when there is none; isEnabled() takes its absence as
  // enabled.
  if (enabled) {
    row->keep(enabled->listen([row, box](bool on) {
      row->setTapEnabled(on);
      box->setEnabled(on);
    }));
  }
  row->content()->addWidget(text, 0, Qt::AlignLeft | Qt::AlignVCenter);
  row->content()->addStretch();
  row->content()->addWidget(box, 0, Qt::AlignRight | Qt::AlignVCenter);
  menu.addRow(row);
}

// shared_from_this() requires that a shared_ptr already owns the entry.
QCoro::Task<BridgeResult<Unit>> MenuEntrySwitchBase::setOption(std::optional<bool> value) {
  return store(std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this()), value);
}

// Static, with `self` passed by value: the coroutine's frame holds its own reference, so the entry
// lasts through both waits even when the menu and its rows are gone.
QCoro::Task<BridgeResult<Unit>> MenuEntrySwitchBase::store(std::shared_ptr<MenuEntrySwitchBase> self,
                                                           std::optional<bool> value) {
  if (!value) co_return Unit{};
  QCoro::Task<BridgeResult<Unit>> writing = self->writeValue(*value);
  BridgeResult<Unit> written = co_await std::move(writing);
  // Returns before settle(), so after a failed write the state is not touched and its listeners do
  // not run.
  if (!written.ok()) co_return written;
  QCoro::Task<BridgeResult<Unit>> settling = self->settle(*value);
  BridgeResult<Unit> settled = co_await std::move(settling);
  co_return settled;
}

MenuEntrySwitch::MenuEntrySwitch(Read readValue, Write writeValue, QString label)
    : MenuEntrySwitchBase(std::move(label), std::move(writeValue)), readValue(std::move(readValue)) {}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::make(Read readValue, Write writeValue, QString label,
                                                       Options options) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<MenuEntrySwitch> entry(
      new MenuEntrySwitch(std::move(readValue), std::move(writeValue), std::move(label)));
  entry->dismissOnClicked = options.dismissOnClicked;
  entry->enabled = std::move(options.enabled);
  entry->padding = options.padding;
  // Comes after the shared_ptr exists, which readBack() holds on to. It runs up to its first wait
  // right here: a reader that answers at once has set `value` before make() returns.
  QCoro::Task<BridgeResult<Unit>> reading = readBack(entry);
  return entry;
}

// Ignores the written value and asks the store: if true was accepted but false is still held, the
// switch ends at false.
QCoro::Task<BridgeResult<Unit>> MenuEntrySwitch::settle(bool) {
  return readBack(std::static_pointer_cast<MenuEntrySwitch>(shared_from_this()));
}

QCoro::Task<BridgeResult<Unit>> MenuEntrySwitch::readBack(std::shared_ptr<MenuEntrySwitch> self) {
  QCoro::Task<BridgeResult<bool>> reading = self->readValue();
  BridgeResult<bool> read = co_await std::move(reading);
  // A failed read leaves the last known value, or the initial false when it was the first read.
  if (!read.ok()) co_return read.error();
  self->value.set(read.value());
  co_return Unit{};
}

MenuEntrySwitchSync::MenuEntrySwitchSync(std::shared_ptr<Observable<bool>> value, Write writeValue, QString label)
    : MenuEntrySwitchBase(std::move(label), std::move(writeValue)), value(std::move(value)) {}

QCoro::Task<BridgeResult<Unit>> MenuEntrySwitchSync::settle(bool written) {
  value->set(written);
  co_return Unit{};
}

MenuEntrySubMenu::MenuEntrySubMenu(QString label, MenuEntries subEntries, QMargins padding)
    : label(std::move(label)), subEntries(std::move(subEntries)), padding(padding) {}

void MenuEntrySubMenu::build(PopupMenu& menu, const MenuConfig& config) {
  if (!enabled) enabled = std::make_shared<Observable<bool>>(true);
  // Half of the room a check box takes beyond an icon (a 40-px compact target less 8 for the
  // desktop's density, less the 24-px icon): the arrow lines up with sibling switches' boxes.
  constexpr int kArrowInset = (40 - 8 - 24) / 2;
  // Only the right margin grows, by (40 - 8 - 24) / 2 = 4 pixels.
  const QMargins widened = padding + QMargins(0, 0, kArrowInset, 0);
  // The lambda copies the entry list and the configuration, so it does not depend on the caller's
  // `config` still existing when the sub-menu is built.
  auto* row = new SubmenuRow(menu, widened, enabled, !subEntries.empty(),
                             [entries = subEntries, config](PopupMenu& submenu) {
                               buildEntries(submenu, entries, config);
                             });
  if (config.menuWidth) row->setFixedWidth(*config.menuWidth);
  row->setAccessibleName(label);
  const AppTheme& theme = menu.theme();
  auto* text = plainLabel(label);
  auto* arrow = new ArrowIcon(arrowScale, unselectedControl(theme));
  // Text and arrow change together and at once, with no StyleTransition. The theme is held by
  // reference here too.
  auto show = [text, arrow, &theme](bool on) {
    applyStyle(*text, on ? enabledStyle(theme) : disabledStyle());
    arrow->setColor(on ? unselectedControl(theme) : disabledStyle().color);
  };
  show(enabled->value());
  row->keep(enabled->listen(show));
  row->content()->addWidget(text, 0, Qt::AlignLeft | Qt::AlignVCenter);
  row->content()->addStretch();
  row->content()->addWidget(arrow, 0, Qt::AlignRight | Qt::AlignVCenter);
  menu.addRow(row);
}

PopupMenu* showMenu(UiClock& clock, const AppTheme& theme, QWidget* parent, const MenuEntries& entries,
                    const MenuConfig& config, const MenuPlacement& placement) {
  auto* menu = new PopupMenu(clock, theme, parent);
  // deleteLater() waits for the event loop, so a click handler that closed the menu can still
  // finish with its row. The pointer returned below is good only until that deletion.
  QObject::connect(menu, &PopupMenu::dismissed, menu, &QObject::deleteLater);
  buildEntries(*menu, entries, config);
  menu->popupAt(placement);
  return menu;
}

// Sub-menus come back here through the lambda of MenuEntrySubMenu::build(), so entries can nest.
// Each pointer is dereferenced and must not be null.
void buildEntries(PopupMenu& menu, const MenuEntries& entries, const MenuConfig& config) {
  for (const std::shared_ptr<MenuEntryBase>& entry : entries) entry->build(menu, config);
}

}  // namespace vantor::ui
