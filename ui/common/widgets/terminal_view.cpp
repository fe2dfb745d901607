/*
 * Shows a terminal model's cells in a scroll area and turns keys, pastes, committed text and mouse
 * events into input for it. The terminal's changed signal refreshes the scroll range and asks for
 * a repaint, and paintEvent then reads the cells straight from the buffer. Size goes the other
 * way: font, padding and widget changes pass through layoutTerminal, which turns pixels into
 * columns and rows. The scroll bar's value is the first buffer line shown, while selection anchors
 * add firstLineNumber to it and so do not depend on scrolling. A left press starts a local
 * selection drag only when neither the drag reporter nor the remote program's mouse mode takes it.
 */
#include "ui/common/widgets/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

#include <vterm.h>

namespace vantor::ui {

namespace {

// Used for cells flagged as having default colours; the background is painted once for the whole
// viewport with the view's opacity.
const QColor kBackground(0x1e, 0x1e, 0x1e);
const QColor kForeground(0xe6, 0xe6, 0xe6);
const QColor kSelection(0x26, 0x4f, 0x78);
const QColor kCursor(0xd0, 0xd0, 0xd0);

// Goes with mouse events, while vtermModifiers below serves keys; the two encodings must not be
// mixed. Shift with Control gives 4 | 16 = 20.
int modifierCode(Qt::KeyboardModifiers mods) {
  return (mods & Qt::ShiftModifier ? 4 : 0) | (mods & Qt::AltModifier ? 8 : 0) | (mods & Qt::ControlModifier ? 16 : 0);
}

int vtermModifiers(Qt::KeyboardModifiers mods) {
  int out = VTERM_MOD_NONE;
  if (mods & Qt::ShiftModifier) out |= VTERM_MOD_SHIFT;
  if (mods & Qt::AltModifier) out |= VTERM_MOD_ALT;
  if (mods & Qt::ControlModifier) out |= VTERM_MOD_CTRL;
  return out;
}

// An empty result sends the key on to the Control and text handling in keyPressEvent.
std::optional<int> vtermKey(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Tab: return VTERM_KEY_TAB;
    // Shares Tab's code, so keyPressEvent has to add Shift for the two to differ.
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
  }
  // Qt numbers the function keys consecutively, so F5 gives 4 + 1 = 5. Keys above F12 yield
  // nothing.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1);
  return std::nullopt;
}

}  // namespace

TerminalKeyHandler terminalCopyHandler(LumeoTerminal&, TerminalController&, TerminalKeyHandler fallback) {
  // The terminal and controller are not captured, so the handler holds no reference to them. False
  // means the key was not consumed; the test is needed because calling an empty std::function
  // throws.
  return [fallback = std::move(fallback)](QKeyEvent* event) { return fallback ? fallback(event) : false; };
}

TerminalView::TerminalView(LumeoTerminal& terminal, TerminalController& controller, QWidget* parent)
    : QAbstractScrollArea(parent), terminal_(&terminal), controller_(&controller) {
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setCursor(Qt::IBeamCursor);
  // The background may be translucent, so Qt must not assume that painting covers what lies
  // beneath.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  setTextFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The global position is mapped when the handler asks, not when the pointer moved, so the answer
  // fits the view's place and layout at that moment.
  mouseHandler_ = std::make_shared<WheelButtonFixMouseHandler>([this]() -> std::optional<TerminalCellPos> {
    return cellAt(viewport()->mapFromGlobal(lastPointer_.toPoint()));
  });
  // Comes last because it installs mouseHandler_ and lays the terminal out with the cell size
  // measured by setTextFont.
  attach();
}

TerminalView::~TerminalView() {
  // Drags end while the terminal is still attached; detach then calls into the terminal, which
  // must be alive here.
  dragReporter_.cancel();
  clearSelectionDrag();
  detach();
}

// Must be paired with detach: attaching twice to one terminal would save our own handler as the
// previous one and lose the one to put back.
void TerminalView::attach() {
  previousHandler_ = terminal_->mouseHandler();
  terminal_->setMouseHandler(mouseHandler_);
  terminalChanged_ = connect(terminal_, &LumeoTerminal::changed, this, &TerminalView::onTerminalChanged);
  if (controller_) {
    controllerChanged_ = connect(controller_, &TerminalController::changed, viewport(), qOverload<>(&QWidget::update));
  }
  // layoutTerminal returns early while there is no usable area, so the range is brought up to date
  // separately first.
  updateScrollRange();
  layoutTerminal();
}

