// The custom scale control of a session: a slider from 5 % to 1000 % whose first third covers
// 5..100 % and the rest 100..1000 %, with minus and plus buttons. The shown percent changes at
// once; the session gets it ("custom_scale_percent", the view style "custom") only after 300 ms
// without a further change, so a drag or a run of presses applies once. Destroying the control
// drops a change still waiting. GUI thread.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "ui/common/debouncer.h"

class QSlider;
class QToolButton;

namespace vantor::ui {

class FFI;

class CustomScaleControls : public QWidget {
 public:
  static constexpr int kSliderDivisions = 995;
  static constexpr Millis kApplyDelay{300};

  // `onChanged` (may be empty) gets every new percent at once and the applied one again.
  CustomScaleControls(std::shared_ptr<FFI> ffi, std::function<void(int)> onChanged, QWidget* parent = nullptr);
  ~CustomScaleControls() override;

  int scaleValue() const { return scaleValue_; }
  double sliderPos() const { return pos_; }

  // The slider's value as a position from 0 to 1.
  void onSliderChanged(double value);
  void nudgeScale(int step);

  static double _mapPercentToPos(int percent);
  static int _mapPosToPercent(double pos);
  static double _snapNormalizedPos(double pos);

  QSlider* slider() const { return slider_; }
  QToolButton* minusButton() const { return minus_; }
  QToolButton* plusButton() const { return plus_; }

 private:
  void show(int percent, double pos);
  void feed(int percent);
  void _applyScale(int percent);

  std::weak_ptr<FFI> ffi_;
  std::function<void(int)> onChanged_;
  int scaleValue_ = 100;
  double pos_ = _mapPercentToPos(100);
  Debouncer debouncerScale_;
  int pending_ = 100;
  QSlider* slider_ = nullptr;
  QToolButton* minus_ = nullptr;
  QToolButton* plus_ = nullptr;
  bool updating_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
