#include "ui_custom_cursor/custom_cursor.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cmath>

namespace vantor::ui {

namespace {
// Larger shapes are refused before the size arithmetic can overflow.
constexpr int kMaxSide = 1024;
}  // namespace

QVariantMap CursorRecord::toJson() const {
  return {{"name", name}, {"buffer", buffer}, {"hotX", hotX}, {"hotY", hotY}, {"width", width}, {"height", height}};
}

std::optional<CursorRecord> cursorDataFromShape(const QString& key, const CoreCursorShape& shape, double scale) {
  if (shape.width <= 0 || shape.height <= 0 || shape.width > kMaxSide || shape.height > kMaxSide) return std::nullopt;
  if (shape.rgba.size() != static_cast<qsizetype>(shape.width) * shape.height * 4) return std::nullopt;
  if (!(scale > 0)) return std::nullopt;

  QImage image(reinterpret_cast<const uchar*>(shape.rgba.constData()), shape.width, shape.height, shape.width * 4,
               QImage::Format_RGBA8888);
  const int width = std::max(1, static_cast<int>(std::lround(shape.width * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(shape.height * scale)));
  const QImage scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  CursorRecord data{key, {}, shape.hot_x * scale, shape.hot_y * scale, width, height};
  QBuffer out(&data.buffer);
  if (!out.open(QIODevice::WriteOnly) || !scaled.save(&out, "PNG")) return std::nullopt;
  return data;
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
