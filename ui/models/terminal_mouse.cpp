/*
 * Turns pointer events over a terminal into the escape sequences that the program running in it
 * has asked for, and keeps the text selection of the view. The mouse mode decides whether an event
 * is reported, and a single encoder writes every report. A drag is followed from press to release
 * for one pointer; its reports go out as terminal input, and the controller's own pointer handling
 * is suspended meanwhile so that the view does not select text too. Whatever ends a drag has to
 * lift that suspension again. Some of this is put off to the next turn of the event loop, because
 * the view sees the same event later.
 */
#include "ui/models/terminal_mouse.h"

#include <QTimer>

#include "ui/models/lumeo_terminal.h"

namespace vantor::ui {

namespace {

// Past the encoding's reach a coordinate goes as the character with code 0, never dropped.
QString legacyCoordinate(TerminalMouseEncoding encoding, int value) {
  // Each coordinate is sent as a character 32 above its value: 223 gives 255, the last single
  // byte, and 2015 gives 2047, the last code point UTF-8 writes in two bytes.
  const int limit = encoding == TerminalMouseEncoding::kUtf8 ? 2015 : 223;
  if (value > limit) return QString(QChar(0));
  return QString::fromUcs4(std::u32string(1, static_cast<char32_t>(value + 32)).data(), 1);
}

// The click-only mode is left out on purpose: it reports presses of real buttons and no wheel.
bool wheelReporting(TerminalMouseMode mode) {
  return mode == TerminalMouseMode::kNormal || mode == TerminalMouseMode::kButtonEvent ||
         mode == TerminalMouseMode::kAnyEvent;
}

// Wheel directions count as buttons from 64 up, and isWheel() relies on that split, so a new
// ordinary button needs a code below 64.
int buttonCode(TerminalMouseButton button) {
  switch (button) {
    case TerminalMouseButton::kLeft: return 0;
    case TerminalMouseButton::kMiddle: return 1;
    case TerminalMouseButton::kRight: return 2;
    case TerminalMouseButton::kWheelUp: return 64;
    case TerminalMouseButton::kWheelDown: return 65;
    case TerminalMouseButton::kWheelLeft: return 66;
    case TerminalMouseButton::kWheelRight: return 67;
  }
  return 0;
}

bool isWheel(TerminalMouseButton button) { return buttonCode(button) >= 64; }

}  // namespace

// Cells count from zero, the protocol from one. With SGR, releasing the right button (2) at column
// 4, row 2 gives ESC [ < 2 ; 5 ; 3 m.
QString encodeTerminalMouseReport(TerminalMouseEncoding encoding, int code, TerminalCellPos cell, bool release) {
  const int col = cell.col + 1;
  const int row = cell.row + 1;
  // Outside SGR a release does not say which button went up: 3 stands for any. The mask 28 keeps
  // the modifier bits 4, 8 and 16, so code 18 (right button with 16) becomes 19.
  const int releaseCode = (code & 28) | 3;
  switch (encoding) {
    case TerminalMouseEncoding::kSgr:
      return QStringLiteral("\x1b[<%1;%2;%3%4").arg(code).arg(col).arg(row).arg(release ? 'm' : 'M');
    case TerminalMouseEncoding::kUrxvt:
      return QStringLiteral("\x1b[%1;%2;%3M").arg((release ? releaseCode : code) + 32).arg(col).arg(row);
    case TerminalMouseEncoding::kDefault:
    case TerminalMouseEncoding::kUtf8:
      break;
  }
  const int sent = release ? releaseCode : code;
  // A left press on the first cell is sent as a space and two exclamation marks: 0 + 32, then 1 +
  // 32 twice.
  return QStringLiteral("\x1b[M") + QChar(sent + 32) + legacyCoordinate(encoding, col) + legacyCoordinate(encoding, row);
}

// An empty result means the mode does not want this event. The wheel has no release, so only its
// press is reported, and without modifiers; from the normal mode up, buttons report both press and
// release.
std::optional<QString> TerminalMouseHandler::defaultReport(const TerminalMouseEvent& event,
                                                           const LumeoTerminal& terminal) {
  const TerminalMouseMode mode = terminal.mouseMode();
  if (mode == TerminalMouseMode::kNone) return std::nullopt;
  if (isWheel(event.button)) {
    if (!wheelReporting(mode) || !event.pressed) return std::nullopt;
    return encodeTerminalMouseReport(terminal.mouseReportEncoding(), buttonCode(event.button), event.cell);
  }
  if (mode == TerminalMouseMode::kClick) {
    if (!event.pressed) return std::nullopt;
    // Click-only reports carry no modifiers.
    return encodeTerminalMouseReport(terminal.mouseReportEncoding(), buttonCode(event.button), event.cell);
  }
  return encodeTerminalMouseReport(terminal.mouseReportEncoding(), buttonCode(event.button) | event.modifierCode,
                                   event.cell, !event.pressed);
}

std::optional<QString> WheelButtonFixMouseHandler::handle(const TerminalMouseEvent& event,
                                                          const LumeoTerminal& terminal) {
  if (!isWheel(event.button)) return defaultReport(event, terminal);
  if (!wheelReporting(terminal.mouseMode()) || !event.pressed) return std::nullopt;
  // Prefers the cell under the pointer, asked for at this moment; without a locator, or when it
  // finds no cell, the event's own cell is used.
  std::optional<TerminalCellPos> cell = cellAtPointer_ ? cellAtPointer_() : std::nullopt;
  return encodeTerminalMouseReport(terminal.mouseReportEncoding(), buttonCode(event.button), cell.value_or(event.cell));
}

void TerminalController::setSuspendPointerInput(bool suspended) {
  if (suspended_ == suspended) return;
  suspended_ = suspended;
  emit changed();
}

void TerminalController::setSelection(TerminalAnchor base, TerminalAnchor extent) {
  base_ = base;
  extent_ = extent;
  emit changed();
}

void TerminalController::clearSelection() {
  if (!base_ && !extent_) return;
  base_.reset();
  extent_.reset();
  emit changed();
}

// A selection dragged upwards has its extent before its base; the pair is put in order here, so
// callers can count on first <= second.
std::optional<std::pair<TerminalAnchor, TerminalAnchor>> TerminalController::selection() const {
  if (!base_ || !extent_) return std::nullopt;
  return *base_ <= *extent_ ? std::pair{*base_, *extent_} : std::pair{*extent_, *base_};
}

QString TerminalController::selectedText(const LumeoTerminal& terminal) const {
  const auto range = selection();
  if (!range) return {};
  const VtermScreen& buffer = terminal.buffer();
  const int64_t first = buffer.firstLineNumber();
  QStringList lines;
  for (int64_t line = std::max(range->first.line, first); line <= range->second.line; ++line) {
    const int index = static_cast<int>(line - first);
    if (index >= buffer.lineCount()) break;
    const int from = line == range->first.line ? range->first.col : 0;
    const int to = line == range->second.line ? range->second.col : buffer.cols() - 1;
    std::u32string text;
    for (int col = from; col <= to && col < buffer.cols(); ++col) {
      const TerminalCell c = buffer.cell(index, col);
      // A cell of width 0 belongs to the wide character before it, which has been added already.
      if (c.width == 0) continue;
      // Unwritten cells become spaces so that gaps inside a line keep their width; those at its
      // end are removed below.
      text.push_back(c.ch == 0 ? U' ' : c.ch);
    }
    while (!text.empty() && text.back() == U' ') text.pop_back();
    lines << QString::fromStdU32String(text);
  }
  return lines.join('\n');
}

void TerminalController::selectAll(const LumeoTerminal& terminal) {
  const VtermScreen& buffer = terminal.buffer();
  setSelection({buffer.firstLineNumber(), 0},
               {buffer.firstLineNumber() + buffer.lineCount() - 1, buffer.cols() - 1});
}

bool TerminalMouseDragReporter::dragMode(const LumeoTerminal& terminal) {
  return terminal.mouseMode() == TerminalMouseMode::kButtonEvent || terminal.mouseMode() == TerminalMouseMode::kAnyEvent;
}

// False leaves the event to the view. A controller that is already suspended is refused, so the
// flag is never taken over from another holder.
bool TerminalMouseDragReporter::handleDown(const TerminalPointerEvent& event, LumeoTerminal& terminal,
                                           TerminalController& controller, const TerminalCellLocator* view) {
  if (!event.isMouse || !event.leftHeld || !dragMode(terminal) || !view || controller.pointerInputSuspended()) {
    return false;
  }
  const std::optional<TerminalCellPos> cell = view->cellAt(event.local);
  if (!cell) return false;
  // Clears what an earlier drag left before the new state is set; called later, it would undo the
  // suspension made below.
  cancel();
  pointer_ = event.pointer;
  controller_ = &controller;
  suspended_ = true;
  pressPending_ = true;
  dragging_ = true;
  moved_ = false;
  controller.setSuspendPointerInput(true);
  controller.clearSelection();
  lastReported_ = *cell;
  terminal.textInput(encodeTerminalMouseReport(terminal.mouseReportEncoding(), 0 | event.modifierCode, *cell));
  return true;
}

bool TerminalMouseDragReporter::handleMove(const TerminalPointerEvent& event, LumeoTerminal& terminal,
                                           const TerminalCellLocator* view, const Hook& release,
                                           const CancelHook& cancelHook) {
  if (!pointer_ || *pointer_ != event.pointer) return false;
  if (!view) {
    if (cancelHook) cancelHook();
    cancel();
    return true;
  }
  // The button is up although no end event came, so this move takes the place of the release.
  if (!event.leftHeld) {
    if (pressPending_ && dragMode(terminal)) {
      finishRelease(event, terminal, view, release);
    } else if (cancelHook) {
      cancelHook();
    }
    cancel();
    return true;
  }
  if (dragging_ && dragMode(terminal)) {
    // Outside the grid the drag goes on at the last cell reported.
    const TerminalCellPos cell = view->cellAt(event.local).value_or(lastReported_);
    if (!(cell == lastReported_)) moved_ = true;
    lastReported_ = cell;
    // 32 marks motion and the left button adds 0, so a drag with modifier 16 is sent as 48.
    terminal.textInput(encodeTerminalMouseReport(terminal.mouseReportEncoding(), 32 | event.modifierCode, cell));
    clearSelectionLater();
    return true;
  }
  // The program has left the drag modes while the button was down. It gets no release, but the
  // pointer's moves are still consumed until the button is up.
  if (pressPending_) {
    pressPending_ = false;
    if (cancelHook) cancelHook();
  }
  dragging_ = false;
  clearSelectionLater();
  return true;
}

bool TerminalMouseDragReporter::handleEnd(const TerminalPointerEvent& event, LumeoTerminal& terminal,
                                          const TerminalCellLocator* view, const Hook& release,
                                          const CancelHook& cancelHook) {
  if (!pointer_ || *pointer_ != event.pointer) return false;
  if (!view || !pressPending_) {
    if (cancelHook) cancelHook();
  } else if (dragMode(terminal)) {
    finishRelease(event, terminal, view, release);
  } else if (cancelHook) {
    cancelHook();
  }
  QPointer<TerminalController> controller = controller_;
  if (controller) controller->clearSelection();
  pointer_.reset();
  // The view handles this same event after us; resume its pointer handling only after that.
  if (!controller) return true;
  // The timer belongs to the controller and can fire after this reporter is gone; the weak pointer
  // tells so before any member is touched.
  std::weak_ptr<int> alive = alive_;
  QTimer::singleShot(0, controller.data(), [this, alive, controller] {
    // A new drag or another controller in the meantime owns the state now and must not be
    // cancelled.
    if (alive.expired() || pointer_ || controller_ != controller) return;
    if (controller) controller->clearSelection();
    cancel();
  });
  return true;
}

void TerminalMouseDragReporter::finishRelease(const TerminalPointerEvent& event, LumeoTerminal& terminal,
                                              const TerminalCellLocator* view, const Hook& release) {
  TerminalCellPos cell = lastReported_;
  // If dragging has stopped, the release goes to the last cell the program was told of.
  if (dragging_ && view) {
    cell = view->cellAt(event.local).value_or(lastReported_);
    if (!(cell == lastReported_)) moved_ = true;
    lastReported_ = cell;
  }
  pressPending_ = false;
  if (release) release(moved_);
  terminal.textInput(encodeTerminalMouseReport(terminal.mouseReportEncoding(), 0 | event.modifierCode, cell, true));
}

// The lambda captures only the guarded controller and not this reporter, so it may run after
// either is gone.
void TerminalMouseDragReporter::clearSelectionLater() {
  QPointer<TerminalController> controller = controller_;
  if (!controller) return;
  QTimer::singleShot(0, controller.data(), [controller] {
    if (controller) controller->clearSelection();
  });
}

void TerminalMouseDragReporter::cancel() {
  // Lifts only a suspension this reporter made itself.
  if (suspended_ && controller_) controller_->setSuspendPointerInput(false);
  pointer_.reset();
  controller_ = nullptr;
  suspended_ = false;
  pressPending_ = false;
  dragging_ = false;
  moved_ = false;
}

// Moves a running drag to the view's new controller, and gives the old one its pointer input back
// first.
void TerminalMouseDragReporter::updateController(TerminalController* controller) {
  if (!pointer_ || !controller_) {
    cancel();
    return;
  }
  if (controller == controller_.data()) return;
  if (suspended_ && controller_) controller_->setSuspendPointerInput(false);
  controller_ = controller;
  if (controller && !controller->pointerInputSuspended()) {
    suspended_ = true;
    controller->setSuspendPointerInput(true);
  } else {
    // Someone else holds the new controller's suspension. Motion reports stop, yet the press stays
    // pending, so a release coming next is still sent, at the last reported cell.
    suspended_ = false;
    dragging_ = false;
  }
  if (controller) controller->clearSelection();
}

}  // namespace vantor::ui
