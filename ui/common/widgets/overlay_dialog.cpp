#include "ui/common/widgets/overlay_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <coroutine>
#include <optional>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"

namespace vantor::ui {
namespace {

// Holds a toast's timer and, when asked, closes it on a click; goes with the toast.
struct ToastExpiry : QObject {
  using QObject::QObject;
  bool closeOnClick = false;
  UiTimer timer;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (closeOnClick && event->type() == QEvent::MouseButtonPress) {
      static_cast<QWidget*>(watched)->deleteLater();
      return true;
    }
    return false;
  }
};

// The loading dialog's frame: the card of an alert dialog whose only key is Escape, which runs
// the Cancel action when there is one. Kept apart from `CustomAlertDialog`, which callers look
// for as "the dialog that asks something".
class LoadingFrame : public QFrame {
 public:
  LoadingFrame(QWidget* content, std::function<void()> onCancel, QWidget* parent)
      : QFrame(parent), onCancel_(std::move(onCancel)) {
    setObjectName("card");
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(MyTheme::dialogContentPadding(false));
    content->setParent(this);
    content->setMaximumWidth(500);
    column->addWidget(content);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() != Qt::Key_Escape) return QFrame::keyPressEvent(event);
    if (onCancel_) {
      std::function<void()> cancel = onCancel_;
      cancel();
    }
  }
  void showEvent(QShowEvent* event) override {
    QFrame::showEvent(event);
    setFocus(Qt::OtherFocusReason);
  }

 private:
  std::function<void()> onCancel_;
};

}  // namespace

// One open dialog: the mask over the overlay, the dialog on it, and whoever waits for it.
class OverlayDialogManager::Dialog {
 public:
  struct Awaiter {
    Dialog* dialog;
    bool await_ready() const noexcept { return dialog->result_.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) { dialog->waiter_ = waiting; }
    QVariant await_resume() const { return *dialog->result_; }
  };

  Dialog(QWidget* overlay, const QColor& mask, DialogOptions options)
      : options_(std::move(options)), mask_(new QWidget(overlay)) {
    mask_->setAttribute(Qt::WA_StyledBackground);
    // Only the mask itself: a bare rule would paint every widget of the dialog as well.
    mask_->setObjectName("dialogMask");
    mask_->setStyleSheet(QString("#dialogMask { background: rgba(%1, %2, %3, %4); }")
                             .arg(mask.red())
                             .arg(mask.green())
                             .arg(mask.blue())
                             .arg(mask.alpha()));
    mask_->setGeometry(overlay->rect());
    mask_->setFocusPolicy(Qt::StrongFocus);
  }
  ~Dialog() { delete mask_.data(); }

  void place(QWidget* content) {
    content_ = content;
    content->setParent(mask_);
    content->adjustSize();
    mask_->show();
    mask_->raise();
    content->show();
    center();
    // A field of the dialog may have taken the focus as it was shown; it keeps it.
    QWidget* focused = content->window()->focusWidget();
    if (!focused || !content->isAncestorOf(focused)) content->setFocus();
  }
  void center() {
    if (!mask_ || !content_) return;
    mask_->setGeometry(mask_->parentWidget()->rect());
    QSize size = content_->sizeHint().boundedTo(mask_->size());
    content_->setGeometry(QRect(QPoint((mask_->width() - size.width()) / 2, (mask_->height() - size.height()) / 2), size));
  }
  // Hides the dialog and lets its waiter go on from the event loop.
  void finish(QVariant result) {
    if (result_) return;
    result_ = std::move(result);
    if (mask_) mask_->hide();
    if (std::coroutine_handle<> waiting = std::exchange(waiter_, {})) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
  }

  const DialogOptions& options() const { return options_; }
  QWidget* mask() const { return mask_; }
  QWidget* content() const { return content_; }

 private:
  DialogOptions options_;
  QPointer<QWidget> mask_;
  QPointer<QWidget> content_;
  std::optional<QVariant> result_;
  std::coroutine_handle<> waiter_;
};

OverlayDialogManager::OverlayDialogManager(WindowContext& window) : window_(&window) {}

