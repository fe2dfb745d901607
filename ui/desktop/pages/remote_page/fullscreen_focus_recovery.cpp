/*
 * Numbers each request and empties the pending slot on a match, so a token succeeds at most once.
 */
#include "ui/desktop/pages/remote_page/fullscreen_focus_recovery.h"

namespace vantor::ui {

int FullScreenFocusRecovery::queue() {
  pendingToken_ = ++generation_;
  return generation_;
}

bool FullScreenFocusRecovery::consume(int token) {
  if (pendingToken_ != token) return false;
  pendingToken_.reset();
  return true;
}

}  // namespace vantor::ui
