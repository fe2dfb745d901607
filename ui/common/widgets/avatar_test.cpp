// test-label: ui
// Avatars from data texts and web addresses, and the fallback for everything else. The web ones
// come from a small HTTP server of the test on loopback.
#include "ui/common/widgets/avatar.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_http_server.h"
#include "tests/fixtures/ui_shell_fixtures.h"

namespace vantor::ui {
namespace {

QByteArray pngOf(QColor color, QSize size = {4, 4}) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

AvatarOptions withFallback(QString name = "fallback") {
  return {std::nullopt, [name] {
            auto* label = new QLabel(name);
            label->setObjectName(name);
            return label;
          }};
}

class AvatarTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::freshBridge(window); }
  void TearDown() override { testing::fake_core::settle(); }
  WindowContext window{0, AppType::kMain, {}};
};

TEST_F(AvatarTest, DataTextsAndOtherSchemes) {
  const QString png = QString::fromLatin1(pngOf(Qt::blue).toBase64());
  struct Case {
    QString avatar;
    bool picture;  // else the fallback
  };
  const Case cases[] = {
      {"data:image/png;base64," + png, true},
      {"  data:image/png;base64," + png + "\n", true},  // trimmed
      {"data:image/png;base64", false},                 // no comma
      {"data:image/png;base64,@@not base64@@", false},
      {"data:image/png;base64," + QString::fromLatin1(QByteArray("not an image").toBase64()), false},
      {"data:text/plain;base64," + png, false},
      {"ftp://example.invalid/a.png", false},
      {"file:///etc/passwd", false},
      {"HTTPS://example.invalid/a.png", false},  // the schemes are matched as written
      {"avatar.png", false},
      {"   ", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QWidget> avatar(buildAvatarWidget(window, c.avatar, 40, withFallback()));
    ASSERT_TRUE(avatar) << c.avatar.toStdString();
    auto* view = dynamic_cast<AvatarView*>(avatar.get());
    EXPECT_EQ(view != nullptr, c.picture) << c.avatar.toStdString();
    if (view) {
      EXPECT_EQ(view->size(), QSize(40, 40));
      EXPECT_EQ(view->image().pixelColor(0, 0), QColor(Qt::blue));
    } else {
      EXPECT_EQ(avatar->objectName(), "fallback") << c.avatar.toStdString();
    }
  }
  EXPECT_EQ(buildAvatarWidget(window, "", 40), nullptr);
  EXPECT_EQ(buildAvatarWidget(window, "data:image/png;base64", 40), nullptr);
}

TEST_F(AvatarTest, ThePictureCoversTheBoxInsideRoundedCorners) {
  const QString wide = "data:image/png;base64," + QString::fromLatin1(pngOf(Qt::green, {80, 20}).toBase64());
  for (std::optional<double> radius : {std::optional<double>(), std::optional<double>(0.0)}) {
    std::unique_ptr<QWidget> avatar(buildAvatarWidget(window, wide, 40, {radius, nullptr}));
    const QImage shown = avatar->grab().toImage();
    EXPECT_EQ(shown.pixelColor(20, 20), QColor(Qt::green));
    EXPECT_EQ(shown.pixelColor(20, 2), QColor(Qt::green));  // covered, not fitted
    // A circle leaves the corners out; square corners do not.
    EXPECT_EQ(shown.pixelColor(0, 0) == QColor(Qt::green), radius.has_value());
  }
}

// Serves avatars: a cookie offered that must never come back.
struct AvatarServer : testkit::TinyHttpServer {
  AvatarServer() { headers = "Content-Type: image/png\r\nSet-Cookie: session=secret\r\n"; }
};

// Runs the loop until the view shows a picture or fell back, for at most a minute.
void waitLoaded(AvatarView& view) {
  QElapsedTimer waited;
  waited.start();
  while (view.image().isNull() && !view.fellBack() && waited.elapsed() < 60'000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

TEST_F(AvatarTest, WebAddressesLoadWithoutCookiesUpToTwoMebibytes) {
  AvatarServer server;
  struct Case {
    const char* name;
    QByteArray status;
    QByteArray body;
    bool picture;
  };
  QByteArray oversized = pngOf(Qt::red);
  oversized.append(QByteArray(AvatarView::kMaxDownload, '\0'));
  const Case cases[] = {
      {"a picture", "200 OK", pngOf(Qt::red), true},
      {"a second one sends no cookie", "200 OK", pngOf(Qt::red), true},
      {"not found", "404 Not Found", pngOf(Qt::red), false},
      {"not a picture", "200 OK", "hello", false},
      {"over 2 MiB", "200 OK", oversized, false},
  };
  for (const Case& c : cases) {
    server.status = c.status;
    server.body = c.body;
    std::unique_ptr<QWidget> avatar(buildAvatarWidget(window, server.url("/a.png"), 32, withFallback()));
    auto* view = dynamic_cast<AvatarView*>(avatar.get());
    ASSERT_TRUE(view) << c.name;
    waitLoaded(*view);
    EXPECT_EQ(!view->image().isNull(), c.picture) << c.name;
    EXPECT_EQ(view->fellBack(), !c.picture) << c.name;
    if (c.picture) { EXPECT_EQ(view->image().pixelColor(0, 0), QColor(Qt::red)) << c.name; }
    if (!c.picture) { EXPECT_TRUE(view->findChild<QLabel*>("fallback")) << c.name; }
  }
  ASSERT_GE(server.heads.size(), 2u);
  for (const QByteArray& head : server.heads) EXPECT_FALSE(head.toLower().contains("\r\ncookie:")) << head.data();
}

TEST_F(AvatarTest, AFailedAddressWithoutFallbackLeavesAnEmptyBox) {
  AvatarServer server;
  server.status = "500 Internal Server Error";
  std::unique_ptr<QWidget> avatar(buildAvatarWidget(window, server.url("/gone.png"), 32));
  auto* view = dynamic_cast<AvatarView*>(avatar.get());
  ASSERT_TRUE(view);
  waitLoaded(*view);
  EXPECT_TRUE(view->fellBack());
  EXPECT_EQ(view->size(), QSize(0, 0));
}

TEST_F(AvatarTest, AViewGoneWhileLoadingEndsItsRequest) {
  AvatarServer server;
  server.body = pngOf(Qt::red);
  { std::unique_ptr<QWidget> avatar(buildAvatarWidget(window, server.url("/a.png"), 32, withFallback())); }
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace
}  // namespace vantor::ui
