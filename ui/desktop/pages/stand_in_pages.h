// What a session window answers the main window until its session pages land. GUI thread.
#pragma once

#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <vector>

#include "ui/models/native_model/window_context.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

// A session window's answers to the main window until the session pages land: the peers it
// shows (its launch record's, then each handed over by "new_remote_desktop",
// "new_file_transfer", "new_view_camera", "new_port_forward", each bringing the window to the
// front), and "active_session", true (with the window brought to the front) when it shows
// that peer. Other calls answer nothing. The hand-overs are kept until `pageLanded`, which gives
// them back in the order they came, so that the page opens their sessions; later ones are not
// kept.
class SessionPeers {
 public:
  SessionPeers(MultiWindowHost& host, int64_t windowId, const QVariantMap& launchRecord);
  QCoro::Task<QVariant> handle(MethodCall call);
  const QStringList& peers() const { return peers_; }
  std::vector<MethodCall> pageLanded();

 private:
  void add(const QString& record);
  void toFront();

  MultiWindowHost& host_;
  int64_t windowId_;
  QStringList peers_;
  bool landed_ = false;
  std::vector<MethodCall> handedOver_;
};

}  // namespace vantor::ui
