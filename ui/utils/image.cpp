#include "ui/utils/image.h"

#include <QDebug>
#include <QString>

#include <cstring>

namespace vantor::ui {

namespace {

// Why `pixels` cannot hold the described rows; empty when they can.
QString misfit(std::span<const uint8_t> pixels, int width, int height, qsizetype stride) {
  if (width <= 0 || height <= 0) return QString("no pixels in %1x%2").arg(width).arg(height);
  const qsizetype row = qsizetype{width} * 4;
  if (stride < row) return QString("rows of %1 bytes hold no %2 pixels").arg(stride).arg(width);
  const qsizetype needed = stride * (height - 1) + row;
  if (static_cast<qsizetype>(pixels.size()) < needed)
    return QString("%1 bytes for %2x%3 pixels").arg(pixels.size()).arg(width).arg(height);
  return {};
}

}  // namespace

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            qsizetype stride) {
  if (stride == 0) stride = qsizetype{width} * 4;
  const QString wrong = misfit(pixels, width, height, stride);
  if (!wrong.isEmpty()) {
    qWarning().noquote() << "ImageDescriptor.raw failed: " + wrong;
    return std::nullopt;
  }
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) {
    qWarning().noquote() << QString("image copy failed: no memory for %1x%2").arg(width).arg(height);
    return std::nullopt;
  }
  const qsizetype row = qsizetype{width} * 4;
  if (stride == image.bytesPerLine()) {
    std::memcpy(image.bits(), pixels.data(), static_cast<size_t>(stride) * height);
  } else {
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), pixels.data() + stride * y, row);
  }
  return image;
}

}  // namespace vantor::ui