void TerminalView::detach() {
  disconnect(terminalChanged_);
  disconnect(controllerChanged_);
  // Only ours is taken off: someone else may have installed theirs meanwhile.
  if (terminal_ && terminal_->mouseHandler() == mouseHandler_) terminal_->setMouseHandler(previousHandler_);
  previousHandler_.reset();
}

// A new terminal means a full detach and attach, a new controller alone swaps just its connection,
// and the same pair only repaints.
void TerminalView::setTerminal(LumeoTerminal& terminal, TerminalController& controller) {
  if (&terminal != terminal_) {
    dragReporter_.cancel();
    clearSelectionDrag();
    // Works on the old terminal_, so it has to run before the pointers change, and attach after.
    detach();
    terminal_ = &terminal;
    controller_ = &controller;
    attach();
  } else if (&controller != controller_.data()) {
    // A reported drag carries on with the new controller, but a selection drag ends, since its
    // range was being set on the old one.
    dragReporter_.updateController(&controller);
    clearSelectionDrag();
    disconnect(controllerChanged_);
    controller_ = &controller;
    controllerChanged_ = connect(controller_, &TerminalController::changed, viewport(), qOverload<>(&QWidget::update));
  }
  viewport()->update();
}

void TerminalView::setTextFont(const QFont& font) {
  font_ = font;
  font_.setStyleHint(QFont::Monospace);
  font_.setFixedPitch(true);
  // The index is a bit set: 0 plain, 1 bold, 2 italic, 3 both. paintEvent builds the same index
  // from a cell's flags.
  for (int variant = 0; variant < 4; ++variant) {
    QFont styled = font_;
    styled.setBold(variant & 1);
    styled.setItalic(variant & 2);
    // Replacing the whole entry also empties its glyph cache, which is needed because glyph
    // indexes are valid for one font only.
    variants_[static_cast<size_t>(variant)] = {QRawFont::fromFont(styled), {}};
  }
  const QFontMetricsF metrics(font_);
  // Rounded up to whole pixels, so an advance of 8.4 gives cells 9 wide and layoutTerminal can
  // pass the size on as integers without loss. The plain style sets the grid for all four
  // variants.
  cell_ = QSizeF(std::ceil(metrics.horizontalAdvance(QLatin1Char('M'))), std::ceil(metrics.height()));
  layoutTerminal();
  viewport()->update();
}

void TerminalView::setPadding(const QMargins& padding) {
  padding_ = padding;
  layoutTerminal();
  viewport()->update();
}

void TerminalView::setBackgroundOpacity(double opacity) {
  opacity_ = std::clamp(opacity, 0.0, 1.0);
  viewport()->update();
}

// Fits whole cells into the viewport less its padding. With 808 by 488 pixels, padding 4 on each
// side and cells of 8 by 16, 800 / 8 gives 100 columns and 480 / 16 gives 30 rows; a partial cell
// is left empty. Without a usable area the terminal keeps its size, otherwise it gets at least one
// column and row.
void TerminalView::layoutTerminal() {
  if (!terminal_ || cell_.width() <= 0 || cell_.height() <= 0) return;
  const QSize area = viewport()->size().shrunkBy(padding_);
  if (area.width() <= 0 || area.height() <= 0) return;
  const int columns = std::max(1, static_cast<int>(area.width() / cell_.width()));
  const int rows = std::max(1, static_cast<int>(area.height() / cell_.height()));
  terminal_->resize(columns, rows, static_cast<int>(cell_.width()), static_cast<int>(cell_.height()));
  updateScrollRange();
}

void TerminalView::updateScrollRange() {
  if (!terminal_) return;
  const VtermScreen& buffer = terminal_->buffer();
  QScrollBar* bar = verticalScrollBar();
  // The scrollback size is also the first line of the live screen, so the bar's maximum shows that
  // screen in full.
  const int top = buffer.scrollbackSize();
  // Read before the range changes: a shrinking range can clamp the bar's value, which calls
  // scrollContentsBy and rewrites followOutput_.
  const bool follow = followOutput_;
  bar->setPageStep(buffer.rows());
  bar->setSingleStep(1);
  bar->setRange(0, top);
  // With the bar at its maximum of 100, five new scrollback lines move the view to 105; a user who
  // had scrolled up to 60 stays at 60.
  if (follow) bar->setValue(top);
  followOutput_ = bar->value() == bar->maximum();
}