OverlayDialogManager::OverlayDialogManager(OverlayDialogManager& window, QString owner)
    : window_(window.window_), root_(&window), isView_(true), owner_(std::move(owner)) {}

OverlayDialogManager::~OverlayDialogManager() {
  // A session's view goes with its session: the dialogs shown through it go too, whoever forgot
  // to dismiss them. Those another view of the same session showed stay (a view made for one
  // question goes once it is answered, while its session's own view lives on).
  if (isView_ && root_) {
    std::vector<std::pair<QString, std::weak_ptr<Dialog>>> shown = std::move(shown_);
    for (const auto& [tag, dialog] : shown) {
      auto open = root_->dialogs_.find(tag);
      if (open != root_->dialogs_.end() && open->second == dialog.lock()) root_->finish(tag, {});
    }
  }
  // Nobody may wait for a dialog of a manager that is gone.
  std::map<QString, std::shared_ptr<Dialog>> open;
  open.swap(dialogs_);
  for (auto& entry : open) entry.second->finish({});
}

OverlayDialogManager& OverlayDialogManager::of(WindowContext& window) {
  std::shared_ptr<OverlayDialogManager> manager = window.registry().findOrPut<OverlayDialogManager>(
      [&] { return std::make_shared<OverlayDialogManager>(window); });
  window.setDialogManager(manager.get());
  return *manager;
}

void OverlayDialogManager::setOverlayState(QWidget* overlay) {
  if (isView_) {
    ownOverlay_ = overlay;
    if (root_) root_->setOverlayState(overlay);
    return;
  }
  if (overlay_) overlay_->removeEventFilter(this);
  overlay_ = overlay;
  if (overlay_) overlay_->installEventFilter(this);
}

QWidget* OverlayDialogManager::overlay() const {
  if (isView_) return ownOverlay_ ? ownOverlay_.data() : root_ ? root_->overlay() : nullptr;
  return overlay_;
}

bool OverlayDialogManager::existing(const QString& tag) const {
  if (isView_) return root_ && root_->existing(tag);
  return dialogs_.count(tag) != 0;
}

size_t OverlayDialogManager::count() const {
  if (isView_) return root_ ? root_->count() : 0;
  return dialogs_.size();
}

QCoro::Task<BridgeResult<QVariant>> OverlayDialogManager::show(Builder builder, DialogOptions options) {
  if (isView_) {
    if (!root_) co_return bridge::BridgeError{"OVERLAY", kNoOverlay, {}};
    options.owner = owner_;
    if (!options.overlay) options.overlay = ownOverlay_;
    if (options.tag.isEmpty()) options.tag = QString::number(++root_->counter_);
    const QString tag = options.tag;
    QCoro::Task<BridgeResult<QVariant>> shown = root_->show(std::move(builder), std::move(options));
    remember(tag);
    co_return co_await shown;
  }
  QWidget* overlay = options.overlay ? options.overlay.data() : overlay_.data();
  if (!overlay) co_return bridge::BridgeError{"OVERLAY", kNoOverlay, {}};
  QString tag = options.tag.isEmpty() ? QString::number(++counter_) : options.tag;
  options.tag = tag;
  // A dialog shown again under its tag replaces the open one.
  if (existing(tag)) finish(tag, {});
  // A session's own overlay is followed as it resizes, as the window's is.
  if (overlay != overlay_) overlay->installEventFilter(this);
  auto dialog = std::make_shared<Dialog>(overlay, MyTheme::of(*window_).theme().dialogMask, options);
  dialogs_[tag] = dialog;
  dialog->mask()->installEventFilter(this);
  QPointer<OverlayDialogManager> self(this);
  DialogHandle handle{[self, tag](QVariant result) {
                        if (self) self->finish(tag, std::move(result));
                      },
                      dialog->mask()};
  QWidget* content = builder(handle);
  if (content) dialog->place(content);
  Dialog::Awaiter waiting{dialog.get()};
  QVariant result = co_await waiting;
  co_return result;
}

void OverlayDialogManager::finish(const QString& tag, QVariant result) {
  auto it = dialogs_.find(tag);
  if (it == dialogs_.end()) return;
  std::shared_ptr<Dialog> dialog = it->second;
  dialogs_.erase(it);
  dialog->finish(std::move(result));
  // The widgets go from the event loop: the close may come from one of their own handlers.
  if (QWidget* mask = dialog->mask()) mask->deleteLater();
}

