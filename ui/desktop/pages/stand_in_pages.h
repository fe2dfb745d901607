// The pages the shell starts until their own land: the main window's home page (a peer ID field
// and Connect) and an empty connection manager page. GUI thread.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include "ui/common/formatter/id_text_editing.h"
#include "ui/models/native_model/window_context.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

class DesktopHomePage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopHomePage(WindowContext& window, QWidget* parent = nullptr);
  QLineEdit* idField() const { return id_; }

 signals:
  // Connect pressed (or Enter in the field) with the field's text.
  void connectRequested(const QString& id);

 private:
  QLineEdit* id_;
};


// A session window's answers to the main window until the session pages land: the peers it
// shows (its launch record's, then each handed over by "new_remote_desktop",
// "new_file_transfer", "new_view_camera", "new_port_forward", each bringing the window to the
// front), and "active_session", true (with the window brought to the front) when it shows
// that peer. Other calls answer nothing.
class SessionPeers {
 public:
  SessionPeers(MultiWindowHost& host, int64_t windowId, const QVariantMap& launchRecord);
  QCoro::Task<QVariant> handle(MethodCall call);
  const QStringList& peers() const { return peers_; }

 private:
  void add(const QString& record);
  void toFront();

  MultiWindowHost& host_;
  int64_t windowId_;
  QStringList peers_;
};

}  // namespace vantor::ui
