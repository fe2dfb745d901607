// A small help icon whose tooltip shows above it after a short hover, or at once on a click,
// and stays for a few seconds. GUI thread.
#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>

namespace vantor::ui {

class InfoTooltipIcon : public QLabel {
  Q_OBJECT
 public:
  static constexpr int kHoverDelayMs = 250;
  static constexpr int kShownMs = 6000;

  InfoTooltipIcon(QString tip, const QColor& color, QWidget* parent = nullptr);
  const QString& tip() const { return tip_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void showTip();

  QString tip_;
  QTimer hover_;
};

}  // namespace vantor::ui