bool OverlayDialogManager::closableBy(const Dialog& dialog, const QString& owner) const {
  return owner.isEmpty() || dialog.options().owner.isEmpty() || dialog.options().owner == owner;
}

void OverlayDialogManager::dismissByTag(const QString& tag) {
  if (!isView_) return dismissByTagOf({}, tag);
  if (root_) root_->dismissByTagOf(owner_, tag);
}

void OverlayDialogManager::dismissByTagOf(const QString& owner, const QString& tag) {
  auto it = dialogs_.find(tag);
  if (it != dialogs_.end() && closableBy(*it->second, owner)) finish(tag, {});
}

void OverlayDialogManager::dismissAll() {
  if (!isView_) return dismissAllOf({});
  if (root_) root_->dismissAllOf(owner_);
}

void OverlayDialogManager::dismissAllOf(const QString& owner) {
  std::vector<QString> tags;
  for (const auto& entry : dialogs_) {
    if (closableBy(*entry.second, owner)) tags.push_back(entry.first);
  }
  for (const QString& tag : tags) finish(tag, {});
}

QString OverlayDialogManager::showLoading(const QString& text, bool showCancel, std::function<void()> onCancel) {
  if (!isView_) return showLoadingOf({}, text, showCancel, std::move(onCancel));
  // Without the window's manager nothing shows; the tag is one nobody has.
  if (!root_) return QString::number(++counter_);
  const QString tag = root_->showLoadingOf(owner_, text, showCancel, std::move(onCancel), ownOverlay_);
  remember(tag);
  return tag;
}

void OverlayDialogManager::remember(const QString& tag) {
  if (!root_) return;
  std::erase_if(shown_, [](const auto& entry) { return entry.second.expired(); });
  auto open = root_->dialogs_.find(tag);
  if (open != root_->dialogs_.end()) shown_.emplace_back(tag, open->second);
}

QString OverlayDialogManager::showLoadingOf(const QString& owner, const QString& text, bool showCancel,
                                            std::function<void()> onCancel, QWidget* overlay) {
  const QString tag = QString::number(++counter_);
  WindowContext* window = window_;
  QPointer<OverlayDialogManager> self(this);
  DialogOptions options;
  options.tag = tag;
  options.owner = owner;
  options.overlay = overlay;
  QCoro::Task<BridgeResult<QVariant>> shown = show(
      [window, self, owner, text, showCancel, onCancel](DialogHandle handle) -> QWidget* {
        auto cancel = [self, owner, onCancel] {
          if (self) self->dismissAllOf(owner);
          if (onCancel) onCancel();
        };
        auto* content = new QWidget;
        content->setMaximumWidth(240);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* progress = new QProgressBar(content);
        progress->setObjectName("loadingSpinner");
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setAccessibleName(translated(*window, text));
        column->addWidget(progress);
        // Callers mostly pass a text they translated; a text that is no key translates to itself.
        auto* label = new QLabel(translated(*window, text), content);
        label->setObjectName("loadingText");
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet("font-size: 15px;");
        column->addWidget(label);
        if (showCancel) {
          QPushButton* button = dialogButton(*window, "Cancel", cancel);
          button->setObjectName("Cancel");
          button->setParent(content);
          column->addWidget(button, 0, Qt::AlignHCenter);
        }
        return new LoadingFrame(content, showCancel ? std::function<void()>(cancel) : nullptr, handle.parent);
      },
      options);
  return tag;
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
  if (root_) return root_->setMobileActionsOverlayVisible(visible, store);
  if (store) {
    if (bridge::Bridge* core = window_->bridge())
      QCoro::Task<BridgeResult<bridge::Unit>> storing = core->setLocalUiOption("showMobileActions", visible ? "Y" : "N");
  }
  mobileActionsVisible_.set(visible);
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
  if (root_) return root_->loadMobileActionsOverlayVisible();
  bridge::Bridge* core = window_->bridge();
  const BridgeResult<QString> stored = core ? core->getLocalUiOption("showMobileActions") : BridgeResult<QString>(QString());
  mobileActionsVisible_.set(!(stored && stored.value() == "N"));
}

