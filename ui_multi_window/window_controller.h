#pragma once

// Control of one window by id, on its Qt widget and window: frame, title, visibility, state,
// full screen, prevent-close and dragging. Holds only the id: one can be made at any time for
// any id; calls for a window that does not exist do nothing and answer false or an empty
// rectangle. GUI thread.

#include <QRectF>
#include <QString>

#include <cstdint>

class QWidget;

namespace vantor::ui {

class MultiWindowHost;

class WindowController {
 public:
  static WindowController fromWindowId(MultiWindowHost& host, int64_t id) { return WindowController(host, id); }

  int64_t windowId() const { return id_; }

  // From the window's left and top to its right and bottom.
  QRectF getFrame() const;
  void setFrame(const QRectF& frame);
  void center();
  void setTitle(const QString& title);
  void show();
  void hide();
  void focus();
  void close();
  void maximize();
  void unmaximize();
  void minimize();
  // Back from minimised: showing a minimised window leaves it minimised.
  void unminimize();
  bool isMaximized() const;
  bool isMinimized() const;
  bool isHidden() const;
  bool isFullScreen() const;
  void setFullscreen(bool on);
  // With true, the close button raises "close" and the window stays open.
  void setPreventClose(bool on);
  // Turns the system's own dragging off: the windows made here are frameless and have none, so
  // only `startDragging` moves them.
  void setMovable() {}
  // Lets the window manager move the window with the pointer whose button is down.
  void startDragging();

 private:
  WindowController(MultiWindowHost& host, int64_t id) : host_(host), id_(id) {}
  QWidget* window() const;
  // False for a window that does not exist.
  bool windowIs(bool (QWidget::*state)() const) const;

  MultiWindowHost& host_;
  int64_t id_;
};

}  // namespace vantor::ui
