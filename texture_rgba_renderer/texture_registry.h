#pragma once

// The process's pixel-buffer textures, the one registry that all windows share. The core's
// decoder threads hand frames to `UiRgbaRendererPluginOnRgba` with the handle the UI registered
// for a display: that handle is the texture's key here, never an address, so a frame for a key
// that is closed (or never was) is dropped under the lock instead of writing released memory.
// A frame is copied into the texture's back buffer and one repaint is queued to the GUI thread,
// however many frames arrive before it runs; the GUI thread then shows the newest one.
// `create`, `close`, `notifier` and `frame` belong to the GUI thread; `write` to any thread.

#include <QImage>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vantor::ui {

// Emits `frameReady` on the GUI thread after a new frame of its texture; destroyed on close,
// which ends every connection to it.
class TextureNotifier : public QObject {
  Q_OBJECT
 signals:
  void frameReady();
};

class TextureRegistry {
 public:
  static TextureRegistry& instance();

  // False when `key` already names an open texture.
  bool create(int64_t key);
  // False when `key` names no open texture. Frames of the key are dropped from now on.
  bool close(int64_t key);
  bool contains(int64_t key) const;

  // Copies a frame of B,G,R,A rows, each `align`-byte aligned (a power of two), into the back
  // buffer of `key`. False (the frame dropped) for an unknown key, a size <= 0, or fewer than
  // the rows' bytes.
  bool write(int64_t key, const uint8_t* data, size_t length, int width, int height, int align);

  // The newest frame shown of `key`; a null image before the first one.
  QImage frame(int64_t key) const;
  // The notifier of an open texture, else null.
  TextureNotifier* notifier(int64_t key) const;

 private:
  struct Texture {
    QImage front, back;
    bool fresh = false;          // back holds a frame not yet shown
    bool repaint_queued = false;
    std::unique_ptr<TextureNotifier> notifier;
  };

  // GUI thread: shows the newest frame of `key` and tells its views.
  void publish(int64_t key);

  mutable std::mutex mutex_;
  std::map<int64_t, Texture> textures_;
};

}  // namespace vantor::ui

// The core's frame entry point (decoder thread): `texture` is the key the UI registered.
extern "C" __attribute__((visibility("default"))) void UiRgbaRendererPluginOnRgba(uintptr_t texture,
                                                                                  const uint8_t* data, int32_t length,
                                                                                  int32_t width, int32_t height,
                                                                                  int32_t align);
