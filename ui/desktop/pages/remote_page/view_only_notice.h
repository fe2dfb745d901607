// `QvViewOnlyNotice`: over the bottom of the remote image of an Android peer that has not
// granted keyboard control, a dark pill saying the session is view only. Shows nothing before
// the peer information arrived, for other peers, or while the keyboard is granted. Lets every
// pointer event through; the page places it (centred, 16 pixels above the bottom). GUI thread.
#pragma once

#include <QLabel>
#include <QWidget>

#include <memory>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class FFI;

class QvViewOnlyNotice : public QWidget {
 public:
  static constexpr char kText[] = "View only \u2014 this device's owner has not allowed remote control.";
  static constexpr int kMaxWidth = 460;
  static constexpr int kBottomMargin = 16;

  explicit QvViewOnlyNotice(std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  // Whether the notice applies to the session as it is now.
  bool wanted() const;
  // Follows the session model.
  void refresh();

 private:
  std::shared_ptr<FFI> ffi_;
  QLabel* text_;
  Subscription peerInfoChanges_;
};

}  // namespace vantor::ui
