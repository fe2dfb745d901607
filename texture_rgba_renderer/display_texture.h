#pragma once

// The pixel-buffer texture of one display of a session, in the order the core needs: the core
// learns the handle only once the texture exists, and stops delivering to it (handle 0, then a
// pause for frames already on their way) before the texture is closed. GUI thread.

#include "texture_rgba_renderer/texture_renderer.h"

#include <qcoro/qcorotask.h>

#include <cstdint>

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
  DisplayTexture(TextureRgbaRenderer& renderer, TextureCorePort& core, int64_t display)
      : renderer_(renderer), core_(core), display_(display) {}

  // Takes a key, creates the texture and registers its handle with the core. False, with
  // nothing registered, when the plugin makes no texture.
  bool create();
  // With `unregister_first`, tells the core handle 0 and waits 100 ms before the close. The
  // object must outlive the task.
  QCoro::Task<> destroy(bool unregister_first);

  bool created() const { return texture_id_ != -1; }
  int64_t key() const { return key_; }

 private:
  TextureRgbaRenderer& renderer_;
  TextureCorePort& core_;
  int64_t display_;
  int64_t key_ = -1;
  int64_t texture_id_ = -1;
};

}  // namespace vantor::ui
