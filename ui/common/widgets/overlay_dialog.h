// Dialogs and toasts over a window's content. `OverlayDialogManager` lays each dialog over a
// mask covering the window's overlay widget (the window's content) and completes the dialog's
// result when it closes; a window has one, reachable from its context, and each session of the
// window sees it through a view of its own (see the second constructor). `CustomAlertDialog` is
// the framed dialog of title, content and actions with Enter and Escape bound; `dialogButton`
// its buttons; `showToast` a short text near the bottom for 3 s. GUI thread.
#pragma once

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QPushButton>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/common/options.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

class OverlayDialogManager;

// What a dialog's builder gets: closing the dialog (with a result or none) and the widget the
// dialog appears in.
struct DialogHandle {
  std::function<void(QVariant result)> close;
  QWidget* parent = nullptr;
};

struct DialogOptions {
  bool clickMaskDismiss = false;
  bool backDismiss = false;  // the Back key
  QString tag{};               // the next number when empty
  QString owner{};             // the session that opened the dialog; none for the window's own
  QPointer<QWidget> overlay{};  // the widget it covers; the manager's overlay when none
};

class OverlayDialogManager : public QObject {
  Q_OBJECT
 public:
  using Builder = std::function<QWidget*(DialogHandle handle)>;
  static constexpr char kNoOverlay[] =
      "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first";

  explicit OverlayDialogManager(WindowContext& window);
  // A session's view of the window's manager: the dialogs it shows belong to `owner` (the
  // session id), and its dismissAll, dismissByTag and the Cancel of its loading box close only
  // the session's own dialogs and the window's, never another session's. Everything else is the
  // window's manager itself. Nothing once the window's manager is gone. The dialogs shown
  // through the view that are still open close when the view goes.
  OverlayDialogManager(OverlayDialogManager& window, QString owner);
  ~OverlayDialogManager() override;
  // The window's manager, made on first use and set as the context's dialog manager.
  static OverlayDialogManager& of(WindowContext& window);

  // The widget dialogs cover; none yet makes `show` fail. A view given one keeps its session's
  // dialogs there (the page of the session's tab), wherever the window's own dialogs go later.
  void setOverlayState(QWidget* overlay);
  QWidget* overlay() const;

  // Completes when the dialog closes: with the value given to close, an invalid variant without.
  QCoro::Task<BridgeResult<QVariant>> show(Builder builder, DialogOptions options = {});
  // A progress dialog with the translated text and, unless not wanted, "Cancel" (also Escape),
  // which closes every dialog of the manager and then runs `onCancel`. Its tag at once, also
  // when there is no overlay to show it on (the tag is used up all the same).
  QString showLoading(const QString& text, bool showCancel = true, std::function<void()> onCancel = {});
  // Completes the dialog with no value; an unknown tag does nothing.
  void dismissByTag(const QString& tag);
  // Completes every open dialog with no value.
  void dismissAll();
  bool existing(const QString& tag) const;
  size_t count() const;

  // Whether a session window shows its mobile-actions bar: on at first; stored, when asked, in
  // the local UI option "showMobileActions" ("Y", "N"); loading reads it (on unless "N").
  Observable<bool>& mobileActionsOverlayVisible() {
    return root_ ? root_->mobileActionsOverlayVisible() : mobileActionsVisible_;
  }
  void setMobileActionsOverlayVisible(bool visible, bool store = true);
  void loadMobileActionsOverlayVisible();
  // The bar the window shows now (owned by the window's widget); hiding deletes it and turns the
  // flag off, and does nothing while there is none.
  void setMobileActionsOverlayEntry(QObject* entry) {
    if (root_) return root_->setMobileActionsOverlayEntry(entry);
    mobileActionsEntry_ = entry;
  }
  void hideMobileActionsOverlay(bool store = true);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Dialog;
  void finish(const QString& tag, QVariant result);
  QString showLoadingOf(const QString& owner, const QString& text, bool showCancel, std::function<void()> onCancel,
                        QWidget* overlay = nullptr);
  // The dialogs `owner` may close: its own and the window's; every one for no owner.
  bool closableBy(const Dialog& dialog, const QString& owner) const;
  void dismissByTagOf(const QString& owner, const QString& tag);
  void dismissAllOf(const QString& owner);
  // A view's record of the window's dialog it just showed under `tag`.
  void remember(const QString& tag);

