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
  const auto handle = renderer_.getTexturePtr(key_);
  core_.registerPixelbufferTexture(display_, static_cast<uint64_t>(handle.value_or(0)));
  return true;
}

QCoro::Task<> DisplayTexture::destroy(bool unregister_first) {
  if (texture_id_ == -1) co_return;
  if (unregister_first) {
    core_.registerPixelbufferTexture(display_, 0);
    // A precise timer: a coarse one may fire a few milliseconds early.
    QTimer pause;
    pause.setTimerType(Qt::PreciseTimer);
    pause.setSingleShot(true);
    pause.start(std::chrono::milliseconds(100));
    co_await pause;
  }
  renderer_.closeTexture(key_);
  texture_id_ = -1;
}

}  // namespace vantor::ui
