#pragma once

// Mouse reports of the remote terminal: the report encoder, the handler that fixes wheel reports
// to the cell under the pointer, the drag reporter for button-event and any-event tracking, and
// the view's controller (selection, and the switch that suspends the view's own pointer
// handling while a drag is reported). Reports are text written through the terminal's text
// input, so they leave by the same path as typed keys. UI thread only.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "ui/models/terminal_sequence_tap.h"

namespace vantor::ui {

class LumeoTerminal;

struct TerminalCellPos {
  int col = 0;  // from 0
  int row = 0;  // from 0, on the screen
  bool operator==(const TerminalCellPos&) const = default;
};

enum class TerminalMouseButton { kLeft, kMiddle, kRight, kWheelUp, kWheelDown, kWheelLeft, kWheelRight };

struct TerminalMouseEvent {
  TerminalMouseButton button = TerminalMouseButton::kLeft;
  bool pressed = true;
  TerminalCellPos cell;
  int modifierCode = 0;  // Shift 4, Alt 8, Ctrl 16
};

// `release` turns the press into its release form.
QString encodeTerminalMouseReport(TerminalMouseEncoding encoding, int code, TerminalCellPos cell, bool release = false);

// The terminal's mouse handler: the report for an event, or none.
class TerminalMouseHandler {
 public:
  virtual ~TerminalMouseHandler() = default;
  virtual std::optional<QString> handle(const TerminalMouseEvent& event, const LumeoTerminal& terminal) = 0;
  // The emulator's own reports: click-only mode reports presses of the three buttons, the
  // tracking modes presses and releases; wheels in any wheel-reporting mode at the event's cell.
  static std::optional<QString> defaultReport(const TerminalMouseEvent& event, const LumeoTerminal& terminal);
};

class WheelButtonFixMouseHandler : public TerminalMouseHandler {
 public:
  explicit WheelButtonFixMouseHandler(std::function<std::optional<TerminalCellPos>()> cellAtPointer = {})
      : cellAtPointer_(std::move(cellAtPointer)) {}
  std::optional<QString> handle(const TerminalMouseEvent& event, const LumeoTerminal& terminal) override;

 private:
  std::function<std::optional<TerminalCellPos>()> cellAtPointer_;
};

// A point of the buffer: the line numbered over the whole buffer's history (see
// `VtermScreen::firstLineNumber`), so that it follows its line while the buffer scrolls.
struct TerminalAnchor {
  int64_t line = 0;
  int col = 0;
  bool operator==(const TerminalAnchor&) const = default;
  auto operator<=>(const TerminalAnchor&) const = default;
};

// The view's selection and pointer switch.
class TerminalController : public QObject {
  Q_OBJECT
 public:
  bool pointerInputSuspended() const { return suspended_; }
  void setSuspendPointerInput(bool suspended);
  // From `base` to `extent`, both inclusive, whichever comes first.
  void setSelection(TerminalAnchor base, TerminalAnchor extent);
  void clearSelection();
  std::optional<std::pair<TerminalAnchor, TerminalAnchor>> selection() const;
  // The selected text, lines joined by "\n", trailing blanks of each line dropped.
  QString selectedText(const LumeoTerminal& terminal) const;
  void selectAll(const LumeoTerminal& terminal);

 signals:
  void changed();

 private:
  bool suspended_ = false;
  std::optional<TerminalAnchor> base_;
  std::optional<TerminalAnchor> extent_;
};

// What the drag reporter needs of the view: the cell under a point of the view.
class TerminalCellLocator {
 public:
  virtual ~TerminalCellLocator() = default;
  virtual std::optional<TerminalCellPos> cellAt(QPointF local) const = 0;
};

struct TerminalPointerEvent {
  int pointer = 0;
  bool isMouse = true;
  bool leftHeld = false;
  QPointF local;
  int modifierCode = 0;  // the keyboard's Shift 4, Alt 8, Ctrl 16 at the time of the event
};

class TerminalMouseDragReporter {
 public:
  using Hook = std::function<void(bool moved)>;
  using CancelHook = std::function<void()>;

  bool handleDown(const TerminalPointerEvent& event, LumeoTerminal& terminal, TerminalController& controller,
                  const TerminalCellLocator* view);
  bool handleMove(const TerminalPointerEvent& event, LumeoTerminal& terminal, const TerminalCellLocator* view,
                  const Hook& release = {}, const CancelHook& cancelHook = {});
  bool handleEnd(const TerminalPointerEvent& event, LumeoTerminal& terminal, const TerminalCellLocator* view,
                 const Hook& release = {}, const CancelHook& cancelHook = {});
  void cancel();
  void updateController(TerminalController* controller);

  bool tracking() const { return pointer_.has_value(); }

 private:
  static bool dragMode(const LumeoTerminal& terminal);
  void finishRelease(const TerminalPointerEvent& event, LumeoTerminal& terminal, const TerminalCellLocator* view,
                     const Hook& release);
  void clearSelectionLater();

  std::optional<int> pointer_;
  QPointer<TerminalController> controller_;
  bool suspended_ = false;
  bool pressPending_ = false;
  bool dragging_ = false;
  bool moved_ = false;
  int pressModifiers_ = 0;
  TerminalCellPos lastReported_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for the task after the event
};

}  // namespace vantor::ui
