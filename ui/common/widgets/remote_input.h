// The key handling of the remote image: `RawKeyFocusScope` holds the image view as its child,
// takes the keyboard focus when shown and hands every key event, unchanged, to the session's
// `InputModel`. It accepts shortcut overrides and takes Tab and Backtab itself, so no window
// shortcut or focus chain steals a key from the peer. While it has the focus the X server repeats
// a held key as presses only (`setDetectableKeyRepeat`), and a press of a key still down goes on
// as a repeat. The model is lent and must outlive the scope. GUI thread.
//
// `RawPointerMouseRegion` is the pointer side: mouse buttons, moves, hover, enter and leave, the
// wheel (one notch per 120 of accumulated angle, so a high-resolution wheel sends no more notches)
// and the trackpad. A touchpad's wheel events are the pan path: a pan starts with the first and,
// as X11 gives no scroll phases, ends 100 ms after the last; a native zoom gesture is the pinch.
#pragma once

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>

#include "ui/models/input_model.h"
#include "ui/models/key_event.h"
#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

// The event with its X11 keycode (`nativeScanCode`) as a USB HID usage; repeats are auto-repeats.
KeyEvent keyEventFrom(const QKeyEvent& event);

class RawKeyFocusScope : public QWidget {
 public:
  RawKeyFocusScope(InputModel& model, QWidget* child, std::function<void(bool focused)> onFocusChange = nullptr,
                   QWidget* parent = nullptr);
  ~RawKeyFocusScope() override;

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  InputModel& model_;
  std::function<void(bool)> onFocusChange_;
  std::set<quint32> held_;  // X11 keycodes pressed here and not yet released
};

// The pointer kind of a Qt device.
PointerKind pointerKindOf(const QInputDevice* device);

struct PointerRegionCallbacks {
  std::function<void()> onEnter;
  std::function<void()> onExit;
  std::function<void(const ImagePointerEvent&)> onPointerDown;  // before the model's press
};

class RawPointerMouseRegion : public QWidget {
 public:
  static constexpr int kWheelNotch = 120;
  static constexpr Millis kPanEndDelay{100};

  // `cursor` while the session is not view-only; otherwise, or without one, the parent's.
  RawPointerMouseRegion(InputModel& model, QWidget* child, UiClock& clock, PointerRegionCallbacks callbacks = {},
                        std::optional<QCursor> cursor = std::nullopt, QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ImagePointerEvent pointerEvent(const QMouseEvent& event) const;
  // A move while a button stays down, else the buttonless handler.
  void moveOr(QMouseEvent& event, void (InputModel::*buttonless)(const ImagePointerEvent&));
  void panZoomStart(QPointF position);
  void panZoomEnd();
  void trackpadWheel(const QWheelEvent& event);

  InputModel& model_;
  UiClock& clock_;
  PointerRegionCallbacks callbacks_;
  std::optional<QCursor> cursor_;
  QPoint wheelRest_;
  bool panning_ = false;
  QPointF panPosition_;
  double pinchScale_ = 1.0;
  UiTimer panEnd_;
};

}  // namespace vantor::ui
