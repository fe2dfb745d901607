// The dialog of an incoming print job: the default or a selected printer, "Save settings" and
// "Don't show this again", OK (also Enter) and Cancel (also Escape). The controls are named for
// tests: "defaultPrinter", "selectedPrinter", "printers", "saveSettings", "dontShowAgain", "OK",
// "Cancel". GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace vantor::ui {

class WindowContext;

struct PrintJobState {
  QString choice;  // empty: the default printer; "selected"
  QString selectedPrinter;
  QStringList printers;
  bool saveSettings = false;
  bool dontShowAgain = false;
};

struct PrintJobActions {
  std::function<void(const PrintJobState&)> submit;
  std::function<void(const PrintJobState&)> cancel;
  std::function<void(bool on)> saveSettingsChanged;
};

// 30 per row for three to eight rows; the list scrolls beyond eight.
int printerListHeight(qsizetype printers);

QWidget* printJobDialog(WindowContext& window, PrintJobState state, PrintJobActions actions, QWidget* parent);

}  // namespace vantor::ui
