#pragma once

// Turns the Qt events of one top-level widget into its window events: "close" (the window
// stays open when its context prevents closing), "focus" and "blur", "maximize",
// "unmaximize", "minimize", "restore", "enter-full-screen", "leave-full-screen", "move" and
// "resize", then "moved" and "resized" 300 ms after the last move or resize. GUI thread.

#include <QObject>
#include <QTimer>

namespace vantor::ui {

class MultiWindowContext;

class WindowEventWatcher : public QObject {
  Q_OBJECT
 public:
  explicit WindowEventWatcher(MultiWindowContext& context);
  ~WindowEventWatcher() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void emitEvent(const QString& name);
  void stateChanged(Qt::WindowStates before, Qt::WindowStates now);

  MultiWindowContext& context_;
  QTimer moved_, resized_;
};

}  // namespace vantor::ui
