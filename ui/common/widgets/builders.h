// Small controls the pages of every window share: the input guard of the settings, unread
// badges, the radio row, the box that shows an asynchronous value once it arrives, and the
// draggable title bar. Each returns a widget for the caller's layout. GUI thread.
#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "ui/generated_bridge/bridge_error.h"
#include "ui/models/native_model/observable.h"

class QIcon;
class QLayout;
class QProgressBar;
class QRadioButton;

namespace vantor::ui {

// Holds `child`; while blocked, pointer input over it is absorbed and none of its widgets takes
// keyboard focus (a focused one loses it).
class PreventMouseKey : public QWidget {
 public:
  PreventMouseKey(bool block, QWidget* child, QWidget* parent = nullptr);
  bool blocked() const { return block_; }
  void setBlock(bool block);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool block_ = false;
  QWidget* shield_;
};
PreventMouseKey* preventMouseKeyBuilder(bool block, QWidget* child, QWidget* parent = nullptr);

// A red circle with the count in white, hidden while the count is below 1; no count reads as 0.
class UnreadBadge : public QWidget {
 public:
  UnreadBadge(Observable<int>* count, int size, int fontSize, QWidget* parent = nullptr);
  int count() const { return count_; }
  int fontSize() const { return fontSize_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void show(int count);

  int count_ = 0;
  int fontSize_;
  Subscription subscription_;
};
struct BadgeSize {
  int size = 16;
  int fontSize = 10;
};
UnreadBadge* unreadMessageCountBuilder(Observable<int>* count, BadgeSize size = {}, QWidget* parent = nullptr);
// The icon (the chat icon when none is given) with a small badge at its top right corner.
QWidget* unreadTopRightBuilder(Observable<int>& count, const QIcon* icon = nullptr, QWidget* parent = nullptr);

// A list row with `title` and a radio button at its end, checked while `value` is `groupValue`.
// Choosing the row or the button calls `onChanged` with `value` unless it is already chosen;
// a chosen row cannot be unchosen. Without `onChanged` the row is disabled.
QWidget* getRadio(QWidget* title, QVariant value, QVariant groupValue, std::function<void(const QVariant&)> onChanged,
                  bool dense = false, QWidget* parent = nullptr);

// The title bar of a frameless window: holds `child` at full width, 56 high, and reports each
// movement of a drag over it.
class CustomAppBar : public QWidget {
 public:
  static constexpr int kHeight = 56;
  CustomAppBar(std::function<void(QPointF delta)> onPan, QWidget* child, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(QPointF)> onPan_;
  std::optional<QPointF> last_;
};

// Empties `layout` for a view drawn anew: its widgets are deleted at the loop's next turn, except
// `kept` (may be null), which is hidden and moved under `holder` to be laid out again.
void clearLayoutKeeping(QLayout& layout, QWidget* kept, QWidget& holder);

// A thin bar that runs while something is under way; hidden until shown.
QProgressBar* thinBusyBar(QWidget* parent = nullptr);

// Logs the failure of an awaited value with its text.
void logFutureError(const bridge::BridgeError& error);

namespace detail {
template <class T>
bool hasValue(const T& value) {
  if constexpr (requires { value.has_value(); }) {
    return value.has_value();
  } else if constexpr (requires { value.isEmpty(); }) {
    return !value.isEmpty();
  } else {
    return true;
  }
}

template <class T, class Build>
QCoro::Task<> fill(QPointer<QWidget> box, QCoro::Task<bridge::BridgeResult<T>> value, Build build) {
  bridge::BridgeResult<T> result = co_await value;
  if (!box) co_return;
  if (!result) {
    logFutureError(result.error());
    co_return;
  }
  if (!hasValue(result.value())) co_return;
  QWidget* content = build(result.value());
  if (content) box->layout()->addWidget(content);
}
}  // namespace detail

// An empty box that takes the control `build` makes once `value` has arrived and is not empty
// (an absent optional, an empty text or list); it stays empty while waiting, for an empty value
// and on an error, which is logged. A box gone before the value arrives builds nothing.
template <class T, class Build>
QWidget* futureBuilder(QCoro::Task<bridge::BridgeResult<T>> value, Build build, QWidget* parent = nullptr) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  QCoro::Task<> filling = detail::fill<T>(QPointer<QWidget>(box), std::move(value), std::move(build));
  return box;
}

}  // namespace vantor::ui
