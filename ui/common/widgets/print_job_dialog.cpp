#include "ui/common/widgets/print_job_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/overlay_dialog.h"

namespace vantor::ui {
namespace {

constexpr int kRowHeight = 30;
constexpr int kListWidth = 500;
constexpr int kFewestRows = 3;
constexpr int kMostRows = 8;
constexpr char kSelected[] = "selected";

// The printer rows: the selected one in the accent colour, faded while the default printer is
// the choice; rows choose a printer only while "selected" is the choice.
class PrinterList : public QListWidget {
 public:
  PrinterList(std::shared_ptr<PrintJobState> state, QColor accent, QWidget* parent)
      : QListWidget(parent), state_(std::move(state)), accent_(std::move(accent)) {
    setObjectName("printers");
    setFixedSize(kListWidth, printerListHeight(state_->printers.size()));
    setSelectionMode(QAbstractItemView::NoSelection);
    setStyleSheet("QListWidget::item { padding-left: 10px; }");
    QFont rowFont = font();
    rowFont.setPixelSize(14);
    for (const QString& name : state_->printers) {
      auto* row = new QListWidgetItem(name, this);
      row->setSizeHint(QSize(kListWidth, kRowHeight));
      row->setFont(rowFont);
    }
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* row) {
      if (state_->choice != kSelected) return;
      state_->selectedPrinter = row->text();
      paintRows();
    });
    paintRows();
  }

  void paintRows() {
    QColor shown = accent_;
    if (state_->choice != kSelected) shown.setAlphaF(0.5);
    for (int i = 0; i < count(); ++i) {
      QListWidgetItem* row = item(i);
      row->setBackground(row->text() == state_->selectedPrinter ? QBrush(shown) : QBrush());
    }
  }

 private:
  std::shared_ptr<PrintJobState> state_;
  QColor accent_;
};

}  // namespace

int printerListHeight(qsizetype printers) {
  return kRowHeight * static_cast<int>(std::clamp<qsizetype>(printers, kFewestRows, kMostRows));
}

QWidget* printJobDialog(WindowContext& window, PrintJobState initial, PrintJobActions actions, QWidget* parent) {
  auto state = std::make_shared<PrintJobState>(std::move(initial));
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* tip = new QLabel(translated(window, "print-incoming-job-confirm-tip"), content);
  tip->setWordWrap(true);
  column->addWidget(tip);

  auto* useDefault = new QRadioButton(translated(window, "use-the-default-printer-tip"), content);
  useDefault->setObjectName("defaultPrinter");
  auto* useSelected = new QRadioButton(translated(window, "use-the-selected-printer-tip"), content);
  useSelected->setObjectName("selectedPrinter");
  auto* choices = new QButtonGroup(content);
  choices->addButton(useDefault);
  choices->addButton(useSelected);
  (state->choice == kSelected ? useSelected : useDefault)->setChecked(true);
  column->addWidget(useDefault);
  column->addWidget(useSelected);

  auto* list = new PrinterList(state, MyTheme::of(window).theme().accent, content);
  column->addWidget(list);
  QObject::connect(useSelected, &QRadioButton::toggled, list, [state, list](bool on) {
    state->choice = on ? kSelected : "";
    list->paintRows();
  });

  auto* saveSettings = new QCheckBox(translated(window, "save-settings-tip"), content);
  saveSettings->setObjectName("saveSettings");
  saveSettings->setChecked(state->saveSettings);
  QObject::connect(saveSettings, &QCheckBox::toggled, content, [state, actions](bool on) {
    state->saveSettings = on;
    if (actions.saveSettingsChanged) actions.saveSettingsChanged(on);
  });
  column->addWidget(saveSettings);
  auto* dontShowAgain = new QCheckBox(translated(window, "dont-show-again-tip"), content);
  dontShowAgain->setObjectName("dontShowAgain");
  dontShowAgain->setChecked(state->dontShowAgain);
  QObject::connect(dontShowAgain, &QCheckBox::toggled, content, [state](bool on) { state->dontShowAgain = on; });
  column->addWidget(dontShowAgain);

  auto submit = [state, actions] { actions.submit(*state); };
  auto cancel = [state, actions] { actions.cancel(*state); };
  QPushButton* ok = dialogButton(window, "OK", submit);
  ok->setObjectName("OK");
  DialogButtonOptions outlined;
  outlined.isOutline = true;
  QPushButton* dismiss = dialogButton(window, "Cancel", cancel, outlined);
  dismiss->setObjectName("Cancel");
  CustomAlertDialog::Options alert;
  alert.title = translated(window, "Incoming Print Job");
  alert.content = content;
  alert.actions = {ok, dismiss};
  alert.onSubmit = submit;
  alert.onCancel = cancel;
  alert.contentBoxWidth = kListWidth;
  return new CustomAlertDialog(alert, parent);
}

}  // namespace vantor::ui
