// test-label: ui
// The image model against the stand-in core, offscreen: a lent frame is copied once and given
// back at once (one next-frame call on every path, the poisoned rows never read again), the
// first image sets up canvas and cursor, later ones only replace it, a frame of a closed session
// is dropped, and the saved canvas state is the "canvas" option's JSON.
#include "ui/models/image_model.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include "tests/fixtures/bgra_frame.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

constexpr int kWidth = 64, kHeight = 48;
QRgb colourAt(int x, int y) { return qRgb(x * 4, y * 5, 200); }
QImage filled(QColor colour) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// The session as the model sees it; `gate`, when set, holds the canvas set-up until it fires.
struct FakeSession : ImageModelSession {
  QString peerId() const override { return peer; }
  std::optional<QRectF> displayRect(int display) const override {
    if (display < 0 || display >= static_cast<int>(displays.size())) return std::nullopt;
    return displays[display];
  }
  std::optional<QRectF> rect() const override { return sessionRect; }
  QCoro::Task<> initializeCanvas() override {
    ++canvasSetUps;
    if (gate) co_await qCoro(gate, &QTimer::timeout);
  }
  void updateCursorDisplayOrigin(double left, double top) override { origins.emplace_back(left, top); }

  QString peer = "123456789";
  std::vector<QRectF> displays{QRectF(0, 0, kWidth, kHeight), QRectF(kWidth, 0, kWidth + 0.7, kHeight + 0.7)};
  std::optional<QRectF> sessionRect = QRectF(-1920, 40, 3840, 1080);
  int canvasSetUps = 0;
  std::vector<QPointF> origins;
  QTimer* gate = nullptr;
};

struct Changes {
  explicit Changes(ImageModel& model) {
    QObject::connect(&model, &ImageModel::changed, [this] { ++count; });
  }
  int count = 0;
};

class ImageModelTest : public testkit::SessionOnFakeCore {
 protected:
  void lend(int display, int stride) {
    fake::lendFrame(id, display, testkit::bgra_frame(kWidth, kHeight, stride, colourAt));
  }
  int given(int display) { return fake::nextRgbaCalls(id, display); }

  FakeSession peer;
  ImageModel model{peer, ffi, session};
};

