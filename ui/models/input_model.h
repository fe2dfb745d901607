// The session's input model as the shell's overlays use it: the three keys of a mobile peer,
// each sent to the remote side as mouse buttons. Implemented by the session's page. GUI thread.
#pragma once

namespace vantor::ui {

class InputModel {
 public:
  virtual ~InputModel() = default;
  // A tap of the remote "back" button (the right button for peers older than "1.3.8").
  virtual void onMobileBack() = 0;
  // A tap of the remote wheel button.
  virtual void onMobileHome() = 0;
  // The remote wheel button held for 500 ms.
  virtual void onMobileApps() = 0;
};

}  // namespace vantor::ui
