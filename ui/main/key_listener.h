// The main window's raw key listener: the left Shift key, pressed or released while the focus is
// anywhere in the window's content, sets the peer lists' Shift state (`PeerTabModel::setShiftDown`)
// that extends their multi-selection. Every key still reaches its widget. GUI thread.
#pragma once

#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace vantor::ui {

class PeerTabModel;

// X11's key symbol and key code of the left Shift key.
inline constexpr quint32 kXkShiftL = 0xffe1;
inline constexpr quint32 kX11LeftShiftKeycode = 50;
bool isLeftShift(const QKeyEvent& event);

class KeyListener final : public QObject {
 public:
  // `model` answers the window's peer tab model when the key comes, none when there is none yet.
  KeyListener(QWidget& content, std::function<PeerTabModel*()> model);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> content_;
  std::function<PeerTabModel*()> model_;
};

// Wraps `content` in the listener (owned by `content`) and returns it.
KeyListener* keyListenerBuilder(QWidget& content, std::function<PeerTabModel*()> model);

}  // namespace vantor::ui
