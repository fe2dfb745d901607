#include "texture_rgba_renderer/texture_painter.h"

#include "texture_rgba_renderer/texture_registry.h"

#include <QPainter>

namespace vantor::ui {

bool TexturePainter::setTexture(int64_t key) {
  if (notifier_) disconnect(notifier_, nullptr, this, nullptr);
  notifier_ = nullptr;
  key_ = -1;
  if (key == -1) return true;
  TextureNotifier* notifier = TextureRegistry::instance().notifier(key);
  if (!notifier) return false;
  key_ = key;
  notifier_ = notifier;
  connect(notifier, &TextureNotifier::frameReady, this, &TexturePainter::changed);
  return true;
}

bool TexturePainter::paint(QPainter& painter, const QRectF& target) const {
  if (!notifier_) return false;  // closed since: its last frame is not shown again
  const QImage image = TextureRegistry::instance().frame(key_);
  if (image.isNull()) return false;
  painter.drawImage(target, image);
  return true;
}

}  // namespace vantor::ui