void TerminalView::onTerminalChanged() {
  updateScrollRange();
  viewport()->update();
}

int TerminalView::topLine() const { return verticalScrollBar()->value(); }

// Qt calls this when a scroll bar moves. No pixels are shifted: every row is drawn again from
// topLine, and reaching the bottom turns following back on.
void TerminalView::scrollContentsBy(int, int) {
  followOutput_ = verticalScrollBar()->value() == verticalScrollBar()->maximum();
  viewport()->update();
}

// With padding 4 and cells of 8 by 16, the point (21, 37) is 17 and 33 into the text, which is
// column 2, row 2. anchorAt clamps outside points instead of refusing them.
std::optional<TerminalCellPos> TerminalView::cellAt(QPointF local) const {
  if (!terminal_) return std::nullopt;
  const double x = local.x() - padding_.left();
  const double y = local.y() - padding_.top();
  // Tested before the casts, which cut toward zero and would put -0.5 in cell 0.
  if (x < 0 || y < 0) return std::nullopt;
  const int col = static_cast<int>(x / cell_.width());
  const int row = static_cast<int>(y / cell_.height());
  if (col >= terminal_->viewWidth() || row >= terminal_->viewHeight()) return std::nullopt;
  return TerminalCellPos{col, row};
}

std::optional<TerminalAnchor> TerminalView::anchorAt(QPointF local) const {
  if (!terminal_) return std::nullopt;
  const VtermScreen& buffer = terminal_->buffer();
  const int col = std::clamp(static_cast<int>((local.x() - padding_.left()) / cell_.width()), 0, buffer.cols() - 1);
  const int row = std::clamp(static_cast<int>(std::floor((local.y() - padding_.top()) / cell_.height())), 0, buffer.rows() - 1);
  return TerminalAnchor{buffer.firstLineNumber() + topLine() + row, col};
}

TerminalPointerEvent TerminalView::pointerEvent(QMouseEvent* event) const {
  TerminalPointerEvent out;
  out.pointer = 1;
  out.isMouse = event->pointingDevice() == nullptr || event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
  // These are the buttons still down after the event, so this is false for the release of the left
  // button itself.
  out.leftHeld = event->buttons() & Qt::LeftButton;
  out.local = event->position();
  out.modifierCode = modifierCode(event->modifiers());
  return out;
}

void TerminalView::copySelection() {
  if (!terminal_ || !controller_) return;
  const QString text = controller_->selectedText(*terminal_);
  // With nothing selected the clipboard keeps what it holds.
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TerminalView::pasteClipboard() {
  if (!terminal_) return;
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) terminal_->paste(text);
}

void TerminalView::selectAll() {
  if (terminal_ && controller_) controller_->selectAll(*terminal_);
}

