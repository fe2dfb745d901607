/*
 * Copies a button's tooltip into its accessible name from one event filter on the application. The
 * copied text is also stored in a property of the button, and comparing the two later tells a
 * copied name from one set elsewhere.
 */
#include "ui/common/widgets/accessible_names.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QToolButton>
#include <QVariant>

namespace vantor::ui {
namespace {

// The name a button got from its tooltip: a later tooltip replaces it, but a name the button's
// owner set since (anything else) stays.
constexpr char kFromTooltip[] = "vantorNameFromTooltip";

class IconButtonNames : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Polish && event->type() != QEvent::ToolTipChange && event->type() != QEvent::Show)
      return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button) return false;
    auto* tool = qobject_cast<QToolButton*>(button);
    const bool iconOnly = button->text().trimmed().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly);
    if (!iconOnly || button->toolTip().isEmpty()) return false;
    const QString current = button->accessibleName();
    // With "Close" copied earlier, a new tooltip "Quit" replaces it because name and property
    // still match; a name "Exit" set by the owner differs from the property and stays.
    if (!current.isEmpty() && current != button->property(kFromTooltip).toString()) return false;
    if (current != button->toolTip()) {
      button->setAccessibleName(button->toolTip());
      button->setProperty(kFromTooltip, button->toolTip());
    }
    // The filter just observes: false lets the event go on to the button.
    return false;
  }
};

}  // namespace

void nameIconOnlyButtons(QCoreApplication& app) {
  static const char kInstalled[] = "vantorIconButtonNames";
  if (app.property(kInstalled).toBool()) return;
  app.setProperty(kInstalled, true);
  // The application owns the filter, and the property set above makes a second call do nothing.
  app.installEventFilter(new IconButtonNames(&app));
}

}  // namespace vantor::ui
