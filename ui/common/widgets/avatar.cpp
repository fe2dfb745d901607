#include "ui/common/widgets/avatar.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <memory>

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

// Keeps nothing and hands out nothing.
class NoCookies : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The window's network access for avatars.
struct AvatarNetwork {
  AvatarNetwork() {
    manager.setCookieJar(new NoCookies(&manager));
    manager.setTransferTimeout(30'000);
  }
  QNetworkAccessManager manager;
};

std::optional<QImage> decodeDataImage(const QString& avatar) {
  const qsizetype comma = avatar.indexOf(',');
  if (comma <= 0) return std::nullopt;
  QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(avatar.mid(comma + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  QImage image;
  if (!image.loadFromData(*decoded)) return std::nullopt;
  return image;
}

}  // namespace

AvatarView::AvatarView(QImage image, int size, AvatarOptions options, QWidget* parent)
    : QWidget(parent), size_(size), options_(std::move(options)), image_(std::move(image)) {
  setFixedSize(size, size);
}

AvatarView::AvatarView(WindowContext& window, const QString& address, int size, AvatarOptions options, QWidget* parent)
    : AvatarView(QImage(), size, std::move(options), parent) {
  std::shared_ptr<AvatarNetwork> network =
      window.registry().findOrPut<AvatarNetwork>([] { return std::make_shared<AvatarNetwork>(); });
  QNetworkRequest request{QUrl(address)};
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  reply_ = network->manager.get(request);
  load(reply_);
}

AvatarView::~AvatarView() {
  if (!reply_) return;
  reply_->disconnect(this);
  reply_->abort();
  reply_->deleteLater();
}

void AvatarView::load(QNetworkReply* reply) {
  connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
    if (received > kMaxDownload || total > kMaxDownload) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    reply->deleteLater();
    reply_ = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage image;
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300 ||
        reply->bytesAvailable() > kMaxDownload || !image.loadFromData(reply->readAll())) {
      fallBack();
      return;
    }
    image_ = std::move(image);
    update();
  });
}

void AvatarView::fallBack() {
  fellBack_ = true;
  QWidget* fallback = options_.fallback ? options_.fallback() : nullptr;
  if (!fallback) {
    setFixedSize(0, 0);
    return;
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(fallback);
  fallback->show();
}

void AvatarView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double radius = options_.borderRadius.value_or(size_ / 2.0);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, size_, size_), radius, radius);
  painter.setClipPath(clip);
  const QImage cover = image_.scaled(size_, size_, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  painter.drawImage(QPointF((size_ - cover.width()) / 2.0, (size_ - cover.height()) / 2.0), cover);
}

QWidget* buildAvatarWidget(WindowContext& window, const QString& avatar, int size, AvatarOptions options,
                           QWidget* parent) {
  const QString text = avatar.trimmed();
  const auto fallback = [&]() -> QWidget* {
    if (!options.fallback) return nullptr;
    QWidget* widget = options.fallback();
    if (widget && parent) widget->setParent(parent);
    return widget;
  };
  if (text.startsWith("data:image/")) {
    std::optional<QImage> image = decodeDataImage(text);
    if (!image) return fallback();
    return new AvatarView(std::move(*image), size, std::move(options), parent);
  }
  if (text.startsWith("http://") || text.startsWith("https://")) {
    return new AvatarView(window, text, size, std::move(options), parent);
  }
  return fallback();
}

}  // namespace vantor::ui
