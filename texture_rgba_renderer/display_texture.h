#pragma once

// The pixel-buffer texture of one display of a session, in the order the core needs: the core
// learns the handle only once the texture exists, and stops delivering to it (handle 0, then a
// pause for frames already on their way) before the texture is closed. GUI thread.

#include "texture_rgba_renderer/texture_renderer.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace vantor::ui {

// What the texture needs of the core, through the window's bridge holder, for one session.
class TextureCorePort {
 public:
  virtual ~TextureCorePort() = default;
  virtual int32_t nextTextureKey() = 0;
  // Handle 0 ends the delivery to the display's texture.
  virtual void registerPixelbufferTexture(int64_t display, uint64_t handle) = 0;
};

class DisplayTexture {
 public:
  // The pause before the close; a precise Qt timer unless a window's clock is given.
  using Pause = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

  DisplayTexture(TextureRgbaRenderer& renderer, TextureCorePort& core, int64_t display, Pause pause = {})
      : renderer_(renderer), core_(core), display_(display), pause_(std::move(pause)) {}

  // Takes a key, creates the texture and registers its handle with the core. False, with
  // nothing registered, when the plugin makes no texture.
  bool create();
  // With `unregister_first`, tells the core handle 0 and waits 100 ms before the close. A destroy
  // while another one runs does nothing. The object must outlive the task.
  QCoro::Task<> destroy(bool unregister_first);

  bool created() const { return texture_id_ != -1; }
  int64_t key() const { return key_; }
  int64_t textureId() const { return texture_id_; }
  // What the core was given; 0 before create.
  uint64_t handle() const { return handle_; }

 private:
  TextureRgbaRenderer& renderer_;
  TextureCorePort& core_;
  int64_t display_;
  int64_t key_ = -1;
  int64_t texture_id_ = -1;
  uint64_t handle_ = 0;
  Pause pause_;
  bool destroying_ = false;
};

}  // namespace vantor::ui
