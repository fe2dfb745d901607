/*
 * Builds two error views that differ in how they keep up with the model. The banner listens to its
 * two observables and recomputes its text and visibility on each change, while the network-error
 * view reads the user's state once, so a changed error or refusal needs a newly built view. Both
 * put the error into a plain-text label, because it comes from the server.
 */
#include "ui/common/widgets/ab_error_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/common/theme.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {

namespace {

class ErrorBanner : public QFrame {
 public:
  ErrorBanner(WindowContext& window, std::function<void()> close, Observable<QString>& error, Observable<bool>& loading,
              QWidget* parent)
      : QFrame(parent), window_(window), error_(error), loading_(loading) {
    setObjectName("errorBanner");
    auto* row = new QHBoxLayout(this);
    auto* icon = new QLabel("ⓘ");
    icon->setStyleSheet("color: #F95151;");
    row->addWidget(icon);
    text_ = new QLabel;
    text_->setObjectName("errorBannerText");
    text_->setTextFormat(Qt::PlainText);  // the server's text
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
    auto* cross = new QToolButton;
    cross->setObjectName("errorBannerClose");
    cross->setText("×");
    cross->setToolTip(translated(window, "Close"));
    cross->setAccessibleName(translated(window, "Close"));
    // The action may be empty, and calling an empty std::function would throw, so it is tested on
    // each click.
    connect(cross, &QToolButton::clicked, this, [close = std::move(close)] {
      if (close) close();
    });
    row->addWidget(cross);
    setStyleSheet(QString("QFrame#errorBanner { background: %1; }")
                      .arg(MyTheme::of(window).color().errorBannerBackground.name(QColor::HexArgb)));
    // Both listeners ignore the value they are handed and reread both observables, since
    // visibility depends on the pair. `text_` has to exist before this point because update()
    // writes to it.
    errorSub_ = error_.listen([this](const QString&) { update(); });
    loadingSub_ = loading_.listen([this](bool) { update(); });
    // Puts the starting values in place, so a banner built with an error already set is right from
    // the start.
    update();
  }

 private:
  void update() {
    const QString shown = translated(window_, error_.value());
    text_->setText(shown);
    // Qt guesses whether a tooltip is rich text, and the label's PlainText format does not reach
    // it, so the text goes through plainToolTip.
    text_->setToolTip(plainToolTip(shown));
    // With "Failed to pull" set, turning loading on hides the banner and turning it off brings the
    // same text back.
    setVisible(!loading_.value() && !error_.value().isEmpty());
  }

  WindowContext& window_;
  Observable<QString>& error_;
  Observable<bool>& loading_;
  QLabel* text_ = nullptr;
  Subscription errorSub_, loadingSub_;
};

}  // namespace

QWidget* buildErrorBanner(WindowContext& window, std::function<void()> close, Observable<QString>& error,
                          Observable<bool>& loading, QWidget* parent) {
  return new ErrorBanner(window, std::move(close), error, loading, parent);
}

QWidget* netWorkErrorView(WindowContext& window, UserModel& user, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("networkErrorView");
  auto* column = new QVBoxLayout(view);
  column->addStretch();
  if (!user.refusedByServer.value()) {
    auto* tip = new QLabel(translated(window, "network_error_tip"));
    tip->setObjectName("networkErrorTip");
    column->addWidget(tip, 0, Qt::AlignCenter);
  }
  auto* retry = new QPushButton(translated(window, "Retry"));
  retry->setObjectName("networkErrorRetry");
  UserModel* model = &user;
  // The view is the connection's context, so the connection ends with it. A QCoro task starts at
  // once and runs on after its Task object is gone, so the click handler does not wait for the
  // refresh.
  QObject::connect(retry, &QPushButton::clicked, view, [model] { QCoro::Task<> refreshing = model->refreshCurrentUser(); });
  column->addWidget(retry, 0, Qt::AlignCenter);
  auto* error = new QLabel(user.networkError.value());
  error->setObjectName("networkErrorText");
  error->setTextFormat(Qt::PlainText);  // the server's text
  error->setStyleSheet("color: red; font-size: small;");
  error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(error, 0, Qt::AlignCenter);
  column->addStretch();
  return view;
}

}  // namespace vantor::ui