TEST_F(ImageModelTest, AFrameIsCopiedOnceAndGivenBackBeforeItIsShown) {
  Changes changed(model);
  const int strides[] = {kWidth * 4, kWidth * 4 + 36};
  for (int stride : strides) {
    SCOPED_TRACE(stride);
    const int before = given(0);
    lend(0, stride);
    std::optional<ImageModel::Frame> frame = model.takeFrame(0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(given(0), before + 1);
    EXPECT_TRUE(fake::framePoisoned(id, 0));
    fake::waitFor(model.onRgba(std::move(*frame)));
    ASSERT_EQ(model.image().size(), QSize(kWidth, kHeight));
    const QPoint probes[] = {{0, 0}, {kWidth - 1, 0}, {13, 29}, {kWidth - 1, kHeight - 1}};
    for (QPoint p : probes) {
      EXPECT_EQ(model.image().pixel(p) | 0xFF000000, colourAt(p.x(), p.y())) << p.x() << "," << p.y();
    }
    EXPECT_EQ(given(0), before + 1) << "showing it calls the core no more";
  }
  EXPECT_EQ(changed.count, 2);
  // Only the first image set up canvas and cursor, at the session rectangle's corner.
  EXPECT_EQ(peer.canvasSetUps, 1);
  EXPECT_EQ(peer.origins, std::vector<QPointF>{QPointF(-1920, 40)});
}

TEST_F(ImageModelTest, EveryFrameNoticeIsGivenBackExactlyOnce) {
  struct Case {
    const char* what;
    int display;
    bool lent;
    bool expectFrame;
  };
  const Case cases[] = {
      {"a frame at the display's size", 0, true, true},
      {"a fractional rectangle is truncated", 1, true, true},
      {"no display rectangle, size 0", 2, true, false},
      {"nothing lent", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = given(c.display);
    if (c.lent) lend(c.display, kWidth * 4);
    std::optional<ImageModel::Frame> frame = model.takeFrame(c.display);
    EXPECT_EQ(frame.has_value(), c.expectFrame);
    if (frame) {
      EXPECT_EQ(frame->image.size(), QSize(kWidth, kHeight));
    }
    EXPECT_EQ(given(c.display), before + 1);
  }
}

TEST_F(ImageModelTest, AFailedCopyClearsTheImageAndTheNextFrameStartsAgain) {
  lend(0, kWidth * 4);
  fake::waitFor(model.onRgba(*model.takeFrame(0)));
  Changes changed(model);
  fake::waitFor(model.onRgba(ImageModel::Frame{peer.peer, QImage()}));
  EXPECT_TRUE(model.image().isNull());
  EXPECT_EQ(changed.count, 0) << "clearing tells nobody";
  lend(0, kWidth * 4);
  fake::waitFor(model.onRgba(*model.takeFrame(0)));
  EXPECT_EQ(peer.canvasSetUps, 2);
  EXPECT_EQ(changed.count, 1);
}

TEST_F(ImageModelTest, AFrameOfAClosedSessionIsDropped) {
  Changes changed(model);
  lend(0, kWidth * 4);
  std::optional<ImageModel::Frame> frame = model.takeFrame(0);
  ASSERT_TRUE(frame);
  peer.peer.clear();  // closed while the frame was on its way
  fake::waitFor(model.onRgba(std::move(*frame)));
  EXPECT_TRUE(model.image().isNull());
  EXPECT_EQ(changed.count, 0);
  EXPECT_EQ(peer.canvasSetUps, 0);
}

TEST_F(ImageModelTest, UpdateWithNothingClearsSilentlyAndTheNextImageIsAFirstOneAgain) {
  lend(0, kWidth * 4);
  fake::waitFor(model.onRgba(*model.takeFrame(0)));
  Changes changed(model);
  fake::waitFor(model.update(QImage()));
  EXPECT_TRUE(model.image().isNull());
  EXPECT_EQ(changed.count, 0);
  peer.sessionRect.reset();
  lend(0, kWidth * 4);
  fake::waitFor(model.onRgba(*model.takeFrame(0)));
  EXPECT_EQ(peer.canvasSetUps, 2);
  EXPECT_EQ(peer.origins.back(), QPointF(0, 0)) << "no session rectangle: the origin is (0, 0)";
  model.disposeImage();
  EXPECT_TRUE(model.image().isNull());
  EXPECT_EQ(changed.count, 1);
}

TEST(ImageModelLifetimeTest, AModelGoneDuringTheCanvasSetUpIsNotTouched) {
  testkit::qt_application();
  fake::reset();
  WindowContext context{4, AppType::kRemote, {}};
  PlatformFfi ffi{context, DeviceInfo{"desk-1", "guid-1", "/tmp"}};
  fake::waitFor(ffi.init());
  FakeSession peer;
  QTimer gate;
  gate.setSingleShot(true);
  peer.gate = &gate;
  auto model = std::make_unique<ImageModel>(peer, ffi, QUuid::createUuid());
  QCoro::Task<> installing = model->update(filled(Qt::red));
  EXPECT_EQ(peer.canvasSetUps, 1);
  model.reset();
  gate.start(0);
  fake::waitFor(std::move(installing));
  EXPECT_TRUE(peer.origins.empty());
  fake::settle();
}

// Frames are given back before they are shown, so the next ones can come during the first
// image's canvas set-up: one set-up, and the newest frame is what is shown after it.
TEST_F(ImageModelTest, FramesDuringTheFirstSetUpWaitAndTheNewestIsShown) {
  QTimer gate;
  gate.setSingleShot(true);
  peer.gate = &gate;
  Changes changed(model);
  QCoro::Task<> first = model.update(filled(Qt::red));
  QCoro::Task<> second = model.update(filled(Qt::green));
  QCoro::Task<> third = model.update(filled(Qt::blue));
  EXPECT_EQ(peer.canvasSetUps, 1);
  EXPECT_TRUE(model.image().isNull());
  gate.start(0);
  fake::waitFor(std::move(first));
  fake::waitFor(std::move(second));
  fake::waitFor(std::move(third));
  EXPECT_EQ(model.image().pixel(0, 0), QColor(Qt::blue).rgb());
  EXPECT_EQ(changed.count, 1);

  // A clear during the set-up leaves nothing to show after it.
  model.disposeImage();
  QCoro::Task<> again = model.update(filled(Qt::red));
  fake::waitFor(model.update(QImage()));
  gate.start(0);
  fake::waitFor(std::move(again));
  EXPECT_TRUE(model.image().isNull());
  EXPECT_EQ(peer.canvasSetUps, 2);
  EXPECT_EQ(changed.count, 1);
}

TEST_F(ImageModelTest, TheTextureFlagTellsOnlyRealChangesAndFollowsTheCore) {
  Changes changed(model);
  model.setUseTextureRender(false);
  EXPECT_EQ(changed.count, 0);
  model.setUseTextureRender(true);
  model.setUseTextureRender(true);
  EXPECT_EQ(changed.count, 1);
  fake::scriptSync("wire_main_get_use_texture_render", fake::list({fake::Value{false}, fake::Value{true}}));
  model.updateUserTextureRender();
  EXPECT_FALSE(model.useTextureRender());
  EXPECT_EQ(changed.count, 2);
}

TEST_F(ImageModelTest, TheCanvasStateIsStoredAsTheCanvasOption) {
  const CanvasConfig config{1, 10.5, -3, 0, 120.25, 1.5};
  const QString json = canvasConfigJson(config);
  EXPECT_EQ(json, R"({"xCursor":10.5,"yCursor":-3.0,"xCanvas":0.0,"yCanvas":120.25,"scale":1.5,"currentDisplay":1})");
  bridge::BridgeResult<bridge::Unit> stored = fake::waitFor(setCanvasConfig(*context.bridge(), session, config));
  EXPECT_TRUE(stored);
  const std::vector<fake::Call> calls = fake::callsOf("wire_session_set_ui_option");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{id, "canvas", json.toStdString()}));
  EXPECT_EQ(waitingForImageTag(session), QString::fromStdString(id) + "-waiting-for-image");
}

}  // namespace
}  // namespace vantor::ui
