// The remote image area of a remote page: `ViewStyleUpdater` keeps the canvas model's view
// style in step with its own size and lays out its body; `ImagePaint` paints the session's
// frames. Both lend the session's models from the given `FFI`. GUI thread.
#pragma once

#include <QWidget>

#include <memory>

namespace vantor::ui {

class FFI;

class ViewStyleUpdater : public QWidget {
 public:
  ViewStyleUpdater(std::shared_ptr<FFI> ffi, QWidget* parent);
  // Takes `body` as its one child, filling the area; a previous body is deleted.
  void setBody(QWidget* body);
  QWidget* body() const { return body_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::shared_ptr<FFI> ffi_;
  QWidget* body_ = nullptr;
};

class ImagePaint : public QWidget {
 public:
  ImagePaint(std::shared_ptr<FFI> ffi, QWidget* parent);

 private:
  std::shared_ptr<FFI> ffi_;
};

}  // namespace vantor::ui
