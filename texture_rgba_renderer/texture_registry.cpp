#include "texture_rgba_renderer/texture_registry.h"

#include "src/ui_session_interface/video_renderer.h"

#include <QCoreApplication>

#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vantor::ui {

namespace {
// Larger frames are refused before any size arithmetic can overflow.
constexpr int kMaxSide = 1 << 15;
}  // namespace

TextureRegistry& TextureRegistry::instance() {
  static TextureRegistry registry;
  return registry;
}

bool TextureRegistry::create(int64_t key) {
  auto notifier = std::make_unique<TextureNotifier>();
  std::lock_guard lock(mutex_);
  auto [it, added] = textures_.try_emplace(key);
  if (added) it->second.notifier = std::move(notifier);
  return added;
}

bool TextureRegistry::close(int64_t key) {
  std::unique_ptr<TextureNotifier> notifier;
  {
    std::lock_guard lock(mutex_);
    auto it = textures_.find(key);
    if (it == textures_.end()) return false;
    notifier = std::move(it->second.notifier);
    textures_.erase(it);
  }
  return true;  // the notifier goes here, outside the lock, with its connections
}

bool TextureRegistry::contains(int64_t key) const {
  std::lock_guard lock(mutex_);
  return textures_.contains(key);
}

bool TextureRegistry::write(int64_t key, const uint8_t* data, size_t length, int width, int height, int align) {
  if (!data || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  if (align <= 0 || !std::has_single_bit(static_cast<unsigned>(align))) return false;
  const size_t row = static_cast<size_t>(width) * 4;
  const size_t stride = (row + align - 1) & ~(static_cast<size_t>(align) - 1);
  if (length < stride * static_cast<size_t>(height)) return false;

  bool queue = false;
  {
    std::lock_guard lock(mutex_);
    auto it = textures_.find(key);
    if (it == textures_.end()) return false;
    Texture& t = it->second;
    if (t.back.width() != width || t.back.height() != height) t.back = QImage(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) std::memcpy(t.back.scanLine(y), data + y * stride, row);
    t.fresh = true;
    queue = !t.repaint_queued;
    t.repaint_queued = true;
  }
  if (queue) {
    // The application object lives on the GUI thread; the key is looked up again there.
    if (auto* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(app, [this, key] { publish(key); }, Qt::QueuedConnection);
    }
  }
  return true;
}

void TextureRegistry::publish(int64_t key) {
  TextureNotifier* notifier = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = textures_.find(key);
    if (it == textures_.end()) return;
    Texture& t = it->second;
    t.repaint_queued = false;
    if (!t.fresh) return;
    std::swap(t.front, t.back);
    t.fresh = false;
    notifier = t.notifier.get();
  }
  // Only this thread closes textures, so the notifier outlives the emit.
  emit notifier->frameReady();
}

QImage TextureRegistry::frame(int64_t key) const {
  std::lock_guard lock(mutex_);
  auto it = textures_.find(key);
  return it == textures_.end() ? QImage() : it->second.front;
}

TextureNotifier* TextureRegistry::notifier(int64_t key) const {
  std::lock_guard lock(mutex_);
  auto it = textures_.find(key);
  return it == textures_.end() ? nullptr : it->second.notifier.get();
}

}  // namespace vantor::ui

// The core calls this entry point through its own declaration of it.
static_assert(std::is_same_v<decltype(&UiRgbaRendererPluginOnRgba), vantor::ui_session_interface::RgbaPluginCallback>);

void UiRgbaRendererPluginOnRgba(uintptr_t texture, const uint8_t* data, int32_t length, int32_t width, int32_t height,
                                int32_t align) {
  if (length < 0 || texture > static_cast<uintptr_t>(std::numeric_limits<int64_t>::max())) return;
  vantor::ui::TextureRegistry::instance().write(static_cast<int64_t>(texture), data, static_cast<size_t>(length), width,
                                                height, align);
}
