// The core's answer to a screenshot the toolbar asked for ("screenshot"): its error in a box,
// or the dialog that saves the image to a PNG file, copies it to the clipboard or discards it,
// each sent to the core as an action ("0:" + path, "1", "2"). GUI thread.
#pragma once

#include <QUuid>
#include <QVariantMap>

#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

class OverlayDialogManager;
class WindowContext;

inline constexpr char kScreenshotTitle[] = "Take screenshot";
inline constexpr char kScreenshotBoxType[] = "custom-nook-nocancel-hasclose";

// Stops and forgets `screenshotTimer` (the toolbar's "Taking screenshot"), then shows the
// event's "msg" as the error or, when it is empty, the choice dialog, through `dialogs` (the
// session's view of the window's dialog manager, so that the choice closes only its session's
// dialogs).
void onScreenshot(WindowContext& window, OverlayDialogManager& dialogs, QUuid sessionId, UiTimer& screenshotTimer,
                  const QVariantMap& event);

}  // namespace vantor::ui
