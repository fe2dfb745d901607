#pragma once

// The view of one remote terminal: paints the terminal's cells in the system monospace font over
// a fixed dark palette, sizes the terminal to itself (which drives the model's resize path), turns
// keys, pastes and mouse events into terminal input, selects text, and adds what the remote
// programs need of the pointer: drag reports in button-event and any-event tracking, wheel
// reports at the cell under the pointer on the alternate screen (arrow keys when nothing is
// reported), selection auto-scroll every 50 ms while a selection is dragged past an edge, and no
// user scrolling of the scrollback while the alternate screen is shown.
//
// Copy, paste and select all are Ctrl+Shift+C, V and A: Control alone must reach the shell. The
// terminal and controller belong to the terminal model and must outlive the view or be replaced
// with `setTerminal` first. UI thread only.

#include <QAbstractScrollArea>
#include <QFont>
#include <QMargins>
#include <QHash>
#include <QPointer>
#include <QRawFont>

#include <array>

#include <functional>
#include <memory>
#include <optional>

#include "ui/models/native_model/ui_clock.h"
#include "ui/models/lumeo_terminal.h"
#include "ui/models/terminal_mouse.h"

namespace vantor::ui {

// The view's key hook: on this platform no key is its selection-copy shortcut, so every key
// goes on to the view (which has Ctrl+Shift+C itself). `fallback` decides when given.
using TerminalKeyHandler = std::function<bool(QKeyEvent*)>;
TerminalKeyHandler terminalCopyHandler(LumeoTerminal& terminal, TerminalController& controller,
                                       TerminalKeyHandler fallback = {});

class TerminalView : public QAbstractScrollArea, public TerminalCellLocator {
  Q_OBJECT
 public:
  static constexpr int kAutoScrollIntervalMs = 50;

  TerminalView(LumeoTerminal& terminal, TerminalController& controller, QWidget* parent = nullptr);
  ~TerminalView() override;

  // Another terminal or controller (the page's model changed).
  void setTerminal(LumeoTerminal& terminal, TerminalController& controller);
  LumeoTerminal* terminal() const { return terminal_; }
  TerminalController* controller() const { return controller_; }

  // The system monospace font unless set.
  void setTextFont(const QFont& font);
  void setPadding(const QMargins& padding);
  void setBackgroundOpacity(double opacity);
  // The secondary click (right button), at the global and the viewport position.
  std::function<void(QPoint global, QPointF local)> onSecondaryTap;
  // The clock of the auto-scroll; the system's unless set (it must outlive the view).
  void setClock(UiClock* clock) { clock_ = clock; }

  // The cell under a viewport position, none outside the text.
  std::optional<TerminalCellPos> cellAt(QPointF local) const override;
  QSizeF cellSize() const { return cell_; }
  // The first buffer line shown at the top.
  int topLine() const;

  void copySelection();
  void pasteClipboard();
  void selectAll();

  // The input method's window goes beside the terminal's cursor.
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // What an input method commits is typed; what it is still composing stays with it.
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool focusNextPrevChild(bool next) override { return false; }

 private:
  void attach();
  void detach();
  void onTerminalChanged();
  void layoutTerminal();
  void updateScrollRange();
  // Types a control character, after Escape when Alt is held.
  void controlInput(char32_t control, Qt::KeyboardModifiers mods);
  std::optional<TerminalAnchor> anchorAt(QPointF local) const;
  TerminalPointerEvent pointerEvent(QMouseEvent* event) const;
  void setScrollDirection(int direction);
  void scrollSelection(bool scroll = true);
  void clearSelectionDrag();
  // A press or release reported to the remote program at the cell under the pointer.
  void reportButton(const QMouseEvent* event, bool pressed);
  // The font's glyph for a character in one of the four styles (bold 1, italic 2); 0: missing.
  quint32 glyphFor(int variant, char32_t ch);

  LumeoTerminal* terminal_;
  QPointer<TerminalController> controller_;
  std::shared_ptr<TerminalMouseHandler> previousHandler_;
  std::shared_ptr<WheelButtonFixMouseHandler> mouseHandler_;
  TerminalMouseDragReporter dragReporter_;
  QMetaObject::Connection terminalChanged_;
  QMetaObject::Connection controllerChanged_;
  QFont font_;
  struct FontVariant {
    QRawFont raw;
    QHash<char32_t, quint32> glyphs;
  };
  std::array<FontVariant, 4> variants_;
  QSizeF cell_{8, 16};
  QMargins padding_{4, 4, 4, 4};
  double opacity_ = 0.7;
  bool followOutput_ = true;  // at the bottom: new output keeps the view there
  QPointF lastPointer_;
  UiClock* clock_ = nullptr;

  struct SelectionDrag {
    TerminalAnchor anchor;
    bool altBuffer = false;
    QPointF local;
    int direction = 0;
    bool didAutoScroll = false;
    UiTimer timer;
  };
  std::optional<SelectionDrag> selectionDrag_;
};

}  // namespace vantor::ui