// Sends the character as plain text so the emulator does not encode it as a key. Control with Alt
// and M becomes 0x1b 0x0d. The caller must have checked terminal_.
void TerminalView::controlInput(char32_t control, Qt::KeyboardModifiers mods) {
  const QString text(QChar(static_cast<ushort>(control)));
  terminal_->textInput(mods & Qt::AltModifier ? QStringLiteral("\x1b") + text : text);
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
  if (!terminal_) return;
  // Keypad keys carry an extra flag that would defeat the exact comparison below. That comparison
  // also means adding Alt does not trigger the shortcuts.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
    if (event->key() == Qt::Key_C) return copySelection();
    if (event->key() == Qt::Key_V) return pasteClipboard();
    if (event->key() == Qt::Key_A) return selectAll();
  }
  if (controller_ && terminalCopyHandler(*terminal_, *controller_)(event)) return;
  // Named keys come before the text path because Enter, Tab, Backspace and Escape carry text too
  // and would otherwise be sent as characters.
  if (const std::optional<int> key = vtermKey(event->key())) {
    int vmods = vtermModifiers(mods);
    if (event->key() == Qt::Key_Backtab) {
      // Set in a branch of its own, since the mask in the other one would strip Shift and leave a
      // plain Tab.
      vmods |= VTERM_MOD_SHIFT;
    } else if (*key == VTERM_KEY_ENTER || *key == VTERM_KEY_TAB || *key == VTERM_KEY_BACKSPACE ||
               *key == VTERM_KEY_ESCAPE) {
      // With Shift or Control the emulator writes these as CSI u sequences, which the shells and
      // editors on the other side do not read (a command ended with Shift still held would not
      // run): terminals send the key as it is then, after Escape with Alt.
      vmods &= VTERM_MOD_ALT;
    }
    terminal_->keyInput(*key, vmods);
    return;
  }
  if ((mods & Qt::ControlModifier) && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
    // Taken from the key code, because with Control held the event's text is a control character.
    // For the three special letters the low five bits give the character: 'm' is 0x6d, and 0x6d &
    // 0x1f is 0x0d.
    const auto letter = static_cast<char32_t>('a' + (event->key() - Qt::Key_A));
    // The emulator writes Control with i, j and m as CSI u sequences, which the shells and
    // editors on the other side do not read: they get Tab, line feed and return, as every
    // terminal sends them.
    if (letter == 'i' || letter == 'j' || letter == 'm') return controlInput(letter & 0x1f, mods);
    // Shift is dropped, so Control+Shift+D sends the same as Control+D.
    terminal_->charInput(letter, vtermModifiers(mods & ~Qt::ShiftModifier));
    return;
  }
  // Control with "[" is Escape (the same holds for the emulator's CSI u form).
  if ((mods & Qt::ControlModifier) && event->text() == QStringLiteral("\x1b")) return controlInput(0x1b, mods);
  const QString text = event->text();
  // Pressing a modifier alone, for instance, produces no text and is left to the base class.
  if (text.isEmpty()) return QAbstractScrollArea::keyPressEvent(event);
  // The text already reflects Shift ("A", not "a"), so passing it again would count it twice.
  const int vmods = vtermModifiers(mods & ~Qt::ShiftModifier);
  // Whole code points, so a character stored as a surrogate pair is sent once and not as two
  // halves.
  for (const char32_t c : text.toUcs4()) {
    // Control characters left over from keys other than letters are typed as they are; charInput
    // would apply the modifiers to them again.
    if (c < 0x20 && c != 0x1b) {
      terminal_->textInput(QString(QChar(static_cast<ushort>(c))));
    } else {
      terminal_->charInput(c, vmods);
    }
  }
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
  if (terminal_ && !event->commitString().isEmpty()) terminal_->textInput(event->commitString());
  event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return terminal_ != nullptr;
    case Qt::ImCursorRectangle: {
      // The input method's window goes beside the terminal's cursor.
      if (!terminal_) return QRect();
      const VtermScreen& buffer = terminal_->buffer();
      const int row = buffer.scrollbackSize() + buffer.cursorRow() - topLine();
      const QRectF cell(padding_.left() + buffer.cursorCol() * cell_.width(), padding_.top() + row * cell_.height(),
                        cell_.width(), cell_.height());
      // The cell is in viewport coordinates, but the query is answered in those of the widget.
      return cell.toAlignedRect().translated(viewport()->geometry().topLeft());
    }
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  lastPointer_ = event->globalPosition();
  setFocus(Qt::MouseFocusReason);
  if (!terminal_ || !controller_) return;
  // The secondary click is the page's (copy or paste), also while the remote program reports
  // the mouse; without a handler it is reported like the other buttons.
  if (event->button() == Qt::RightButton && onSecondaryTap) {
    onSecondaryTap(event->globalPosition().toPoint(), event->position());
    return;
  }
  // The reporter gets the press before the plain mouse report, so a press it takes is not reported
  // a second time below.
  if (dragReporter_.handleDown(pointerEvent(event), *terminal_, *controller_, this)) {
    clearSelectionDrag();
    return;
  }
  if (terminal_->mouseMode() != TerminalMouseMode::kNone && !controller_->pointerInputSuspended()) {
    reportButton(event, true);
    return;
  }
  if (event->button() != Qt::LeftButton || controller_->pointerInputSuspended()) return;
  clearSelectionDrag();
  if (const std::optional<TerminalAnchor> anchor = anchorAt(event->position())) {
    // A click without movement therefore just clears the selection: a new range is set only once
    // the pointer moves.
    controller_->clearSelection();
    SelectionDrag drag;
    drag.anchor = *anchor;
    // scrollSelection compares this with the current screen and ends the drag if the program has
    // switched screens.
    drag.altBuffer = terminal_->isUsingAltBuffer();
    drag.local = event->position();
    selectionDrag_.emplace(std::move(drag));
  }
}

