// test-label: ui
// The remote image area on the stand-in core, offscreen, probed through grab(): the frame at the
// canvas's offset and scale (pixels one to one at scale 1, smoothed when scaled), scroll bars only
// for an overflowing image whose scroll style asks for them, centred by the truncated half of the
// free space, a wheel that never scrolls the area while the canvas's jumps do, the canvas
// recomputed once per burst of resizes, the cursor per state, and the textures of the registry
// drawn per display with a Linux peer's display scale.
#include "ui/desktop/pages/remote_page/image_paint.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/fixtures/bgra_frame.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "texture_rgba_renderer/texture_registry.h"
#include "ui/common/widgets/remote_input.h"
#include "ui/desktop/pages/view_camera_page/image_paint.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"

// Marks a sent event as coming from the window system, which the application propagates from
// the widget under the pointer to its parents as it does for real wheel turns.
class QSpontaneKeyEvent {
 public:
  static void setSpontaneous(QEvent* event) { event->setSpontaneous(); }
};

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

const QRgb kLeft = qRgb(255, 0, 0), kRight = qRgb(0, 255, 0), kBlack = qRgb(0, 0, 0);

// Left half red, right half green.
QImage halves(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 2, height, QColor(kLeft));
  painter.fillRect(width / 2, 0, width - width / 2, height, QColor(kRight));
  return image;
}

QRgb at(const QImage& image, int x, int y) { return image.pixel(x, y) | 0xFF000000; }

class ImagePaintTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    remote = startUiInputSession();
    remote->canvasModel().setWindow(
        CanvasWindow{windowState.get(), [this] { return windowSize; }, [this] { return ratio; }});
  }
  void TearDown() override {
    paint.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }

  static QCoro::Task<> startDispose(TextureModel& textures, bool& done) {
    QCoro::Task<> releasing = textures.onRemotePageDispose(true);
    co_await releasing;
    done = true;
  }
  // The page's disposal of the textures, the clock moved on 100 ms at a time until it is done.
  void disposeTextures() {
    bool done = false;
    QCoro::Task<> disposing = startDispose(remote->textureModel(), done);
    for (int step = 0; !done && step < 100; ++step) clock.advance(Millis(100));
    EXPECT_TRUE(done);
  }
  void scriptViewStyle(const char* style) {
    fake::scriptRepliesFor("wire_session_get_view_style", {id}, {fake::ok(fake::Value{std::string(style)})});
  }
  void scrollStyle(const char* style) {
    fake::scriptRepliesFor("wire_session_get_scroll_style", {id}, {fake::ok(fake::Value{std::string(style)})});
    fake::waitFor(remote->canvasModel().updateScrollStyle());
  }
  // A display of `display` in an image area of `area` (window border 1, tab bar 28), in `style`
  // and then `scroll`.
  void canvasOf(QSize display, QSizeF area, const char* style, const char* scroll) {
    remote->ffiModel().rect = QRectF(QPointF(0, 0), QSizeF(display));
    windowSize = {area.width() + 2, area.height() + 30};
    // Scroll-auto while the view style changes: no re-check of the scroll style is started.
    scrollStyle("scrollauto");
    scriptViewStyle(style);
    fake::waitFor(remote->canvasModel().updateViewStyle(false));
    scrollStyle(scroll);
    ASSERT_EQ(remote->canvasModel().size(), area);
  }
  // One 64x32 display drawn by texture in a 128x64 image area; the texture's registry key.
  int64_t oneTexturedDisplay() {
    remote->ffiModel().pi().setDisplays({Display{.x = 0, .y = 0, .width = 64, .height = 32}});
    remote->ffiModel().pi().currentDisplay = 0;
    remote->imageModel().setUseTextureRender(true);
    canvasOf({64, 32}, {128, 64}, "adaptive", "scrollauto");
    remote->textureModel().updateCurrentDisplay(0);
    return remote->textureModel().getTextureId(0)->value();
  }
  void showFrame(const QImage& frame) {
    fake::waitFor(remote->imageModel().update(frame));
    fake::settle();
  }
  ImagePaint& make(QSize size) {
    paint = std::make_unique<ImagePaint>(remote);
    paint->resize(size);
    return *paint;
  }

  std::shared_ptr<FFI> remote;
  std::unique_ptr<ImagePaint> paint;
  QSizeF windowSize{1280, 720};
  double ratio = 1;
};

