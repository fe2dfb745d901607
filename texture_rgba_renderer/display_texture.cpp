#include "texture_rgba_renderer/display_texture.h"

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
    const auto pause = std::chrono::milliseconds(100);
    co_await QCoro::sleepFor(pause);
  }
  renderer_.closeTexture(key_);
  texture_id_ = -1;
}

}  // namespace vantor::ui
