// The image area of a camera view window: the peer's camera picture, painted or drawn from its
// render texture exactly as the remote desktop's image area does, with scroll bars when it is
// larger than the area, but without a cursor of its own (the window's cursor stays) and without
// per-display scale corrections (the picture is never a desktop scaled by its peer). GUI thread.
#pragma once

#include "ui/desktop/pages/remote_page/image_paint.h"

namespace vantor::ui::camera {

class ImagePaint : public vantor::ui::ImagePaint {
  Q_OBJECT
 public:
  ImagePaint(std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);

  // Only `cursorOverImage` and `listenerBuilder` are used.
  void setInputs(std::shared_ptr<Observable<bool>> cursorOverImage, ListenerBuilder listenerBuilder);
};

}  // namespace vantor::ui::camera
