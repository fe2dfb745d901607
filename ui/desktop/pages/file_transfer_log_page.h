// The connection manager's side page for a file-transfer connection: the selected connection's
// transfer log, one card per line (what the client did, the path, total, speed, state and
// progress), or a card saying nothing is being transferred. Redrawn whenever the log changes or
// another connection's log becomes current. The connection manager window holds it. GUI thread.
#pragma once

#include <QWidget>

#include <memory>

#include "ui/models/native_model/observable.h"

class QScrollArea;
class QVBoxLayout;

namespace vantor::ui {

class CmFileLogTable;
class CmFileModel;
class WindowContext;

class FileTransferLogPage : public QWidget {
  Q_OBJECT
 public:
  // `window` and `model` must outlive the page.
  FileTransferLogPage(WindowContext& window, CmFileModel& model, QWidget* parent = nullptr);

 private:
  void follow();
  void redraw();
  QWidget* emptyCard();
  QWidget* lineCard(int index);

  WindowContext& window_;
  CmFileModel& model_;
  std::shared_ptr<CmFileLogTable> shown_;
  Subscription currentChanged_;
  Subscription linesChanged_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace vantor::ui
