#include "ui/common/widgets/info_tooltip_icon.h"

#include <QEvent>
#include <QFontMetrics>
#include <QToolTip>

#include "ui/common/widgets/images.h"

namespace vantor::ui {

InfoTooltipIcon::InfoTooltipIcon(QString tip, const QColor& color, QWidget* parent)
    : QLabel(parent), tip_(std::move(tip)) {
  setPixmap(svgPixmap(":/assets/help.svg", QSize(16, 16), svgColor(color)));
  setFixedSize(16, 16);
  hover_.setSingleShot(true);
  hover_.setInterval(kHoverDelayMs);
  connect(&hover_, &QTimer::timeout, this, &InfoTooltipIcon::showTip);
}

bool InfoTooltipIcon::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter: hover_.start(); break;
    case QEvent::Leave: hover_.stop(); break;
    case QEvent::MouseButtonPress:
      hover_.stop();
      showTip();
      return true;
    case QEvent::ToolTip: return true;  // ours, not the style's delay
    default: break;
  }
  return QLabel::event(event);
}

void InfoTooltipIcon::showTip() {
  const QSize hint = QFontMetrics(QToolTip::font()).boundingRect(tip_).size();
  const QPoint above = mapToGlobal(QPoint(width() / 2 - hint.width() / 2, -hint.height() - 12));
  QToolTip::showText(above, tip_, this, {}, kShownMs);
}

}  // namespace vantor::ui
