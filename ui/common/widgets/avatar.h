// A user's or peer's avatar from its avatar text: an inline "data:image/..." picture or an
// http(s) address. Addresses load through the window's one network access, which keeps and sends
// no cookies and stops at 2 MiB; anything else, and any failure, shows the fallback. GUI thread.
#pragma once

#include <QImage>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>


namespace vantor::ui {

class WindowContext;

struct AvatarOptions {
  // Radius of the corners; a circle when absent.
  std::optional<double> borderRadius;
  // Makes the control shown instead of the picture; none leaves nothing (an empty 0 by 0 box).
  std::function<QWidget*()> fallback;
};

// The picture at size by size, covering the box and clipped to the corners.
class AvatarView : public QWidget {
 public:
  static constexpr qint64 kMaxDownload = 2 * 1024 * 1024;

  AvatarView(QImage image, int size, AvatarOptions options, QWidget* parent = nullptr);
  // Loads `address`; the fallback replaces the box when loading fails.
  AvatarView(WindowContext& window, const QString& address, int size, AvatarOptions options, QWidget* parent = nullptr);
  ~AvatarView() override;

  const QImage& image() const { return image_; }
  // Whether the fallback (or the empty box) took the picture's place.
  bool fellBack() const { return fellBack_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void load(QNetworkReply* reply);
  void fallBack();

  int size_;
  AvatarOptions options_;
  QImage image_;
  bool fellBack_ = false;
  QPointer<QNetworkReply> reply_;  // while loading
};

// The fallback's control (null without one) for an empty or unusable avatar text; else the view.
QWidget* buildAvatarWidget(WindowContext& window, const QString& avatar, int size, AvatarOptions options = {},
                           QWidget* parent = nullptr);

}  // namespace vantor::ui
