/*
 * Passes decoded frames to a C callback, keeping one texture record per display number.
 * register_texture and set_size fill the two halves of a record in either order, and on_rgba draws
 * once the pointer is there and the size fits. Both setters clear the rendered flag, so the next
 * drawn frame is reported as a first one. on_rgba changes that flag too, which is why it takes the
 * mutex exclusively.
 */
#include "src/ui_session_interface/video_renderer.h"

#include "libs/zqh_common/src/lib/log.h"

#include <dlfcn.h>

#include <mutex>

namespace vantor::ui_session_interface {

namespace {
auto logger() { return zqh_common::log::target("vantor::ui_session_interface"); }

void* process_symbols() {
  // Runs once per process, so a failed dlopen is remembered as null and not tried again.
  static void* handle = [] {
    void* h = dlopen(nullptr, RTLD_LAZY | RTLD_LOCAL);
    if (!h) logger()->error("Failed to load texture rgba renderer plugin, {}", dlerror());
    return h;
  }();
  return handle;
}
}  // namespace

VideoRenderer::VideoRenderer() {
  if (void* h = process_symbols()) {
    // Clears any older error, so that the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void* sym = dlsym(h, "UiRgbaRendererPluginOnRgba");
    if (!sym) {
      const char* e = dlerror();
      logger()->error("Failed to find symbol UiRgbaRendererPluginOnRgba, {}", e ? e : "not found");
    }
    callback_ = reinterpret_cast<RgbaPluginCallback>(sym);
  }
}

void VideoRenderer::register_texture(uint64_t display, uintptr_t ptr) {
  std::unique_lock lock(mutex_);
  if (ptr == 0) {
    // Drops the size as well: a texture registered later starts again at 0x0.
    textures_.erase(display);
    return;
  }
  auto it = textures_.find(display);
  if (it == textures_.end()) {
    textures_.emplace(display, TextureRecord{ptr, 0, 0, false});
    return;
  }
  if (it->second.ptr != 0 && it->second.ptr != ptr) {
    logger()->warn("texture_rgba_ptr is not null and not equal to ptr, replace {} to {}", it->second.ptr, ptr);
  }
  // Width and height stay as set_size left them; only the pointer changes.
  it->second.ptr = ptr;
  it->second.rendered = false;
}

void VideoRenderer::set_size(uint64_t display, size_t width, size_t height) {
  std::unique_lock lock(mutex_);
  auto& r = textures_[display];
  r.width = width;
  r.height = height;
  r.rendered = false;
}

bool VideoRenderer::on_rgba(uint64_t display, const DecodedFrame& frame) {
  std::unique_lock lock(mutex_);
  TextureRecord* record = nullptr;
  if (multi_display_) {
    auto it = textures_.find(display);
    if (it != textures_.end()) record = &it->second;
  } else if (!textures_.empty()) {
    // With multi-display off the display argument is ignored and the record with the lowest
    // display number gets the frame.
    record = &textures_.begin()->second;
  }
  if (!record || record->ptr == 0) return false;
  if (record->width != frame.width || record->height != frame.height) {
    logger()->error("width/height mismatch: ({}, {}) != ({}, {})", record->width, record->height, frame.width,
                    frame.height);
    // A 0x0 record means no size has been set, so the frame is still drawn; a 1280x720 record
    // refuses a 1920x1080 frame.
    if (record->width != 0 || record->height != 0) return false;
  }
  if (callback_) {
    // The mutex is held during this call, so the callback must not call back into this object.
    callback_(record->ptr, frame.data, static_cast<int32_t>(frame.length), static_cast<int32_t>(frame.width),
              static_cast<int32_t>(frame.height), static_cast<int32_t>(frame.align));
  }
  const bool first = !record->rendered;
  record->rendered = true;
  return first;
}

void VideoRenderer::reset_rendered() {
  std::unique_lock lock(mutex_);
  for (auto& [d, r] : textures_) r.rendered = false;
}

std::vector<uint64_t> VideoRenderer::texture_displays() const {
  std::shared_lock lock(mutex_);
  // Displays come out in ascending order, including those that have a size but no texture pointer
  // yet.
  std::vector<uint64_t> out;
  for (auto& [d, r] : textures_) out.push_back(d);
  return out;
}

}  // namespace vantor::ui_session_interface
