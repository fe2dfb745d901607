// The list of shortcut actions this platform offers, grouped as the action table, each with the
// combination bound to it, an edit button that records a new one and a clear button. It keeps
// no copy of the bindings: every rebuild reads the option, and every change writes it, asks the
// core to reload, and rebuilds. GUI thread.
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "ui/common/widgets/keyboard_shortcuts/shortcut_actions.h"
#include "ui/generated_bridge/bridge.h"

class QVBoxLayout;

namespace vantor::ui {

class WindowContext;

class KeyboardShortcutsPageBody : public QScrollArea {
  Q_OBJECT
 public:
  struct Options {
    bool compact = true;                 // desktop rows, else touch-friendly list rows
    std::optional<QString> editTooltip;  // the translation of "Edit" when none
    QWidget* header = nullptr;           // shown first; the body takes it
    bool showToggles = false;            // the enable and pass-through switches on top
  };

  KeyboardShortcutsPageBody(WindowContext& window, Options options, QWidget* parent = nullptr);

  // Asks first; replaces the bindings with the core's defaults only on "OK".
  QCoro::Task<> resetToDefaultsWithConfirm();
  void rebuild();

  // What the last rebuild shows (the one before may wait for its deletion).
  QWidget* list() const { return body_; }
  // A row's widget for its action ("shortcutRow:" + id), none when the action is not listed.
  QWidget* rowFor(const QString& actionId) const;

 private:
  QCoro::Task<> onEdit(KeyboardShortcutActionEntry entry);
  QCoro::Task<> onClear(KeyboardShortcutActionEntry entry);
  QJsonObject readJson();
  QCoro::Task<> writeJson(QJsonObject object);
  // Rebuilds once the write is done, if the body is still there.
  QCoro::Task<> rebuildAfter(QCoro::Task<bridge::BridgeResult<bridge::Unit>> writing);
  QCoro::Task<> setBinding(QString actionId, std::optional<QJsonObject> binding,
                           std::optional<QString> clearActionId);
  QCoro::Task<> setEnabled(bool on);
  QCoro::Task<> setPassThrough(bool on);
  QCoro::Task<> resetToDefaults();
  QString labelFor(const QString& actionId);

  QWidget* toggleRow(const QString& label, bool on, std::function<void(bool)> set,
                     QWidget* trailing = nullptr);
  void buildGroup(QVBoxLayout* list, const KeyboardShortcutActionGroup& group);
  void buildSubgroup(QVBoxLayout* list, const KeyboardShortcutActionSubgroup& subgroup);
  QWidget* buildHeading(const QString& label, bool subgroup, int indent);
  QWidget* buildRow(const KeyboardShortcutActionEntry& entry, int indent);

  WindowContext* window_;
  Options options_;
  QVBoxLayout* content_;
  QPointer<QWidget> body_;
};

}  // namespace vantor::ui
