// Small controls the settings pages, a few session dialogs and the remote toolbar share: a
// drop-down chooser, the trackpad speed, the edge thickness, the custom image quality and the
// row that opens the shortcut settings. None keeps state of its own beyond its life: values
// persist through the option calls its caller (or, for `customImageQualitySetting`, the
// control) makes. Delays run on the window's clock. GUI thread.
#pragma once

#include <QComboBox>
#include <QSlider>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/common/debouncer.h"
#include "ui/common/options.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vantor::ui {

// A chooser of display texts handing back their keys. It shows the text at `initialKey`'s place
// (the first when the key is not among `keys`); choosing the text shown changes nothing, another
// one calls `onChanged` with the key at that text's first place. `keys` and `values` are
// non-empty and of one length. Disabled, it cannot be opened and its text and border are faint.
class ComboBox : public QWidget {
  Q_OBJECT
 public:
  ComboBox(QStringList keys, QStringList values, const QString& initialKey,
           std::function<void(const QString& key)> onChanged, bool enabled = true, QWidget* parent = nullptr);
  QComboBox* chooser() const { return combo_; }
  QString current() const { return current_; }
  // What a choice of the display text `value` does (the chooser's own choices come here).
  void choose(const QString& value);

 private:
  QStringList keys_;
  QStringList values_;
  QString current_;
  std::function<void(const QString&)> onChanged_;
  QComboBox* combo_;
};

// The trackpad speed in percent, 10 to 1000: a slider in steps of 10 and a number field. The
// slider and a submitted field clamp and store into the caller's `speed` (lent, outliving the
// control) and feed `onDebouncer`, which hears the last value once a second passed without
// another; typing a valid number only stores it. A text-submitted callback takes the submitted
// text instead of the control. A value still waiting for its second is delivered at once when
// the control goes.
class TrackpadSpeedControl : public QWidget {
  Q_OBJECT
 public:
  struct Callbacks {
    std::function<void(int speed)> onDebouncer{};
    std::function<void(const QString& text)> onTextChanged{};
    std::function<void(const QString& text)> onTextSubmitted{};
  };
  TrackpadSpeedControl(WindowContext& window, int& speed, Callbacks callbacks, QWidget* parent = nullptr);
  ~TrackpadSpeedControl() override;
  // Delivers a value still waiting for its second now; false when none waited.
  bool flush() { return debouncer_.flush(); }
  QSlider* slider() const { return slider_; }
  QLineEdit* field() const { return field_; }
  // The slider moved to `value`.
  void slide(int value);
  // The field's text was typed, or submitted.
  void typed(const QString& text);
  void submitted(const QString& text);

 private:
  void apply(int speed);
  void redraw();

  int* speed_;
  Callbacks callbacks_;
  Debouncer debouncer_;
  QSlider* slider_;
  QLineEdit* field_;
};

// The edge thickness in pixels, 20 to 150 in steps of 1, on a slider whose thumb prints the
// value ("42px"). Without `onChanged` the slider is disabled.
class EdgeThicknessControl : public QSlider {
  Q_OBJECT
 public:
  EdgeThicknessControl(WindowContext& window, double thickness, std::function<void(double)> onChanged,
                       std::optional<QColor> color = {}, QWidget* parent = nullptr);
  static constexpr QSize kThumb{52, 24};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void describe();
  QColor color_;
  std::function<void(double)> onChanged_;
};

// Image quality (percent of the normal bitrate) and frame rate sliders. A setter hears its
// slider's last value once a second passed without another change; a slider without a setter is
// disabled. Starting values out of range fall back to 50 % and 30 fps; "More" (shown when asked)
// widens the quality to 2000 %, and turning it off brings a quality above 100 down to 100.
// Values still waiting for their second reach their setters at once on `flush` and when the
// control goes, so closing right after a move keeps the move.
class CustomImageQualityControl : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    double quality = 50;
    double fps = 30;
    std::function<void(double)> setQuality{};
    std::function<void(double)> setFps{};
    bool showFps = true;
    bool showMoreQuality = true;
  };
  CustomImageQualityControl(WindowContext& window, Options options, QWidget* parent = nullptr);
  ~CustomImageQualityControl() override;
  // Delivers the pending quality, then the pending frame rate; false when neither waited.
  bool flush();
  double quality() const { return quality_; }
  double fps() const { return fps_; }
  bool moreQuality() const { return more_; }
  QSlider* qualitySlider() const { return qualitySlider_; }
  QSlider* fpsSlider() const { return fpsSlider_; }
  QCheckBox* moreBox() const { return moreBox_; }
  void setMoreQuality(bool more);

 private:
  void showQuality();
  void showFps();

  WindowContext* window_;
  Options options_;
  double quality_;
  double fps_;
  bool more_;
  Debouncer qualityDebouncer_;
  Debouncer fpsDebouncer_;
  QSlider* qualitySlider_ = nullptr;
  QLabel* qualityLabel_ = nullptr;
  QCheckBox* moreBox_ = nullptr;
  QSlider* fpsSlider_ = nullptr;
  QLabel* fpsLabel_ = nullptr;
};
CustomImageQualityControl* customImageQualityControl(WindowContext& window, CustomImageQualityControl::Options options,
                                                     QWidget* parent = nullptr);
// The Display settings' form: the user defaults "custom_image_quality" and "custom-fps" (50 and
// 30 when they are no numbers), written back as "55.0"; a fixed option's slider is disabled.
// `shown` (quality, frame rate) stands for the stored values while a write of them is on its way.
CustomImageQualityControl* customImageQualitySetting(WindowContext& window, QWidget* parent = nullptr,
                                                     std::optional<std::pair<double, double>> shown = {});
// A number as the options store it: the shortest text, with at least one decimal place.
QString optionNumberText(double value);

// A full-width row "Configure shortcuts..." with a forward arrow; a click makes the shortcut
// settings page and hands it to `push`, the owner of the window's page stack.
QWidget* shortcutsConfigureRow(WindowContext& window, std::function<void(QWidget* page)> push,
                               QWidget* parent = nullptr);

}  // namespace vantor::ui