  WindowContext* window_;
  // Set for a session's view: the window's manager and the session.
  QPointer<OverlayDialogManager> root_;
  bool isView_ = false;
  QString owner_;
  QPointer<QWidget> overlay_;
  // A view's own overlay, set with `setOverlayState`.
  QPointer<QWidget> ownOverlay_;
  uint64_t counter_ = 0;
  std::map<QString, std::shared_ptr<Dialog>> dialogs_;
  // A view's: the dialogs shown through it, while they are the window's under their tags.
  std::vector<std::pair<QString, std::weak_ptr<Dialog>>> shown_;
  Observable<bool> mobileActionsVisible_{true};
  QPointer<QObject> mobileActionsEntry_;
};

// A framed dialog. Escape runs `onCancel` (and goes no further either way); Enter runs
// `onSubmit` unless Tab moved the focus inside the dialog (then Enter acts on the focused
// control). The dialog takes the focus when shown and once more on the next turn of the loop,
// so a dialog opened from a key handler still gets the keys that follow.
class CustomAlertDialog : public QFrame {
  Q_OBJECT
 public:
  struct Options {
    QString title{};
    QWidget* content = nullptr;
    std::vector<QPushButton*> actions{};
    std::function<void()> onSubmit{};
    std::function<void()> onCancel{};
    int contentBoxWidth = 400;  // the content's width limit
    QWidget* titleWidget = nullptr;  // in place of the title text (an icon beside it, ...)
  };
  explicit CustomAlertDialog(Options options, QWidget* parent = nullptr);
  // A dialog no wider than `maxWidth`, its content box as wide.
  static CustomAlertDialog* bounded(Options options, int maxWidth, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  bool submitsOnEnter(const QKeyEvent* event) const;

  Options options_;
  bool tabbed_ = false;
};

struct DialogButtonOptions {
  bool isOutline = false;
  QString icon;  // an icon resource path, none when empty
  QString style;
  static DialogButtonOptions outlined() {
    DialogButtonOptions options;
    options.isOutline = true;
    return options;
  }
};
// A button with the translated label: outlined, or filled without elevation.
QPushButton* dialogButton(WindowContext& window, const QString& label, std::function<void()> onPressed,
                          DialogButtonOptions options = {});
// The frame of a question: `content` above Cancel and OK (named by their labels), Enter for OK
// and Escape for Cancel.
CustomAlertDialog* cancelOkDialog(WindowContext& window, QWidget* content, std::function<void()> cancel,
                                  std::function<void()> submit, QWidget* parent,
                                  int contentWidth = CustomAlertDialog::Options{}.contentBoxWidth,
                                  const QString& title = {});

// An outlined dialog button labelled with the translated text and the seconds left, "Reconnect
// (8s)". The count starts when the button is first shown and goes down once a second on the
// window's clock; at 0 it stops, pressing the button first when `pressAtZero`. A count of 0 shows
// 0 and stops at the first tick. The count ends with the button.
class CountDownButton : public QPushButton {
  Q_OBJECT
 public:
  CountDownButton(WindowContext& window, const QString& text, std::function<void()> onPressed, int seconds,
                  bool pressAtZero, QWidget* parent = nullptr);
  int remaining() const { return remaining_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void tick();
  void relabel();

  WindowContext* window_;
  QString label_;
  std::function<void()> onPressed_;
  int remaining_;
  bool pressAtZero_;
  UiTimer timer_;
  bool started_ = false;
};

struct ToastOptions {
  Millis duration{3000};
  bool error = false;         // in the theme's error colour
  bool loading = false;       // a busy indicator instead of the text
  bool closeOnClick = false;
  QPointF alignment{0, 0.8};  // -1..1 on each axis
};
// The text over the window's overlay for the options' time; nothing (null) without an overlay.
QWidget* showToast(WindowContext& window, const QString& text, ToastOptions options);
inline void showToast(WindowContext& window, const QString& text, QPointF alignment = {0, 0.8}) {
  ToastOptions options;
  options.alignment = alignment;
  showToast(window, text, options);
}

}  // namespace vantor::ui
