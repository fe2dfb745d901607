// An icon button that turns once per click or Space/Enter when focused (and whenever its owner adds a turn), each turn
// animated over 200 ms on the window's clock. `RefreshWidget` keeps turning it while its loading
// flag is on, finishing the running turn when loading ends. GUI thread.
#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>

#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

class AnimatedRotationWidget : public QWidget {
 public:
  static constexpr Millis kTurnTime{200};

  AnimatedRotationWidget(UiClock& clock, QIcon icon, int iconSize, std::function<void()> onPressed,
                         std::function<void(bool hovered)> onHover = {}, QWidget* parent = nullptr);

  double turns() const { return turns_; }
  // The angle shown now, in degrees.
  double angle() const;
  void addTurn();
  // Runs when a turn's animation ends.
  std::function<void()> onTurnEnd;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void press();

  UiClock& clock_;
  QIcon icon_;
  int iconSize_;
  std::function<void()> onPressed_;
  std::function<void(bool)> onHover_;
  double turns_ = 0;
  double from_ = 0;
  Millis started_{0};
  UiTimer end_;
  UiTimer repaint_;
};

// The refresh button of lists: turns while `loading` is on.
class RefreshWidget : public QWidget {
 public:
  RefreshWidget(UiClock& clock, QIcon icon, Observable<bool>& loading, std::function<void()> onPressed,
                QWidget* parent = nullptr);

  AnimatedRotationWidget* icon() const { return icon_; }
  bool hovered() const { return hovered_; }

 private:
  AnimatedRotationWidget* icon_;
  Observable<bool>& loading_;
  Subscription watch_;
  bool hovered_ = false;
};

}  // namespace vantor::ui
