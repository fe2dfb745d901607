// test-label: ui
// A texture's frame on a real X screen: written B,G,R,A through the core's entry point, painted
// by a view, read back from the server block by block.
#include "tests/fixtures/bgra_frame.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_eventually.h"
#include "tests/fixtures/xvfb.h"
#include "texture_rgba_renderer/texture_painter.h"
#include "texture_rgba_renderer/texture_registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Last: Xlib's macros (None, Status...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantor::ui {
namespace {

// The program's own server, ended with the program.
testkit::XvfbServer* screen() {
  static testkit::XvfbServer* server = [] {
    auto* made = new testkit::XvfbServer(1920, 1080);
    testkit::end_with_program([made] { delete made; });
    return made;
  }();
  return server;
}

bool start_screen() {
  if (!screen()->running()) return false;
  testkit::qt_application("xcb", screen()->name());
  return true;
}

struct TextureView : QWidget {
  TextureView() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    connect(&painter, &TexturePainter::changed, this, [this] { update(); });
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (painter.paint(p, rect())) ++painted;
  }
  TexturePainter painter;
  int painted = 0;
};

TEST(TextureX11Test, AFrameReachesTheScreenWithItsColours) {
  if (!start_screen()) GTEST_SKIP() << "needs Xvfb";
  constexpr int kWidth = 64, kHeight = 48, kAlign = 64;
  const int64_t key = 11;
  ASSERT_TRUE(TextureRegistry::instance().create(key));

  // Four blocks: red, green, blue, white, in B,G,R,A with padded rows.
  const QRgb blocks[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
  auto block_of = [&](int x, int y) { return (y >= kHeight / 2) * 2 + (x >= kWidth / 2); };
  const int stride = (kWidth * 4 + kAlign - 1) / kAlign * kAlign;
  const std::vector<uint8_t> frame =
      testkit::bgra_frame(kWidth, kHeight, stride, [&](int x, int y) { return blocks[block_of(x, y)]; });

  TextureView view;
  ASSERT_TRUE(view.painter.setTexture(key));
  view.setGeometry(0, 0, kWidth, kHeight);
  view.show();
  ASSERT_TRUE(testkit::qt_eventually([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
  UiRgbaRendererPluginOnRgba(key, frame.data(), static_cast<int32_t>(frame.size()), kWidth, kHeight, kAlign);
  ASSERT_TRUE(testkit::qt_eventually([&] { return view.painted > 0; }));
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

  Display* dpy = XOpenDisplay(screen()->name().c_str());
  ASSERT_NE(dpy, nullptr);
  XImage* image = XGetImage(dpy, static_cast<Window>(view.winId()), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  for (int b = 0; b < 4; ++b) {
    const int cx = (b % 2) * kWidth / 2 + kWidth / 4, cy = (b / 2) * kHeight / 2 + kHeight / 4;
    const unsigned long pixel = XGetPixel(image, cx, cy);
    EXPECT_EQ(pixel & 0xFFFFFF, blocks[block_of(cx, cy)] & 0xFFFFFF) << "block " << b;
  }
  XDestroyImage(image);
  XCloseDisplay(dpy);
  TextureRegistry::instance().close(key);
}

}  // namespace
}  // namespace vantor::ui
