#include "ui/common/widgets/draggable_mobile_actions.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {
constexpr double kBottomMargin = 28;
}  // namespace

struct DraggableKeyPosition::Store {
  QPointer<WindowContext> window;
  QPointF latest;
  UiTimer pending;
};

void DraggableKeyPosition::update(QPointF offset) {
  offset_ = offset;
  if (!store_ || !store_->window) return;
  const QString key = key_;
  const std::weak_ptr<Store> weak = store_;
  // Each change restarts the delay: only the last of a burst is written.
  store_->latest = offset;
  store_->pending = store_->window->clock().startTimer(kStoreDelay, false, [weak, key] {
    std::shared_ptr<Store> store = weak.lock();
    if (!store || !store->window) return;
    if (bridge::Bridge* core = store->window->bridge()) {
      QCoro::Task<bridge::BridgeResult<bridge::Unit>> writing = core->setLocalUiOption(key, storedForm(store->latest));
    }
  });
}

void DraggableKeyPosition::load(WindowContext& window) {
  QString stored;
  if (bridge::Bridge* core = window.bridge()) {
    const bridge::BridgeResult<QString> read = core->getLocalUiOption(key_);
    if (read) stored = read.value();
  }
  offset_ = parseStored(stored);
  store_ = std::make_shared<Store>();
  store_->window = &window;
}

QString DraggableKeyPosition::storedForm(QPointF offset) {
  const auto one = [](double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(value) && !text.contains('.') && !text.contains('e')) text += ".0";
    return text;
  };
  return one(offset.x()) + "," + one(offset.y());
}

QPointF DraggableKeyPosition::parseStored(const QString& text) {
  const QStringList parts = text.split(',');
  if (text.isEmpty() || parts.size() != 2) return kInvalid;
  bool okX = false, okY = false;
  const double x = parts[0].trimmed().toDouble(&okX);
  const double y = parts[1].trimmed().toDouble(&okY);
  // Not numbers: as if nothing were stored.
  if (!okX || !okY) return kInvalid;
  return {x, y};
}

void DraggablePositions::load(WindowContext& window) {
  chat.load(window);
  mobileActions.load(window);
  ios.load(window);
}

DraggablePositions& DraggablePositions::of(WindowContext& window) {
  return *window.registry().findOrPut<DraggablePositions>([&window] {
    auto made = std::make_shared<DraggablePositions>();
    made->load(window);
    return made;
  });
}

void DraggableKeyPosition::tryAdjust(QSizeF window, double width, double height, double scale) {
  const double x = std::max(0.0, std::min(offset_.x(), window.width() - width * scale));
  const double y = std::max(0.0, std::min(offset_.y(), window.height() - height * scale - kBottomMargin));
  const QPointF adjusted(x, y);
  if (adjusted != offset_) update(adjusted);
}

DraggableMobileActions::DraggableMobileActions(Options options, QWidget* parent)
    : QWidget(parent), position_(options.position) {
  setAttribute(Qt::WA_StyledBackground);
  setCursor(Qt::SizeAllCursor);
  setFixedSize(static_cast<int>(std::lround(options.width * options.scale)),
               static_cast<int>(std::lround(options.height * options.scale)));
  if (position_) move(position_->offset().toPoint());
  auto* layout = new QHBoxLayout(this);
  const int margin = static_cast<int>(std::lround(4 * options.scale));
  layout->setContentsMargins(margin, margin, margin, margin);
  const int side = height() - 2 * margin;
  auto add = [&](const char* name, QStyle::StandardPixmap icon, std::function<void()> onPressed) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setIcon(style()->standardIcon(icon));
    button->setIconSize(QSize(side * 2 / 3, side * 2 / 3));
    button->setFixedSize(side, side);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    if (onPressed) connect(button, &QToolButton::clicked, this, [onPressed] { onPressed(); });
    layout->addWidget(button);
  };
  add("back", QStyle::SP_ArrowBack, std::move(options.onBackPressed));
  add("home", QStyle::SP_DirHomeIcon, std::move(options.onHomePressed));
  add("recent", QStyle::SP_FileDialogListView, std::move(options.onRecentPressed));
  add("hide", QStyle::SP_TitleBarCloseButton, std::move(options.onHidePressed));
}

void DraggableMobileActions::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 140));
  const double radius = height() / 2.0;
  painter.drawRoundedRect(rect(), radius, radius);
}

void DraggableMobileActions::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) grab_ = event->position();
}

void DraggableMobileActions::mouseMoveEvent(QMouseEvent* event) {
  QWidget* window = parentWidget();
  if (!grab_ || !window) return;
  QPointF offset = window->mapFromGlobal(event->globalPosition()) - *grab_;
  // Past an edge the bar stays inside on that edge.
  if (offset.x() + width() > window->width()) {
    offset.setX(window->width() - width());
  } else if (offset.x() < 0) {
    offset.setX(0);
  }
  if (offset.y() + height() > window->height()) {
    offset.setY(window->height() - height());
  } else if (offset.y() < 0) {
    offset.setY(0);
  }
  move(offset.toPoint());
  if (position_) position_->update(offset);
}

void DraggableMobileActions::mouseReleaseEvent(QMouseEvent*) { grab_.reset(); }

}  // namespace vantor::ui
