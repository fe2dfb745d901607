#pragma once

// The UI's fronts of the texture plugins. `TextureRgbaRenderer` names pixel-buffer textures by a
// key the UI takes from the core and turns the plugin's missing answers into the defaults its
// callers expect (-1, false). There is no GPU texture plugin here: `UiGpuTextureRenderer`
// answers every call with nothing, so sessions fall back to pixel-buffer textures or lent frames.

#include <cstdint>
#include <optional>

namespace vantor::ui {

// What the pixel-buffer plugin answers; std::nullopt is no answer.
class TextureRgbaPlatform {
 public:
  virtual ~TextureRgbaPlatform() = default;
  // The texture id of a new texture of `key`.
  virtual std::optional<int64_t> createTexture(int64_t key) = 0;
  // The handle the core passes back with every frame of the texture.
  virtual std::optional<int64_t> getTexturePtr(int64_t key) = 0;
  virtual std::optional<bool> closeTexture(int64_t key) = 0;
};

// The plugin of this process, on `TextureRegistry`: the texture id and the handle are the key.
class RegistryTexturePlatform : public TextureRgbaPlatform {
 public:
  std::optional<int64_t> createTexture(int64_t key) override;
  std::optional<int64_t> getTexturePtr(int64_t key) override;
  std::optional<bool> closeTexture(int64_t key) override;
};

class TextureRgbaRenderer {
 public:
  explicit TextureRgbaRenderer(TextureRgbaPlatform& platform) : platform_(platform) {}

  // The texture id, or -1 when the plugin answers nothing.
  int64_t createTexture(int64_t key) { return platform_.createTexture(key).value_or(-1); }
  std::optional<int64_t> getTexturePtr(int64_t key) { return platform_.getTexturePtr(key); }
  bool closeTexture(int64_t key) { return platform_.closeTexture(key).value_or(false); }

 private:
  TextureRgbaPlatform& platform_;
};

class UiGpuTextureRenderer {
 public:
  std::optional<int64_t> registerTexture() { return std::nullopt; }
  std::optional<int64_t> output(int64_t) { return std::nullopt; }
  std::optional<int64_t> unregisterTexture(int64_t) { return std::nullopt; }
};

}  // namespace vantor::ui
