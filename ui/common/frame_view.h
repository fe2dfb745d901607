// The picture of one display of a remote session. `FrameView` is the widget that shows it;
// `DisplayFrames` feeds every view of the display from one of two paths, chosen by the local
// option "use-texture-render" when it is made:
// - lent frames (not "Y"): on each frame notice of the session stream the frame is borrowed once
//   (a `FrameLoan` over the core's rows, no copy), painted into every shown view at once and
//   given back before `onRgba` returns, so the core can decode the next one. A view keeps what it
//   painted in its backing store until the next frame.
// - a texture ("Y"): a pixel-buffer texture of the process's registry is made and its handle
//   registered with the core, which then writes the frames itself; views repaint from it.
// GUI thread. The window's PlatformFfi outlives its DisplayFrames.
#pragma once

#include <QPointer>
#include <QSize>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "texture_rgba_renderer/display_texture.h"
#include "texture_rgba_renderer/texture_painter.h"
#include "texture_rgba_renderer/texture_renderer.h"
#include "ui/models/desktop_render_texture.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {

class FrameView : public QWidget {
  Q_OBJECT
 public:
  explicit FrameView(QWidget* parent = nullptr);

  // Paints `frame` now if the view is shown; the rows are not read after the call.
  void paintLent(const QImage& frame);
  // Follows the texture of `key`; -1 stops. False when no such texture is open.
  bool showTexture(int64_t key);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  const QImage* lent_ = nullptr;
  TexturePainter texture_;
  bool hasPicture_ = false;  // the backing store holds a picture at the current size
};

class DisplayFrames {
 public:
  // `size` is the display's size in pixels, as the session's display events give it.
  DisplayFrames(PlatformFfi& ffi, QUuid session, int64_t display, QSize size);
  // Without a close first, the texture is unregistered and closed at once: frames still on their
  // way to it are dropped.
  ~DisplayFrames();
  DisplayFrames(const DisplayFrames&) = delete;
  DisplayFrames& operator=(const DisplayFrames&) = delete;

  // Views are not owned; one that is destroyed drops out.
  void addView(FrameView* view);
  void removeView(FrameView* view);
  void setFrameSize(QSize size) { size_ = size; }
  bool usesTexture() const { return texture_ != nullptr; }

  // A frame notice of the session stream for this display.
  void onRgba();
  // Ends the texture the way the core needs it: handle 0, then 100 ms for frames on their way,
  // then the close. The object must outlive the task.
  QCoro::Task<> close();

 private:
  std::vector<FrameView*> liveViews();

  PlatformFfi& ffi_;
  QUuid session_;
  int64_t display_;
  QSize size_;
  std::vector<QPointer<FrameView>> views_;
  RegistryTexturePlatform platform_;
  TextureRgbaRenderer renderer_{platform_};
  SessionTexturePort core_;
  std::unique_ptr<DisplayTexture> texture_;  // null on the lent path
};

}  // namespace vantor::ui