TEST_F(ImagePaintTest, TheFrameStandsAtTheCanvasOffsetAndScale) {
  struct Case {
    const char* what;
    const char* style;
    QSizeF area;
    int leftEdge;  // where red starts
    int split;     // where green starts
    int top;
    int blend;  // columns blended by the filter on each side of the split
  };
  // A 100 x 50 frame: "original" centres it unscaled, "adaptive" doubles it into 200 x 100.
  const Case cases[] = {
      {"scale 1, centred", "original", {200, 100}, 50, 100, 25, 0},
      {"scale 2, filling", "adaptive", {200, 100}, 0, 100, 0, 1},
      {"scale 2, centred vertically", "adaptive", {200, 140}, 0, 100, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    canvasOf({100, 50}, c.area, c.style, "scrollauto");
    showFrame(halves(100, 50));
    ImagePaint& area = make(c.area.toSize());
    ASSERT_FALSE(area.scrolling());
    const QImage shown = area.grab().toImage();
    const int middle = c.top + 5;
    if (c.leftEdge > 0) { EXPECT_EQ(at(shown, c.leftEdge - 1, middle), kBlack); }
    EXPECT_EQ(at(shown, c.leftEdge, middle), kLeft);
    EXPECT_EQ(at(shown, c.split - 1 - c.blend, middle), kLeft);
    EXPECT_EQ(at(shown, c.split + c.blend, middle), kRight);
    // Unscaled, neighbours stay pure; scaled, the filter mixes them.
    EXPECT_EQ(at(shown, c.split - 1, middle) == kLeft && at(shown, c.split, middle) == kRight, c.blend == 0);
    if (c.top > 0) { EXPECT_EQ(at(shown, c.split + 5, c.top - 1), kBlack); }
    EXPECT_EQ(at(shown, c.split + 5, c.top + c.blend), kRight);
  }
}

TEST_F(ImagePaintTest, ScrollAutoMovesThePictureWithTheCanvasOffset) {
  canvasOf({400, 100}, {200, 100}, "original", "scrollauto");
  ASSERT_TRUE(remote->canvasModel().imageOverflows()());
  showFrame(halves(400, 100));
  ImagePaint& area = make({200, 100});
  EXPECT_FALSE(area.scrolling()) << "scroll-auto never makes scroll views";
  // Centred: x = -100, so the split at 200 of the image is at 100 of the area.
  const QImage shown = area.grab().toImage();
  EXPECT_EQ(at(shown, 99, 50), kLeft);
  EXPECT_EQ(at(shown, 100, 50), kRight);
}

TEST(ImagePainterTest, FiltersOnlyWhenScaledAndDrawsNothingWithoutAPicture) {
  EXPECT_FALSE(ImagePainter::smoothAt(1.0));
  EXPECT_FALSE(ImagePainter::smoothAt(1.0005));
  EXPECT_TRUE(ImagePainter::smoothAt(1.5));
  EXPECT_TRUE(ImagePainter::smoothAt(12));
  EXPECT_TRUE(ImagePainter::smoothAt(0.5));

  // A one-pixel checkerboard keeps pure colours unfiltered and blends when filtered.
  QImage board(16, 16, QImage::Format_RGB32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) board.setPixel(x, y, (x + y) % 2 ? kLeft : kRight);
  const auto blended = [&](double scale) {
    QImage target(40, 40, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    ImagePainter{&board, 0, 0, scale}.paint(painter);
    painter.end();
    int mixed = 0;
    for (int y = 0; y < int(16 * scale) - 1; ++y)
      for (int x = 0; x < int(16 * scale) - 1; ++x) mixed += at(target, x, y) != kLeft && at(target, x, y) != kRight;
    return mixed;
  };
  EXPECT_EQ(blended(1.0005), 0) << "within 0.001 of 1 the pixels map one to one";
  EXPECT_GT(blended(1.5), 0);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (ImagePainter nothing : {ImagePainter{nullptr, 0, 0, 1}, ImagePainter{&board, nan, 0, 1},
                               ImagePainter{&board, 0, nan, 1}}) {
    QImage target(20, 20, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    nothing.paint(painter);
    painter.end();
    EXPECT_EQ(at(target, 5, 5), kBlack);
  }
}

TEST_F(ImagePaintTest, ScrollBarsOnlyForTheAxesThatOverflowWhenTheStyleAsks) {
  struct Case {
    const char* what;
    QSizeF area;
    const char* scroll;
    bool scrolling, wide, tall;
    int left;  // of the image in the scroll area, when it scrolls
  };
  // A 1000 x 800 display at scale 1.
  const Case cases[] = {
      {"taller than the area", {1200, 700}, "scrollbar", true, false, true, 100},
      {"odd free width truncates", {1199, 700}, "scrollbar", true, false, true, 99},
      {"both axes", {900, 700}, "scrolledge", true, true, true, 0},
      {"fits", {1200, 900}, "scrollbar", false, false, false, 0},
      {"scroll-auto", {900, 700}, "scrollauto", false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    canvasOf({1000, 800}, c.area, "original", c.scroll);
    showFrame(halves(1000, 800));
    ImagePaint& area = make(c.area.toSize());
    area.show();
    fake::settle();
    ASSERT_EQ(area.scrolling(), c.scrolling);
    EXPECT_EQ(area.scrollArea()->isVisible(), c.scrolling);
    if (!c.scrolling) continue;
    QScrollArea* scroll = area.scrollArea();
    EXPECT_EQ(scroll->size(), c.area.toSize());
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), c.wide ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), c.tall ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(scroll->widget()->size(), QSize(1000, 800));
    EXPECT_EQ(scroll->widget()->x(), c.left);
    // The bars lie over the image: it keeps the whole area.
    EXPECT_EQ(scroll->viewport()->size(), c.area.toSize());
    if (c.wide) { EXPECT_EQ(scroll->horizontalScrollBar()->height(), 12); }
    if (c.tall) { EXPECT_EQ(scroll->verticalScrollBar()->width(), 12); }
    const QImage shown = area.grab().toImage();
    if (c.left > 0) { EXPECT_EQ(at(shown, c.left - 1, 300), kBlack); }
    EXPECT_EQ(at(shown, c.left + 1, 300), kLeft);
    paint.reset();
  }
}

TEST_F(ImagePaintTest, TheWheelNeverScrollsTheAreaButTheCanvasJumpsDo) {
  canvasOf({1000, 800}, {900, 700}, "original", "scrollbar");
  showFrame(halves(1000, 800));
  ImagePaint& area = make({900, 700});
  area.show();
  fake::settle();
  QScrollArea* scroll = area.scrollArea();
  ASSERT_TRUE(area.scrolling());
  ASSERT_EQ(scroll->verticalScrollBar()->maximum(), 100);
  ASSERT_EQ(scroll->horizontalScrollBar()->maximum(), 100);
  for (QWidget* target : {static_cast<QWidget*>(scroll), scroll->viewport()}) {
    QWheelEvent wheel(QPointF(450, 350), scroll->mapToGlobal(QPointF(450, 350)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
  }
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
  EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0);

  remote->canvasModel().pushScrollPositionToUI(50, 100);
  EXPECT_EQ(scroll->horizontalScrollBar()->value(), 50);
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 100);
  // Fractions of the whole image.
  EXPECT_DOUBLE_EQ(remote->canvasModel().scrollX(), 50.0 / 1000) << "each move is a scroll notification";
  EXPECT_DOUBLE_EQ(remote->canvasModel().scrollY(), 100.0 / 800);
  const auto [position, maximum] = remote->canvasModel().getScrollInfo();
  EXPECT_EQ(position, QVector2D(50, 100));
  EXPECT_EQ(maximum, QVector2D(100, 100));
  // The image moved under the area: the split at 500 is now at 450.
  const QImage shown = area.grab().toImage();
  EXPECT_EQ(at(shown, 449, 300), kLeft);
  EXPECT_EQ(at(shown, 450, 300), kRight);

  paint.reset();
  EXPECT_EQ(remote->canvasModel().getScrollInfo().second, QVector2D(0, 0)) << "a gone view leaves no controllers";
}

TEST_F(ImagePaintTest, AWheelOverTheScrolledImageGoesToThePeerOnly) {
  canvasOf({1000, 800}, {900, 700}, "original", "scrollbar");
  showFrame(halves(1000, 800));
  ImagePaint& area = make({900, 700});
  area.setInputs({.listenerBuilder = [this](QWidget* view) {
    return new RawPointerMouseRegion(remote->inputModel(), view, clock);
  }});
  area.show();
  fake::settle();
  ASSERT_TRUE(area.scrolling());
  QWidget* view = area.imageView();
  EXPECT_EQ(view->size(), QSize(1000, 800)) << "the region keeps the view at its size";
  const size_t before = fake::callsOf("wire_session_send_mouse").size();
  QWheelEvent wheel(QPointF(300, 300), view->mapToGlobal(QPointF(300, 300)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Delivered as the window system delivers it (sendEvent would clear the mark).
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QApplication::instance()->notify(view, &wheel);
  fake::settle();
  const std::vector<fake::Call> sent = fake::callsOf("wire_session_send_mouse");
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back().args.at(1), R"({"type": "wheel", "x": "0", "y": "-1"})");
  EXPECT_EQ(area.scrollArea()->verticalScrollBar()->value(), 0);
}

TEST_F(ImagePaintTest, AResizeBurstRecomputesTheCanvasOnce) {
  remote->ffiModel().rect = QRectF(0, 0, 1000, 500);
  ViewStyleUpdater updater(remote);
  auto* area = new ImagePaint(remote);
  updater.setBody(area);
  scriptViewStyle("adaptive");
  updater.resize(602, 330);
  updater.show();
  fake::settle();
  const size_t before = fake::callsOf("wire_session_get_view_style").size();
  EXPECT_EQ(remote->canvasModel().size(), QSizeF(600, 300));
  EXPECT_EQ(area->size(), QSize(602, 330)) << "the body fills the updater";
  EXPECT_DOUBLE_EQ(remote->canvasModel().scale(), 0.6);

  scriptViewStyle("adaptive");
  for (QSize size : {QSize(702, 330), QSize(802, 430), QSize(402, 230)}) {
    updater.resize(size);
    EXPECT_TRUE(updater.scheduled());
  }
  fake::settle();
  EXPECT_FALSE(updater.scheduled());
  EXPECT_EQ(fake::callsOf("wire_session_get_view_style").size(), before + 1);
  EXPECT_EQ(remote->canvasModel().size(), QSizeF(400, 200));
  EXPECT_DOUBLE_EQ(remote->canvasModel().scale(), 0.4);

  updater.resize(402, 230);
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_session_get_view_style").size(), before + 1) << "no change, no recomputation";

  auto gone = std::make_unique<ViewStyleUpdater>(remote);
  gone->resize(500, 300);
  gone->show();
  ASSERT_TRUE(gone->scheduled());
  gone.reset();
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_session_get_view_style").size(), before + 1) << "a removed view recomputes nothing";
}

TEST_F(ImagePaintTest, TheCursorPerState) {
  canvasOf({100, 50}, {200, 100}, "original", "scrollauto");
  showFrame(halves(100, 50));
  auto over = std::make_shared<Observable<bool>>(false);
  auto keyboard = std::make_shared<Observable<bool>>(true);
  auto moved = std::make_shared<Observable<bool>>(false);
  ImagePaint& area = make({200, 100});
  area.setInputs({.cursorOverImage = over, .keyboardEnabled = keyboard, .remoteCursorMoved = moved});
  QWidget* view = area.imageView();
  const auto shape = [view]() -> std::optional<Qt::CursorShape> {
    if (!view->testAttribute(Qt::WA_SetCursor)) return std::nullopt;
    return view->cursor().shape();
  };

  EXPECT_EQ(shape(), std::nullopt) << "outside the image the area's cursor stays";
  over->set(true);
  ASSERT_EQ(shape(), Qt::BitmapCursor) << "the default cursor without a shape of the peer";
  const QImage standard = view->cursor().pixmap().toImage();
  keyboard->set(false);
  ASSERT_EQ(shape(), Qt::BitmapCursor);
  EXPECT_NE(view->cursor().pixmap().toImage(), standard) << "the forbidden cursor";
  keyboard->set(true);
  moved->set(true);
  EXPECT_EQ(shape(), Qt::BlankCursor) << "the peer's cursor moved by itself";
  moved->set(false);
  EXPECT_EQ(shape(), Qt::BitmapCursor);
  EXPECT_EQ(view->cursor().pixmap().toImage(), standard);
  remote->inputModel().relativeMouseMode->set(true);
  EXPECT_EQ(shape(), Qt::BlankCursor) << "relative mouse mode";
  remote->inputModel().relativeMouseMode->set(false);

  PeerInfo& pi = remote->ffiModel().pi();
  pi.setDisplays({Display{.width = 100, .height = 50, .cursorEmbedded = true}});
  pi.currentDisplay = 0;
  area.rebuild();
  EXPECT_EQ(shape(), Qt::BlankCursor) << "the peer draws the cursor into the video";
  pi.setDisplays({Display{.width = 100, .height = 50}});
  area.rebuild();
  EXPECT_EQ(shape(), Qt::BitmapCursor);

  over->set(false);
  EXPECT_EQ(shape(), std::nullopt);
}

TEST_F(ImagePaintTest, ThePeersCursorShapeFollowsTheZoomSetting) {
  canvasOf({100, 50}, {200, 100}, "adaptive", "scrollauto");
  ASSERT_DOUBLE_EQ(remote->canvasModel().scale(), 2.0);
  auto over = std::make_shared<Observable<bool>>(true);
  auto zoom = std::make_shared<Observable<bool>>(false);
  ImagePaint& area = make({200, 100});
  area.setInputs({.zoomCursor = zoom, .cursorOverImage = over});
  CursorModel& cursors = remote->cursorModel();
  cursors.setId("7");
  cursors.updateCursorData("7", 2, 2, 8, 8, QByteArray(8 * 8 * 4, char(0xff)));
  QWidget* view = area.imageView();
  ASSERT_EQ(view->cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(view->cursor().pixmap().size(), QSize(8, 8)) << "the peer's shape at the system's size";
  EXPECT_EQ(view->cursor().hotSpot(), QPoint(2, 2));
  zoom->set(true);
  EXPECT_EQ(view->cursor().pixmap().size(), QSize(16, 16)) << "zoomed with the image";
  EXPECT_DOUBLE_EQ(area.cursorScale(), 2.0);
}

TEST(DesktopCursorScaleTest, PerPeerAndViewStyle) {
  struct Case {
    const char* what;
    DesktopCursorScaleInputs in;
    double scale;
  };
  const Case cases[] = {
      {"Mac, original, ratio 2",
       {.platform = "Mac OS", .viewStyle = "original", .scale = 0.5, .devicePixelRatio = 2, .firstShownScale = 2},
       1.0},
      {"Mac, adaptive, not zoomed",
       {.platform = "Mac OS", .viewStyle = "adaptive", .scale = 0.3, .devicePixelRatio = 2, .firstShownScale = 2},
       1.0},
      {"Windows zoomed", {.zoomCursor = true, .platform = "Windows", .viewStyle = "adaptive", .scale = 0.6}, 0.6},
      {"Windows, original, zoom ignored",
       {.zoomCursor = true, .platform = "Windows", .viewStyle = "original", .scale = 0.5, .devicePixelRatio = 2},
       0.5},
      {"Linux display scale 2 zoomed",
       {.zoomCursor = true, .platform = "Linux", .viewStyle = "adaptive", .scale = 0.8, .firstShownScale = 2},
       0.4},
      {"Linux all displays under a scale 2 display",
       {.zoomCursor = true, .platform = "Linux", .viewStyle = "custom", .scale = 1.0, .currentDisplay = -1,
        .shownDisplays = 2, .cursorDisplayScale = 2},
       0.5},
      {"Linux all displays not zoomed",
       {.platform = "Linux", .viewStyle = "adaptive", .scale = 1.0, .devicePixelRatio = 2, .currentDisplay = -1,
        .shownDisplays = 2, .cursorDisplayScale = 2},
       0.25},
      {"Mac all displays keeps the value",
       {.zoomCursor = true, .platform = "Mac OS", .viewStyle = "adaptive", .scale = 0.7, .currentDisplay = -1,
        .shownDisplays = 2, .firstShownScale = 2},
       0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(desktopCursorScale(c.in), c.scale);
  }
}

TEST_F(ImagePaintTest, TextureModeDrawsTheRegistrysBufferPerDisplay) {
  const int64_t key = oneTexturedDisplay();
  ASSERT_TRUE(TextureRegistry::instance().contains(key));
  ImagePaint& area = make({128, 64});
  ASSERT_TRUE(area.textureMode());
  const std::vector<uint8_t> frame =
      testkit::bgra_frame(64, 32, 64 * 4, [](int x, int) { return x < 32 ? kLeft : kRight; });
  ASSERT_TRUE(TextureRegistry::instance().write(key, frame.data(), frame.size(), 64, 32, 4));
  fake::settle();
  EXPECT_EQ(area.textureRects(), std::vector<QRectF>{QRectF(0, 0, 128, 64)});
  const QImage shown = area.grab().toImage();
  EXPECT_EQ(at(shown, 30, 30), kLeft);
  EXPECT_EQ(at(shown, 100, 30), kRight);

  remote->ffiModel().rect.reset();
  area.rebuild();
  EXPECT_TRUE(area.textureRects().empty()) << "no rectangle, nothing drawn";
  disposeTextures();
}

// Frames drawn for a while (the texture render turned off) and then textures again: the texture
// of the display, unchanged meanwhile, is drawn again.
TEST_F(ImagePaintTest, TexturesComeBackAfterFramesWereDrawnMeanwhile) {
  const int64_t key = oneTexturedDisplay();
  ImagePaint& area = make({128, 64});
  const std::vector<uint8_t> frame =
      testkit::bgra_frame(64, 32, 64 * 4, [](int x, int) { return x < 32 ? kLeft : kRight; });
  ASSERT_TRUE(TextureRegistry::instance().write(key, frame.data(), frame.size(), 64, 32, 4));
  fake::settle();
  ASSERT_EQ(at(area.grab().toImage(), 30, 30), kLeft);

  remote->imageModel().setUseTextureRender(false);
  showFrame(halves(64, 32));
  ASSERT_FALSE(area.textureMode());
  remote->imageModel().setUseTextureRender(true);
  ASSERT_TRUE(area.textureMode());
  ASSERT_TRUE(TextureRegistry::instance().write(key, frame.data(), frame.size(), 64, 32, 4));
  fake::settle();
  ASSERT_EQ(remote->textureModel().getTextureId(0)->value(), key) << "the same texture as before";
  const QImage shown = area.grab().toImage();
  EXPECT_EQ(at(shown, 30, 30), kLeft);
  EXPECT_EQ(at(shown, 100, 30), kRight);
  disposeTextures();
}

TEST_F(ImagePaintTest, ALinuxPeersDisplaysAreSizedByTheirScaleAndPlacedByTheCanvasScale) {
  PeerInfo& pi = remote->ffiModel().pi();
  pi.platform = "Linux";
  pi.setDisplays({Display{.x = 0, .y = 0, .width = 200, .height = 100, .scale = 2},
                  Display{.x = 100, .y = 0, .width = 100, .height = 50, .scale = 1}});
  pi.currentDisplay = -1;
  canvasOf({200, 100}, {400, 200}, "adaptive", "scrollauto");
  const double s = remote->canvasModel().scale();
  ImagePaint& area = make({400, 200});
  ASSERT_TRUE(area.textureMode()) << "all displays draw textures";
  const std::vector<QRectF> rects = area.textureRects();
  ASSERT_EQ(rects.size(), 2u);
  const QPointF o(remote->canvasModel().x(), remote->canvasModel().y());
  EXPECT_EQ(rects[0], QRectF(o.x(), o.y(), 200 * s / 2, 100 * s / 2));
  EXPECT_EQ(rects[1], QRectF(100 * s + o.x(), o.y(), 100 * s, 50 * s));

  // The pointer over a display sets the cursor's display scale.
  area.show();
  fake::settle();
  QMouseEvent move(QEvent::MouseMove, rects[0].center(), area.imageView()->mapToGlobal(rects[0].center()),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(area.imageView(), &move);
  EXPECT_DOUBLE_EQ(area.cursorDisplayScale()(), 2.0);
  disposeTextures();
}

TEST_F(ImagePaintTest, TheCameraAreaKeepsTheWindowsCursorAndTheCanvasScale) {
  PeerInfo& pi = remote->ffiModel().pi();
  pi.platform = "Linux";
  pi.setDisplays({Display{.x = 0, .y = 0, .width = 100, .height = 50, .scale = 2}});
  canvasOf({100, 50}, {200, 100}, "adaptive", "scrollauto");
  showFrame(halves(100, 50));
  auto over = std::make_shared<Observable<bool>>(true);
  camera::ImagePaint area(remote);
  area.resize(200, 100);
  area.setInputs(over, nullptr);
  EXPECT_FALSE(area.imageView()->testAttribute(Qt::WA_SetCursor));
  const QImage shown = area.grab().toImage();
  EXPECT_EQ(at(shown, 98, 50), kLeft) << "scaled by the canvas alone, not halved";
  EXPECT_EQ(at(shown, 101, 50), kRight);

  // The desktop area divides a Linux peer's frame by its display's scale.
  const QImage desktop = make({200, 100}).grab().toImage();
  EXPECT_EQ(at(desktop, 48, 20), kLeft);
  EXPECT_EQ(at(desktop, 51, 20), kRight);
  EXPECT_EQ(at(desktop, 150, 20), kBlack);
}

}  // namespace
}  // namespace vantor::ui
