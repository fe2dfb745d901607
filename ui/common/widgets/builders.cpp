#include "ui/common/widgets/builders.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>

#include "ui/common/widgets/images.h"

namespace vantor::ui {
namespace {

// Eats every pointer event over the guarded child.
class Shield : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
        event->accept();
        return true;
      default:
        return QWidget::event(event);
    }
  }
};

constexpr char kSavedFocusPolicy[] = "vantorFocusPolicy";

}  // namespace

PreventMouseKey::PreventMouseKey(bool block, QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  shield_ = new Shield(this);
  shield_->hide();
  setBlock(block);
}

void PreventMouseKey::setBlock(bool block) {
  if (block == block_) return;
  block_ = block;
  shield_->setVisible(block);
  shield_->setGeometry(rect());
  shield_->raise();
  for (QWidget* widget : findChildren<QWidget*>()) {
    if (widget == shield_) continue;
    if (block) {
      widget->setProperty(kSavedFocusPolicy, static_cast<int>(widget->focusPolicy()));
      widget->setFocusPolicy(Qt::NoFocus);
      if (widget->hasFocus()) widget->clearFocus();
    } else if (QVariant saved = widget->property(kSavedFocusPolicy); saved.isValid()) {
      widget->setFocusPolicy(static_cast<Qt::FocusPolicy>(saved.toInt()));
      widget->setProperty(kSavedFocusPolicy, QVariant());
    }
  }
}

void PreventMouseKey::resizeEvent(QResizeEvent*) { shield_->setGeometry(rect()); }

PreventMouseKey* preventMouseKeyBuilder(bool block, QWidget* child, QWidget* parent) {
  return new PreventMouseKey(block, child, parent);
}

UnreadBadge::UnreadBadge(Observable<int>* count, int size, int fontSize, QWidget* parent)
    : QWidget(parent), fontSize_(fontSize) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (count) subscription_ = count->listen([this](int value) { show(value); });
  show(count ? count->value() : 0);
}

void UnreadBadge::show(int count) {
  count_ = count;
  setVisible(count >= 1);
  update();
}

void UnreadBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(Qt::red));
  painter.drawEllipse(rect());
  QFont font = this->font();
  font.setPixelSize(fontSize_);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::number(count_));
}

UnreadBadge* unreadMessageCountBuilder(Observable<int>* count, BadgeSize size, QWidget* parent) {
  return new UnreadBadge(count, size.size, size.fontSize, parent);
}

QWidget* unreadTopRightBuilder(Observable<int>& count, const QIcon* icon, QWidget* parent) {
  constexpr int kIcon = 24;
  constexpr BadgeSize kBadge{12, 8};
  auto* box = new QWidget(parent);
  box->setFixedSize(kIcon + kBadge.size / 2, kIcon + kBadge.size / 2);
  auto* image = new QLabel(box);
  const QPixmap pixmap = icon ? icon->pixmap(kIcon, kIcon) : svgPixmap(":/assets/chat.svg", QSize(kIcon, kIcon));
  image->setPixmap(pixmap);
  image->setGeometry(0, kBadge.size / 2, kIcon, kIcon);
  UnreadBadge* badge = unreadMessageCountBuilder(&count, kBadge, box);
  badge->move(box->width() - kBadge.size, 0);
  badge->raise();
  return box;
}

QWidget* getRadio(QWidget* title, QVariant value, QVariant groupValue, std::function<void(const QVariant&)> onChanged,
                  bool dense, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(dense ? 8 : 16, 0, dense ? 8 : 16, 0);
  row->setMinimumHeight(dense ? 40 : 48);
  if (title) layout->addWidget(title, 1);
  auto* radio = new QRadioButton(row);
  radio->setAutoExclusive(false);
  const bool chosen = value == groupValue;
  radio->setChecked(chosen);
  radio->setEnabled(static_cast<bool>(onChanged));
  layout->addWidget(radio);
  if (title) title->setEnabled(static_cast<bool>(onChanged));
  // The button shows the group's value, which only the owner changes (through `onChanged`).
  QObject::connect(radio, &QRadioButton::clicked, row, [radio, chosen, value, onChanged] {
    radio->setChecked(chosen);
    if (!chosen && onChanged) onChanged(value);
  });
  class RowClicks : public QObject {
   public:
    explicit RowClicks(QRadioButton* radio, QObject* parent) : QObject(parent), radio_(radio) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::MouseButtonRelease && radio_->isEnabled()) radio_->click();
      return false;
    }

   private:
    QRadioButton* radio_;
  };
  // Releases over a title that takes no clicks of its own reach the row.
  row->installEventFilter(new RowClicks(radio, row));
  return row;
}

CustomAppBar::CustomAppBar(std::function<void(QPointF)> onPan, QWidget* child, QWidget* parent)
    : QWidget(parent), onPan_(std::move(onPan)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize CustomAppBar::sizeHint() const {
  return {parentWidget() ? parentWidget()->width() : QWidget::sizeHint().width(), kHeight};
}

void CustomAppBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) last_ = event->globalPosition();
}

void CustomAppBar::mouseMoveEvent(QMouseEvent* event) {
  if (!last_) return;
  const QPointF now = event->globalPosition();
  const QPointF delta = now - *last_;
  last_ = now;
  if (onPan_ && !delta.isNull()) onPan_(delta);
}

void CustomAppBar::mouseReleaseEvent(QMouseEvent*) { last_.reset(); }

void clearLayoutKeeping(QLayout& layout, QWidget* kept, QWidget& holder) {
  if (kept) {
    kept->hide();
    kept->setParent(&holder);
  }
  while (QLayoutItem* item = layout.takeAt(0)) {
    if (QWidget* widget = item->widget(); widget && widget != kept) widget->deleteLater();
    delete item;
  }
}

QProgressBar* thinBusyBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  bar->hide();
  return bar;
}

void logFutureError(const bridge::BridgeError& error) { qDebug().noquote() << error.message; }

}  // namespace vantor::ui