void TerminalView::reportButton(const QMouseEvent* event, bool pressed) {
  const std::optional<TerminalCellPos> cell = cellAt(event->position());
  // A position in the padding or past the last cell is not reported.
  if (!cell) return;
  const TerminalMouseButton button = event->button() == Qt::MiddleButton  ? TerminalMouseButton::kMiddle
                                     : event->button() == Qt::RightButton ? TerminalMouseButton::kRight
                                                                          : TerminalMouseButton::kLeft;
  terminal_->mouseInput({button, pressed, *cell, modifierCode(event->modifiers())});
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  lastPointer_ = event->globalPosition();
  if (!terminal_ || !controller_) return;
  if (dragReporter_.handleMove(pointerEvent(event), *terminal_, this)) return;
  if (!selectionDrag_) return;
  // The button is no longer down although no release ended the drag, so it must not go on
  // extending.
  if (!(event->buttons() & Qt::LeftButton)) {
    clearSelectionDrag();
    return;
  }
  selectionDrag_->local = event->position();
  const double y = event->position().y();
  // Measured at the viewport's edges, not at the text: with a height of 488, y = 487 does not
  // scroll, 488 scrolls down and -1 scrolls up.
  const int direction = y < 0 ? -1 : (y >= viewport()->height() ? 1 : 0);
  setScrollDirection(direction);
  // Checked again because setScrollDirection can end the drag. Passing false extends the selection
  // without scrolling another line.
  if (selectionDrag_) scrollSelection(false);
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  lastPointer_ = event->globalPosition();
  if (!terminal_ || !controller_) return;
  if (dragReporter_.handleEnd(pointerEvent(event), *terminal_, this)) return;
  // The press went to onSecondaryTap, so the remote program must not see a release without it.
  if (event->button() == Qt::RightButton && onSecondaryTap) return;
  if (selectionDrag_) {
    // Takes the extent once more at the last move's position, against the lines now on show.
    if (selectionDrag_->didAutoScroll) scrollSelection(false);
    clearSelectionDrag();
    return;
  }
  if (terminal_->mouseMode() != TerminalMouseMode::kNone && !controller_->pointerInputSuspended())
    reportButton(event, false);
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  lastPointer_ = event->globalPosition();
  if (!terminal_) return;
  if (!terminal_->isUsingAltBuffer()) return QAbstractScrollArea::wheelEvent(event);
  // The alternate screen never scrolls: each line of wheel movement becomes a wheel event for
  // the remote program, or an arrow key when it reports none.
  event->accept();
  const QPoint delta = event->angleDelta();
  const int vertical = delta.y();
  if (vertical == 0) return;
  const double perLine = 120.0 / std::max(1, QApplication::wheelScrollLines());
  // Qt counts 120 for one usual wheel notch. At three lines a notch, a line is 40, so 120 gives 3
  // lines; a small touchpad step of 10 rounds to 0 and is raised to 1.
  const int lines = std::max(1, static_cast<int>(std::lround(std::abs(vertical) / perLine)));
  const bool up = vertical > 0;
  const TerminalCellPos fallback = cellAt(event->position()).value_or(TerminalCellPos{});
  for (int i = 0; i < lines; ++i) {
    const bool reported =
        terminal_->mouseInput({up ? TerminalMouseButton::kWheelUp : TerminalMouseButton::kWheelDown, true, fallback, 0});
    if (!reported) terminal_->keyInput(up ? VTERM_KEY_UP : VTERM_KEY_DOWN, VTERM_MOD_NONE);
  }
}

void TerminalView::setScrollDirection(int direction) {
  // An unchanged direction returns here, so pointer moves beyond the edge do not keep restarting
  // the timer.
  if (!selectionDrag_ || selectionDrag_->direction == direction) return;
  selectionDrag_->timer.stop();
  selectionDrag_->direction = direction;
  if (direction == 0) return;
  // Scrolls the first line at once instead of waiting for the interval. This can hit the end of
  // the range or drop the drag, hence the second check before a timer is started.
  scrollSelection();
  if (!selectionDrag_ || selectionDrag_->direction == 0) return;
  UiClock& clock = clock_ ? *clock_ : UiClock::system();
  // The callback may come when the view is gone or the drag is over, so it tests both.
  QPointer<TerminalView> self(this);
  selectionDrag_->timer = clock.startTimer(Millis(kAutoScrollIntervalMs), true, [self] {
    if (self && self->selectionDrag_) self->scrollSelection();
  });
}

