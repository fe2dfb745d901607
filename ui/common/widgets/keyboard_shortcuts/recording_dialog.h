// The modal dialog that records one key combination for one action: it takes the keyboard as it
// opens, shows what is held and pressed, names keys that cannot be bound, warns when another
// action already has the combination, and gives the new binding with that action's id. Storing
// it is the caller's. GUI thread.
#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace vantor::ui {

class WindowContext;

struct RecordingResult {
  QJsonObject binding;  // "action", "mods" in the canonical order, "key"
  std::optional<QString> conflictActionId;
};

using ShortcutLabelFor = std::function<QString(const QString& actionId)>;

class RecordingDialog : public QDialog {
  Q_OBJECT
 public:
  RecordingDialog(WindowContext& window, QString actionId, const QString& actionLabel, ShortcutLabelFor labelFor,
                  QList<QJsonObject> existingBindings, QWidget* parent = nullptr);

  // Set once the save button closed the dialog.
  const std::optional<RecordingResult>& result() const { return result_; }
  QString comboText() const;
  QString statusText() const;
  QPushButton* saveButton() const { return save_; }

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::optional<QString> conflictActionId() const;
  bool recordable() const { return key_ && !mods_.isEmpty(); }
  void rebuild();
  void onSave();

  WindowContext* window_;
  QString actionId_;
  ShortcutLabelFor labelFor_;
  QList<QJsonObject> existingBindings_;
  QSet<QString> mods_;
  std::optional<QString> key_;
  std::optional<QString> unsupportedKey_;
  std::optional<RecordingResult> result_;
  QLabel* combo_;
  QLabel* statusIcon_;
  QLabel* status_;
  QPushButton* save_;
};

// Opens the dialog over `parent`; the binding when saved, nothing when cancelled or escaped.
QCoro::Task<std::optional<RecordingResult>> showRecordingDialog(WindowContext& window, QString actionId,
                                                                QString actionLabel, ShortcutLabelFor labelFor,
                                                                QList<QJsonObject> existingBindings,
                                                                QWidget* parent);

}  // namespace vantor::ui
