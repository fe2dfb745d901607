#include "texture_rgba_renderer/texture_renderer.h"

#include "texture_rgba_renderer/texture_registry.h"

namespace vantor::ui {

std::optional<int64_t> RegistryTexturePlatform::createTexture(int64_t key) {
  if (!TextureRegistry::instance().create(key)) return std::nullopt;
  return key;
}

std::optional<int64_t> RegistryTexturePlatform::getTexturePtr(int64_t key) {
  if (!TextureRegistry::instance().contains(key)) return std::nullopt;
  return key;
}

std::optional<bool> RegistryTexturePlatform::closeTexture(int64_t key) {
  return TextureRegistry::instance().close(key);
}

}  // namespace vantor::ui