void TerminalView::scrollSelection(bool scroll) {
  if (!selectionDrag_ || !terminal_ || !controller_) return;
  const VtermScreen& buffer = terminal_->buffer();
  // The anchor means nothing once the other screen is shown or its line has been dropped from the
  // buffer, so the drag ends without touching the selection.
  if (terminal_->isUsingAltBuffer() != selectionDrag_->altBuffer ||
      selectionDrag_->anchor.line < buffer.firstLineNumber()) {
    clearSelectionDrag();
    return;
  }
  if (scroll) {
    QScrollBar* bar = verticalScrollBar();
    const int next = std::clamp(bar->value() + selectionDrag_->direction, bar->minimum(), bar->maximum());
    if (next != bar->value()) {
      bar->setValue(next);
      selectionDrag_->didAutoScroll = true;
    } else {
      selectionDrag_->timer.stop();
      // At the end of the range the direction returns to 0, so that a later move past the edge
      // counts as a change and tries again, for instance after new output.
      selectionDrag_->direction = 0;
    }
  }
  // Uses the stored pointer position, so lines scrolling under a pointer held still extend the
  // selection too.
  if (const std::optional<TerminalAnchor> extent = anchorAt(selectionDrag_->local)) {
    controller_->setSelection(selectionDrag_->anchor, *extent);
  }
}

