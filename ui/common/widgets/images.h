// The product's images: the icon and the vendor line under it, the platform pictures, the
// hard-drive icon, and the tint of vector icons. Vector images are the application's resources
// under ":/assets/". GUI thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>

#include <optional>

class QWidget;

namespace vantor::ui {

class WindowContext;

// Paints every drawn pixel in one colour, keeping each pixel's coverage (source-in).
struct ColorFilter {
  QColor color;
  QImage apply(QImage image) const;
};
// Nothing for no colour, so the icon keeps its own colours.
std::optional<ColorFilter> svgColor(std::optional<QColor> color);
// A vector resource drawn at `size` logical pixels for the screen's pixel ratio; a missing or
// broken resource draws nothing.
QPixmap svgPixmap(const QString& resource, QSize size, std::optional<ColorFilter> filter = {});

// A text that opens `address` in the browser when clicked, underlined and with a pointing hand;
// with no address, plain text that does nothing.
class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString& text, QString address, QWidget* parent = nullptr);
  const QString& address() const { return address_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString address_;
};

// The product icon at size by size: the bitmap asset, else the vector one.
QLabel* loadIcon(int size, QWidget* parent = nullptr);

// The picture of a peer's platform ("Mac OS", "Linux", "Android"; anything else is the Windows
// one) at size by size; an empty box for an empty text. The label's "asset" property names the
// resource shown.
QWidget* getPlatformImage(const QString& platform, int size = 50, QWidget* parent = nullptr);

// A 200 by 200 drawing of a hard drive, decoded the first time it is asked for.
const QImage& iconHardDrive();

// The vendor line under the product icon: nothing when the build hides it ("hide-powered-by-me"),
// else the translated "powered_by_me", faint and small; a link to the vendor's page only when
// the build names one (the built-in option "powered-by-me-url").
QWidget* loadPowered(WindowContext& window, QWidget* parent = nullptr);

}  // namespace vantor::ui
