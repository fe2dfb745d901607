// The token that settles races between full-screen transitions and the keyboard restore each
// one schedules: only the newest queued token is pending, and a restore runs only when it can
// consume its own. A cancel (blur, minimise, tab switch, release) voids every scheduled restore.
#pragma once

#include <optional>

namespace vantor::ui {

class FullScreenFocusRecovery {
 public:
  // The new pending token; every earlier one is void from now on.
  int queue();
  // True (and nothing is pending any more) only for the pending token; otherwise nothing changes.
  bool consume(int token);
  void cancel() { pendingToken_.reset(); }
  std::optional<int> pendingToken() const { return pendingToken_; }
  int generation() const { return generation_; }

 private:
  int generation_ = 0;
  std::optional<int> pendingToken_;
};

}  // namespace vantor::ui