// Reached from within scrollSelection as well, so code that calls it has to test selectionDrag_
// again before using it.
void TerminalView::clearSelectionDrag() {
  if (!selectionDrag_) return;
  selectionDrag_->timer.stop();
  selectionDrag_.reset();
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutTerminal();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The block cursor is drawn only with focus, so gaining or losing it needs a repaint.
  viewport()->update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

quint32 TerminalView::glyphFor(int variant, char32_t ch) {
  FontVariant& font = variants_[static_cast<size_t>(variant)];
  auto found = font.glyphs.constFind(ch);
  if (found != font.glyphs.constEnd()) return *found;
  const QList<quint32> indexes = font.raw.glyphIndexesForString(QString::fromUcs4(&ch, 1));
  const quint32 glyph = indexes.size() == 1 ? indexes[0] : 0;
  // A missing glyph is stored as 0 too, which saves asking the font again on each repaint.
  font.glyphs.insert(ch, glyph);
  return glyph;
}

void TerminalView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  QColor background = kBackground;
  background.setAlphaF(opacity_);
  // Replaces the pixels, alpha included; blending would lay the translucent colour over what is
  // already there.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(viewport()->rect(), background);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (!terminal_) return;
  const VtermScreen& buffer = terminal_->buffer();
  const int top = topLine();
  const auto selection = controller_ ? controller_->selection() : std::nullopt;
  const int64_t first = buffer.firstLineNumber();
  const int cols = buffer.cols();
  const double ascent = QFontMetricsF(font_).ascent();

  // Glyphs are gathered per colour and font over the whole screen and drawn in a few runs;
  // characters the font lacks are drawn one by one with Qt's font fallback.
  struct Group {
    QRgb color;
    int variant;
    QList<quint32> glyphs;
    QList<QPointF> positions;
  };
  std::vector<Group> groups;
  struct Single {
    QPointF at;
    QColor color;
    int variant;
    QString text;
  };
  std::vector<Single> singles;
  std::vector<std::pair<QLineF, QColor>> lines;
  // The returned reference lasts only until the next push_back, so it is used at once and not
  // kept. The linear search relies on a screen having few colour and style pairs.
  auto groupOf = [&](QRgb color, int variant) -> Group& {
    for (Group& g : groups) {
      if (g.color == color && g.variant == variant) return g;
    }
    groups.push_back({color, variant, {}, {}});
    return groups.back();
  };

  for (int row = 0; row < buffer.rows(); ++row) {
    const int line = top + row;
    if (line >= buffer.lineCount()) break;
    const double y = padding_.top() + row * cell_.height();
    // Selection ends are absolute line numbers, so the buffer line has to be converted before
    // comparing; both ends are included.
    const int64_t absolute = first + line;
    const bool rowSelected = selection && selection->first.line <= absolute && absolute <= selection->second.line;
    std::optional<QColor> runColor;
    double runStart = 0;
    double x = padding_.left();
    // Fills neighbouring cells of one colour as a single rectangle. An empty colour means the
    // default background, which is already painted and keeps its opacity.
    auto flushBackground = [&](double end) {
      if (runColor) painter.fillRect(QRectF(runStart, y, end - runStart, cell_.height()), *runColor);
      runColor.reset();
    };
    for (int col = 0; col < cols; ++col, x += cell_.width()) {
      const TerminalCell c = buffer.cell(line, col);
      bool selected = false;
      if (rowSelected) {
        const TerminalAnchor here{absolute, col};
        selected = selection->first <= here && here <= selection->second;
      }
      QColor fg = c.defaultFg ? kForeground : QColor(c.fgR, c.fgG, c.fgB);
      std::optional<QColor> bg;
      if (!c.defaultBg) bg = QColor(c.bgR, c.bgG, c.bgB);
      if (c.reverse) {
        const QColor oldFg = fg;
        // A reversed cell with the default background has no colour in bg, so its text takes the
        // palette's.
        fg = bg.value_or(kBackground);
        bg = oldFg;
      }
      // Applied after reversing, so the selection colour wins over either background.
      if (selected) bg = kSelection;
      if (bg != runColor) {
        flushBackground(x);
        runColor = bg;
        runStart = x;
      }
      // Comes after the background handling, so blank cells and the second half of wide characters
      // still get their colour.
      if (c.width == 0 || c.ch == 0 || c.ch == U' ') continue;
      const int variant = (c.bold ? 1 : 0) | (c.italic ? 2 : 0);
      const quint32 glyph = glyphFor(variant, c.ch);
      const QPointF base(x, y + ascent);
      if (glyph == 0) {
        singles.push_back({base, fg, variant, QString::fromUcs4(&c.ch, 1)});
      } else {
        Group& group = groupOf(fg.rgb(), variant);
        group.glyphs.push_back(glyph);
        group.positions.push_back(base);
      }
      // A character of width 2 has its lines drawn across both cells.
      const double width = cell_.width() * std::max<int>(1, c.width);
      if (c.underline) lines.push_back({QLineF(x, y + ascent + 1.5, x + width, y + ascent + 1.5), fg});
      if (c.strike) lines.push_back({QLineF(x, y + cell_.height() / 2, x + width, y + cell_.height() / 2), fg});
    }
    // The last run of a row has no colour change after it to flush it.
    flushBackground(x);
  }
  // Drawn after all backgrounds, so a glyph reaching beyond its cell is not cut off by a
  // neighbour's or the next row's fill.
  for (const Group& group : groups) {
    QGlyphRun run;
    run.setRawFont(variants_[static_cast<size_t>(group.variant)].raw);
    run.setGlyphIndexes(group.glyphs);
    run.setPositions(group.positions);
    painter.setPen(QColor::fromRgb(group.color));
    painter.drawGlyphRun(QPointF(0, 0), run);
  }
  for (const Single& single : singles) {
    QFont font = font_;
    font.setBold(single.variant & 1);
    font.setItalic(single.variant & 2);
    painter.setFont(font);
    painter.setPen(single.color);
    painter.drawText(single.at, single.text);
  }
  for (const auto& [segment, color] : lines) {
    painter.setPen(color);
    painter.drawLine(segment);
  }
  // A block cursor, only while focused.
  if (hasFocus() && buffer.cursorVisible()) {
    const int row = buffer.scrollbackSize() + buffer.cursorRow() - top;
    if (row >= 0 && row < buffer.rows()) {
      const QRectF rect(padding_.left() + buffer.cursorCol() * cell_.width(), padding_.top() + row * cell_.height(),
                        cell_.width(), cell_.height());
      QColor cursor = kCursor;
      // Translucent, because it is painted last and the character under it has to stay readable.
      cursor.setAlphaF(0.6);
      painter.fillRect(rect, cursor);
    }
  }
}

}  // namespace vantor::ui
