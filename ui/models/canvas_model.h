// The session canvas as the shell's overlays see it: its scale factor, 1 until a view style sets
// it; listeners hear each change. Owned by the session's page. GUI thread.
#pragma once

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

struct CanvasModel {
  Observable<double> scale{1.0};
};

}  // namespace vantor::ui
