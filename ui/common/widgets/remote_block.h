// The guard of local views that change settings or connections while a remote user drives this
// machine's mouse: when the pointer enters, the view is blocked (no pointer input, no keyboard
// focus) if the core saw remote mouse movement less than 120 ms before; it stays blocked until
// the pointer leaves, however the remote mouse moves meanwhile. A can-be-blocked check that
// answers no (remote changes are allowed) never blocks. GUI thread.
#pragma once

#include <QWidget>

#include "ui/common/options.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class PreventMouseKey;

class RemoteBlock : public QWidget {
  Q_OBJECT
 public:
  // `block` is lent and must outlive the view; `mask` lays black at half opacity over the view
  // while it is blocked.
  RemoteBlock(WindowContext& window, Observable<bool>& block, QWidget* child, bool mask, BlockCheck use = {},
              QWidget* parent = nullptr);
  bool blocked() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyBlock(bool blocked);

  WindowContext* window_;
  Observable<bool>* block_;
  BlockCheck use_;
  PreventMouseKey* guard_;
  QWidget* mask_ = nullptr;
  Subscription subscription_;
  // Counts entries, so that a check still running when the pointer left does not block.
  int entries_ = 0;
  bool inside_ = false;
};

RemoteBlock* buildRemoteBlock(WindowContext& window, Observable<bool>& block, QWidget* child, bool mask,
                              BlockCheck use = {}, QWidget* parent = nullptr);

}  // namespace vantor::ui
