// The one-line footer of the main window that says whether this machine can be reached: the
// service stopped, connecting to the rendezvous server, ready or not ready, with "Start service"
// while stopped and, while the public server is in use, a link to the guide for running an own
// server. Every second it also refreshes the window-wide service status and the count of video
// connections (`StateGlobal`) that other views read. GUI thread.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui/models/state_model.h"

class QLabel;
class QPushButton;

namespace vantor::ui {

class StateGlobal;
class WindowContext;
struct ServiceStopped;

// The status text's key, first match wins: stopped, connecting, not ready, ready.
QString onlineStatusTextKey(bool serviceStopped, SvcStatus status);
// Orange while stopped or connecting, green when ready, red otherwise.
QColor onlineStatusColor(bool serviceStopped, SvcStatus status);

class OnlineStatusWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr Millis kPeriod{1000};
  struct Options {
    // Called each time the status text is built (the incoming-only home page fits its window).
    std::function<void()> onSvcStatusChanged;
    // The incoming-only layout: dot and text, "Start service" below, no guide tip.
    bool compact = false;
    // Starts the service ("Start service"); the window's start_service(true).
    std::function<QCoro::Task<>()> startService;
    // The server-setup guide; empty: the build names none and the tip is not offered.
    QString guideUrl = defaultGuideUrl();
  };
  static QString defaultGuideUrl();

  OnlineStatusWidget(WindowContext& window, Options options, QWidget* parent = nullptr);
  ~OnlineStatusWidget() override;

  // One refresh: the connection status, the public-server flag and the video count.
  QCoro::Task<> updateStatus();
  void onUsePublicServerGuide();

  bool usingPublicServer() const { return publicServer_.value(); }

 private:
  void rebuild();

  WindowContext& window_;
  Options options_;
  std::shared_ptr<ServiceStopped> stopped_;
  std::shared_ptr<StateGlobal> state_;
  Observable<bool> publicServer_{true};
  QWidget* dot_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* start_ = nullptr;
  QLabel* comma_ = nullptr;
  QPushButton* guide_ = nullptr;
  std::vector<Subscription> subs_;
  UiTimer timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
