// Tells a session's page that the session's recording status changed ("record_status", or the
// page asking the core when it starts); listeners ask the core for the status itself
// (`sessionGetIsRecording`). Owned by the session object. GUI thread.
#pragma once

#include <QObject>

namespace vantor::ui {

class RecordingModel : public QObject {
  Q_OBJECT
 public:
  void updateStatus();

 signals:
  void changed();
};

}  // namespace vantor::ui
