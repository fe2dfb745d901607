#include "ui/common/widgets/file_question_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"

namespace vantor::ui {
namespace {

const QColor kWarning{0xE0, 0x4F, 0x5F};
constexpr int kMinHeight = 100;

}  // namespace

QWidget* fileWarningTitle(const QString& text, const QString& signName, bool titleRole) {
  auto* title = new QWidget;
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  auto* sign = new QLabel(title);
  sign->setObjectName(signName);
  sign->setPixmap(svgPixmap(":/assets/warning.svg", QSize(20, 20), svgColor(kWarning)));
  row->addWidget(sign);
  auto* label = new QLabel(text, title);
  label->setObjectName("dialogTitle");
  if (titleRole) label->setProperty("role", "title");
  label->setTextFormat(Qt::PlainText);
  row->addWidget(label, 1);
  return title;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QCheckBox* applyToAllBox(WindowContext& window, std::shared_ptr<bool> applyToAll, QWidget* parent) {
  auto* box = new QCheckBox(translated(window, "Do this for all conflicts"), parent);
  box->setObjectName("doThisForAllConflicts");
  box->setChecked(*applyToAll);
  QObject::connect(box, &QCheckBox::toggled, parent, [applyToAll](bool on) { *applyToAll = on; });
  return box;
}

CustomAlertDialog* fileQuestionDialog(WindowContext& window, const DialogHandle& handle, QWidget* title, QWidget* body,
                                      bool withSkip, int width, const QString& name) {
  const auto closeWith = [close = handle.close](QVariant value) { return [close, value] { close(value); }; };
  QPushButton* cancel = dialogButton(window, "Cancel", closeWith(false), DialogButtonOptions::outlined());
  cancel->setObjectName("Cancel");
  CustomAlertDialog::Options options;
  options.actions = {cancel};
  if (withSkip) {
    QPushButton* skip = dialogButton(window, "Skip", closeWith(QVariant()), DialogButtonOptions::outlined());
    skip->setObjectName("Skip");
    options.actions.push_back(skip);
  }
  QPushButton* ok = dialogButton(window, "OK", closeWith(true));
  ok->setObjectName("OK");
  options.actions.push_back(ok);
  options.titleWidget = title;
  options.content = body;
  options.onSubmit = closeWith(true);
  options.onCancel = closeWith(false);
  options.contentBoxWidth = width;
  auto* dialog = new CustomAlertDialog(std::move(options), handle.parent);
  dialog->setObjectName(name);
  dialog->setMinimumHeight(kMinHeight);
  return dialog;
}

}  // namespace vantor::ui
