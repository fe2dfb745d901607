#include "ui/common/widgets/images.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/hard_drive_icon.h"

namespace vantor::ui {
namespace {

QImage decodeHardDrive() {
  QImage image;
  image.loadFromData(QByteArray::fromBase64(kHardDrivePngBase64), "PNG");
  return image;
}

QString textOr(BridgeResult<QString> result, const QString& otherwise) {
  return result ? result.value() : otherwise;
}

}  // namespace

LinkLabel::LinkLabel(const QString& text, QString address, QWidget* parent)
    : QLabel(text, parent), address_(std::move(address)) {
  if (address_.isEmpty()) return;
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !address_.isEmpty()) QDesktopServices::openUrl(QUrl(address_));
}

QImage ColorFilter::apply(QImage image) const {
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

std::optional<ColorFilter> svgColor(std::optional<QColor> color) {
  if (!color) return std::nullopt;
  return ColorFilter{*color};
}

QPixmap svgPixmap(const QString& resource, QSize size, std::optional<ColorFilter> filter) {
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(resource);
  if (renderer.isValid()) {
    QPainter painter(&image);
    renderer.render(&painter);
  }
  if (filter) image = filter->apply(std::move(image));
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QLabel* loadIcon(int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(size, size);
  QPixmap bitmap(":/assets/icon.png");
  label->setPixmap(bitmap.isNull() ? svgPixmap(":/assets/icon.svg", QSize(size, size))
                                   : bitmap.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return label;
}

QWidget* getPlatformImage(const QString& platform, int size, QWidget* parent) {
  if (platform.isEmpty()) {
    auto* box = new QWidget(parent);
    box->setFixedSize(size, size);
    return box;
  }
  QString name = "win";
  if (platform == "Mac OS") name = "mac";
  else if (platform == "Linux") name = "linux";
  else if (platform == "Android") name = "android";
  const QString asset = ":/assets/" + name + ".svg";
  auto* label = new QLabel(parent);
  label->setFixedSize(size, size);
  label->setPixmap(svgPixmap(asset, QSize(size, size)));
  label->setProperty("asset", asset);
  return label;
}

const QImage& iconHardDrive() {
  // Immutable once decoded; every caller shares the one image.
  static const QImage icon = decodeHardDrive();
  return icon;
}

QWidget* loadPowered(WindowContext& window, QWidget* parent) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  BridgeResult<bool> hidden = builtInOptionIsY(window, "hide-powered-by-me");
  if (hidden && hidden.value()) return new QWidget(parent);
  const QString address = bind ? textOr(bind.value()->mainGetBuildinOption("powered-by-me-url"), {}) : QString();
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 6, 0, 0);
  auto* line = new LinkLabel(translated(window, "powered_by_me"), address, box);
  QFont font = line->font();
  font.setPixelSize(9);
  line->setFont(font);
  // Clipped, never widening the page.
  line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QPalette palette = line->palette();
  QColor text = MyTheme::of(window).theme().palette.color(QPalette::WindowText);
  text.setAlphaF(text.alphaF() * 0.5);
  palette.setColor(QPalette::WindowText, text);
  line->setPalette(palette);
  line->setObjectName("powered");
  layout->addWidget(line);
  return box;
}

}  // namespace vantor::ui
