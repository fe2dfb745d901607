#include "ui_custom_cursor/custom_cursor.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace vantor::ui {

QVariantMap CursorRecord::toJson() const {
  return {{"name", name}, {"buffer", buffer}, {"hotX", hotX}, {"hotY", hotY}, {"width", width}, {"height", height}};
}

std::optional<QString> CustomCursorPlugin::createCustomCursor(const QVariantMap& record) {
  const QString name = record.value("name").toString();
  const QImage image = QImage::fromData(record.value("buffer").toByteArray(), "PNG");
  if (name.isEmpty() || image.isNull()) return std::nullopt;
  const int hot_x = static_cast<int>(record.value("hotX").toDouble());
  const int hot_y = static_cast<int>(record.value("hotY").toDouble());
  cursors_.insert(name, QCursor(QPixmap::fromImage(image), hot_x, hot_y));
  return name;
}

void CustomCursorPlugin::setCustomCursor(const QString& name) {
  auto it = cursors_.constFind(name);
  if (it != cursors_.constEnd() && target_) target_->setCursor(*it);
}

void CustomCursorPlugin::deleteCustomCursor(const QString& name) { cursors_.remove(name); }

std::optional<QCursor> CustomCursorPlugin::cursor(const QString& name) const {
  auto it = cursors_.constFind(name);
  if (it == cursors_.constEnd()) return std::nullopt;
  return *it;
}

}  // namespace vantor::ui
