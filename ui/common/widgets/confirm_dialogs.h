// The two small confirmations of the peer lists and the address book: a new name (an alias, a
// tag) and a yes before deleting. Both show through the window's dialog manager without a tag,
// at most 500 wide, and return once shown; Enter runs OK and Escape runs Cancel. GUI thread.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "ui/common/options.h"

namespace vantor::ui {

// Asks for a new name, starting from `oldName`. OK hands the text trimmed of surrounding spaces
// to `onSubmit` (not waited for) and closes, unless `validator` answers an error for the field's
// text: then the error shows under the field and the dialog stays. Cancel runs `onCancel`, then
// closes.
void renameDialog(WindowContext& window, const QString& oldName, std::function<void(const QString& name)> onSubmit,
                  std::function<std::optional<QString>(const QString& text)> validator = {},
                  std::function<void()> onCancel = {});

// Asks before deleting what `title` names (shown as given, cut with an ellipsis). OK runs
// `onSubmit` and closes once it succeeded; while it runs the dialog stays and OK can be pressed
// again; a failure keeps the dialog up (the failure is the action's to report).
void deleteConfirmDialog(WindowContext& window, std::function<QCoro::Task<BridgeResult<bridge::Unit>>()> onSubmit,
                         const QString& title);

}  // namespace vantor::ui
