#include "ui/desktop/pages/view_camera_page/image_paint.h"

namespace vantor::ui::camera {

ImagePaint::ImagePaint(std::shared_ptr<FFI> ffi, QWidget* parent)
    : vantor::ui::ImagePaint(std::move(ffi), CameraVariant{}, parent) {}

void ImagePaint::setInputs(std::shared_ptr<Observable<bool>> cursorOverImage, ListenerBuilder listenerBuilder) {
  vantor::ui::ImagePaint::setInputs(
      {.cursorOverImage = std::move(cursorOverImage), .listenerBuilder = std::move(listenerBuilder)});
}

}  // namespace vantor::ui::camera
