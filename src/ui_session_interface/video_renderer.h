#pragma once

// A view's hand-off of decoded frames to the UI's texture plugin. The plugin's C function
// `UiRgbaRendererPluginOnRgba` is looked up among the symbols already loaded into the process
// (the program and RTLD_GLOBAL libraries): the UI exports it. Frames go to it B,G,R,A on the
// decoder thread while the texture records are locked, so a texture is never replaced in the
// middle of a copy; the plugin copies what it needs before it returns.

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <vector>

namespace vantor::ui_session_interface {

// texture, data, length, width, height, row alignment in bytes
using RgbaPluginCallback = void (*)(uintptr_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t);

struct DecodedFrame {
  const uint8_t* data = nullptr;
  size_t length = 0;
  size_t width = 0, height = 0;
  size_t align = 1;
};

class VideoRenderer {
 public:
  VideoRenderer();
  // For tests: a renderer that calls `callback` instead of the plugin's function.
  explicit VideoRenderer(RgbaPluginCallback callback) : callback_(callback) {}

  // Stores `ptr` as display's texture; 0 removes it.
  void register_texture(uint64_t display, uintptr_t ptr);
  // The size the UI expects for display's texture (a record without texture is made).
  void set_size(uint64_t display, size_t width, size_t height);
  // Hands `frame` to the texture of `display`; true when it was that texture's first frame.
  bool on_rgba(uint64_t display, const DecodedFrame& frame);
  // The next frame of every texture counts as a first frame again.
  void reset_rendered();
  // The displays that have a texture record.
  std::vector<uint64_t> texture_displays() const;

  bool multi_display() const { return multi_display_; }
  void set_multi_display(bool on) { multi_display_ = on; }

 private:
  struct TextureRecord {
    uintptr_t ptr = 0;
    size_t width = 0, height = 0;
    bool rendered = false;
  };
  mutable std::shared_mutex mutex_;
  std::map<uint64_t, TextureRecord> textures_;
  RgbaPluginCallback callback_ = nullptr;
  bool multi_display_ = false;  // changed under the owning view map's write lock
};

}  // namespace vantor::ui_session_interface