void OverlayDialogManager::hideMobileActionsOverlay(bool store) {
  if (root_) return root_->hideMobileActionsOverlay(store);
  if (!mobileActionsEntry_) return;
  mobileActionsEntry_->deleteLater();
  mobileActionsEntry_ = nullptr;
  setMobileActionsOverlayVisible(false, store);
}

bool OverlayDialogManager::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    bool covered = watched == overlay_;
    for (auto& entry : dialogs_) {
      QWidget* mask = entry.second->mask();
      if (watched == overlay_ || (mask && mask->parentWidget() == watched)) {
        entry.second->center();
        covered = true;
      }
    }
    if (covered) return false;
  }
  for (auto& entry : dialogs_) {
    std::shared_ptr<Dialog> dialog = entry.second;
    if (watched != dialog->mask()) continue;
    if (event->type() == QEvent::MouseButtonPress && dialog->options().clickMaskDismiss) {
      auto* press = static_cast<QMouseEvent*>(event);
      QWidget* content = dialog->content();
      if (!content || !content->geometry().contains(press->position().toPoint())) {
        finish(entry.first, {});
        return true;
      }
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Back &&
        dialog->options().backDismiss) {
      finish(entry.first, {});
      return true;
    }
    return false;
  }
  return false;
}

CustomAlertDialog* CustomAlertDialog::bounded(Options options, int maxWidth, QWidget* parent) {
  options.contentBoxWidth = maxWidth;
  auto* dialog = new CustomAlertDialog(std::move(options), parent);
  dialog->setMaximumWidth(maxWidth);
  return dialog;
}

CustomAlertDialog::CustomAlertDialog(Options options, QWidget* parent)
    : QFrame(parent), options_(std::move(options)) {
  setObjectName("card");
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const bool hasActions = !options_.actions.empty();
  if (options_.titleWidget) {
    auto* box = new QWidget(this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(MyTheme::dialogTitlePadding());
    options_.titleWidget->setParent(box);
    boxLayout->addWidget(options_.titleWidget);
    column->addWidget(box);
  } else if (!options_.title.isEmpty()) {
    auto* title = new QLabel(options_.title, this);
    title->setProperty("role", "title");
    title->setContentsMargins(MyTheme::dialogTitlePadding());
    column->addWidget(title);
  }
  if (options_.content) {
    auto* box = new QWidget(this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(MyTheme::dialogContentPadding(hasActions));
    options_.content->setParent(box);
    options_.content->setMaximumWidth(options_.contentBoxWidth);
    boxLayout->addWidget(options_.content);
    column->addWidget(box);
  }
  if (hasActions) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(MyTheme::dialogActionsPadding());
    row->addStretch();
    for (QPushButton* action : options_.actions) {
      action->setParent(this);
      row->addWidget(action);
    }
    column->addLayout(row);
  }
}

bool CustomAlertDialog::submitsOnEnter(const QKeyEvent* event) const {
  return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !tabbed_ && options_.onSubmit;
}

void CustomAlertDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (options_.onCancel) options_.onCancel();
    return;
  }
  if (submitsOnEnter(event)) {
    // A copy: submitting may close and delete this dialog.
    std::function<void()> submit = options_.onSubmit;
    submit();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->ignore();
    return;
  }
  QFrame::keyPressEvent(event);
}

void CustomAlertDialog::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || submitsOnEnter(event)) return;
  QFrame::keyReleaseEvent(event);
}

void CustomAlertDialog::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  auto takeFocus = [this] {
    QWidget* focused = QApplication::focusWidget();
    if (focused != this && !isAncestorOf(focused)) setFocus(Qt::OtherFocusReason);
  };
  takeFocus();
  QTimer::singleShot(0, this, takeFocus);
}

bool CustomAlertDialog::focusNextPrevChild(bool next) {
  tabbed_ = true;
  return QFrame::focusNextPrevChild(next);
}

