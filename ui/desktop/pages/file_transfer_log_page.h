// The connection manager's side page for a file-transfer connection: the selected connection's
// transfer log, one card per line (what the client did, the path, total, speed, state and
// progress), or a card saying nothing is being transferred. Redrawn once per turn of the event
// loop after the log changed, only the cards whose line changed, came or went (the core reports a
// running download every few milliseconds), and at once when another connection's log becomes
// current. The connection manager window holds it. GUI thread.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/models/cm_file_model.h"
#include "ui/models/native_model/observable.h"

class QScrollArea;
class QVBoxLayout;

namespace vantor::ui {

class WindowContext;

class FileTransferLogPage : public QWidget {
  Q_OBJECT
 public:
  // `window` and `model` must outlive the page.
  FileTransferLogPage(WindowContext& window, CmFileModel& model, QWidget* parent = nullptr);

 private:
  // A card of the list and the line it was drawn from.
  struct DrawnLine {
    CmFileLog line;
    QWidget* card = nullptr;
  };

  void follow();
  void redrawSoon();
  void redraw();
  void clear();
  QWidget* emptyCard();
  QWidget* lineCard(const CmFileLog& line);
  const QPixmap& actionIcon(CmFileAction action);

  WindowContext& window_;
  CmFileModel& model_;
  std::shared_ptr<CmFileLogTable> shown_;
  Subscription currentChanged_;
  Subscription linesChanged_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* emptyShown_ = nullptr;
  std::vector<DrawnLine> drawnLines_;  // in the list's order, before its closing stretch
  std::optional<bool> drawnDark_;  // the theme the cards were drawn in; none before any
  std::map<CmFileAction, QPixmap> actionIcons_;  // in that theme
  bool redrawPosted_ = false;
};

}  // namespace vantor::ui
