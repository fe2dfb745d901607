// Names for screen readers: a button that shows only an icon says its tooltip. Installed once
// on the application; it names each such button when it is first shown and follows later
// changes of the tooltip, unless the button was given an accessible name of its own. GUI thread.
#pragma once

class QCoreApplication;

namespace vantor::ui {

void nameIconOnlyButtons(QCoreApplication& app);

}  // namespace vantor::ui