CountDownButton::CountDownButton(WindowContext& window, const QString& text, std::function<void()> onPressed,
                                 int seconds, bool pressAtZero, QWidget* parent)
    : QPushButton(parent),
      window_(&window),
      label_(translated(window, text)),
      onPressed_(std::move(onPressed)),
      remaining_(std::max(0, seconds)),
      pressAtZero_(pressAtZero) {
  setProperty("buttonStyle", "outlined");
  setObjectName(text);
  relabel();
  connect(this, &QPushButton::clicked, this, [this] {
    if (onPressed_) onPressed_();
  });
  setEnabled(static_cast<bool>(onPressed_));
}

void CountDownButton::showEvent(QShowEvent* event) {
  QPushButton::showEvent(event);
  if (started_) return;
  started_ = true;
  timer_ = window_->clock().startTimer(Millis(1000), true, [this] { tick(); });
}

void CountDownButton::tick() {
  if (remaining_ > 0) {
    --remaining_;
    relabel();
    return;
  }
  timer_.stop();
  if (pressAtZero_ && onPressed_) {
    std::function<void()> press = onPressed_;
    press();
  }
}

void CountDownButton::relabel() { setText(QString("%1 (%2s)").arg(label_).arg(remaining_)); }

QPushButton* dialogButton(WindowContext& window, const QString& label, std::function<void()> onPressed,
                          DialogButtonOptions options) {
  auto* button = new QPushButton(translated(window, label));
  button->setProperty("buttonStyle", options.isOutline ? "outlined" : "elevated");
  if (!options.icon.isEmpty()) button->setIcon(QIcon(options.icon));
  if (!options.style.isEmpty()) button->setStyleSheet(options.style);
  QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
  return button;
}

CustomAlertDialog* cancelOkDialog(WindowContext& window, QWidget* content, std::function<void()> cancel,
                                  std::function<void()> submit, QWidget* parent,
                                  int contentWidth, const QString& title) {
  QPushButton* cancelButton = dialogButton(window, "Cancel", cancel, DialogButtonOptions::outlined());
  cancelButton->setObjectName("Cancel");
  QPushButton* ok = dialogButton(window, "OK", submit);
  ok->setObjectName("OK");
  CustomAlertDialog::Options alert;
  alert.content = content;
  alert.actions = {cancelButton, ok};
  alert.onSubmit = std::move(submit);
  alert.onCancel = std::move(cancel);
  alert.contentBoxWidth = contentWidth;
  alert.title = title;
  return new CustomAlertDialog(alert, parent);
}

QWidget* showToast(WindowContext& window, const QString& text, ToastOptions options) {
  OverlayDialogManager* manager = window.dialogManager();
  QWidget* overlay = manager ? manager->overlay() : nullptr;
  if (!overlay) return nullptr;
  const ColorThemeExtension& colors = MyTheme::of(window).color();
  QWidget* toast = nullptr;
  if (options.loading) {
    auto* progress = new QProgressBar(overlay);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(120);
    toast = progress;
  } else {
    auto* label = new QLabel(text, overlay);
    // A server's error or a session's notice as often as our own words: never markup.
    label->setTextFormat(Qt::PlainText);
    const QColor background = options.error ? MyTheme::of(window).theme().error : colors.toastBackground;
    const QColor foreground = options.error ? QColor(Qt::white) : colors.toastText;
    label->setStyleSheet(QString("background: %1; color: %2; border-radius: 8px; padding: 8px 14px;")
                             .arg(cssColor(background), cssColor(foreground)));
    toast = label;
  }
  auto* expiry = new ToastExpiry(toast);
  expiry->closeOnClick = options.closeOnClick;
  if (options.closeOnClick)
    toast->installEventFilter(expiry);
  else
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
  toast->adjustSize();
  const QSize free = overlay->size() - toast->size();
  toast->move(static_cast<int>((options.alignment.x() + 1) / 2 * free.width()),
              static_cast<int>((options.alignment.y() + 1) / 2 * free.height()));
  toast->show();
  toast->raise();
  QPointer<QWidget> shown(toast);
  expiry->timer = window.clock().startTimer(options.duration, false, [shown] {
    if (shown) shown->deleteLater();
  });
  return toast;
}

}  // namespace vantor::ui
