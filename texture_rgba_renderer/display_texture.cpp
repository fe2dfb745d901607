#include "texture_rgba_renderer/display_texture.h"

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace vantor::ui {

bool DisplayTexture::create() {
  key_ = core_.nextTextureKey();
  texture_id_ = renderer_.createTexture(key_);
  if (texture_id_ == -1) return false;
  // Whatever the plugin answers is registered; nothing is 0, which delivers to no texture.
  handle_ = static_cast<uint64_t>(renderer_.getTexturePtr(key_).value_or(0));
  core_.registerPixelbufferTexture(display_, handle_);
  return true;
}

QCoro::Task<> DisplayTexture::destroy(bool unregister_first) {
  if (texture_id_ == -1 || destroying_) co_return;
  destroying_ = true;
  if (unregister_first) {
    core_.registerPixelbufferTexture(display_, 0);
    constexpr std::chrono::milliseconds kInFlight(100);
    if (pause_) {
      QCoro::Task<> pausing = pause_(kInFlight);
      co_await pausing;
    } else {
      // A precise timer: a coarse one may fire a few milliseconds early.
      QTimer pause;
      pause.setTimerType(Qt::PreciseTimer);
      pause.setSingleShot(true);
      pause.start(kInFlight);
      co_await pause;
    }
  }
  renderer_.closeTexture(key_);
  texture_id_ = -1;
  destroying_ = false;
}

}  // namespace vantor::ui
