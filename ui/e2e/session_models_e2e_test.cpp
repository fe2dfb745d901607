// test-label: ui
// A remote-desktop session object against a real peer with two monitors: the insecure-connection
// box answered with its "Continue" button, a refused password reaching the re-input prompt, the
// peer's information and displays, the first image in the image model with the square drawn on
// the peer, the peer's 32 x 32 cursor shape registered under its key with its hot spot, a switch
// to the other monitor, its frames in the texture registry once texture rendering is on, the
// adaptive scale in a 1280 x 720 window, and the core's session ended
// by closing.
// Before the peer's fixture, whose X11 headers define names the bridge uses.
#include "tests/fixtures/ui_recording_session_prompts.h"
#include "texture_rgba_renderer/texture_registry.h"
#include "ui/models/ffi.h"
#include "ui/native/custom_cursor.h"
#include "ui/models/state_model.h"
#include "ui/models/platform_model/platform_ffi.h"

#include <QAbstractButton>
#include <QWidget>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/x_pointer.h"

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Session-Models-Secret-5";

using testkit::nearColour;

bool waitUntil(const std::function<bool()>& done) { return testkit::runLoopUntil(done, 90); }

QCoro::Task<bool> succeeded(QCoro::Task<bridge::BridgeResult<bridge::Unit>> call) {
  const bridge::BridgeResult<bridge::Unit> result = co_await call;
  co_return result.ok();
}

class SessionModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    // A grey ground, a red 200 x 200 square on the left monitor and a blue one on the right.
    peer.painter().fill(0, 0, 1280, 480, 0x404040);
    peer.painter().fill(100, 100, 200, 200, 0xff0000);
    peer.painter().fill(640 + 300, 200, 200, 200, 0x0000ff);
    ASSERT_TRUE(testkit::setUpRemoteWindow(context, platform, overlay));
    SessionModelFactories::of(context).prompts = [this](const QString&) {
      auto made = std::make_unique<testkit::RecordingSessionPrompts>();
      prompts = made.get();
      return made;
    };
  }

  QAbstractButton* continueButton() { return testkit::shownButton(*overlay, "Continue"); }
  bool prompted(const QString& call) const {
    return prompts && std::any_of(prompts->calls.begin(), prompts->calls.end(),
                                  [&](const QString& made) { return made.startsWith(call); });
  }

  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 1280, 480, true}};
  testkit::TempConfigHome home;  // the controlling side's
  WindowContext context{1, AppType::kRemote, {}};
  PlatformFfi platform{context, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  std::unique_ptr<QWidget> overlay;  // made once the application is
  testkit::RecordingSessionPrompts* prompts = nullptr;
};

TEST_F(SessionModelsTest, ASessionShowsThePeersDisplaysAndEndsWithClose) {
  const QString address = QString::fromStdString(peer.address());
  std::shared_ptr<FFI> session = FFI::create(platform);
  StartOptions options;
  options.password = "not-the-password";
  session->start(address, options);

  ASSERT_TRUE(waitUntil([&] { return continueButton() != nullptr; })) << "no insecure-connection box";
  continueButton()->click();
  ASSERT_TRUE(waitUntil([&] { return prompted("wrongPasswordDialog"); }))
      << (prompts ? prompts->calls.join("; ").toStdString() : "no prompts");
  QCoro::waitFor(session->login(QString(), QString(), session->sessionId(), kPassword, false));

  FfiModel& model = session->ffiModel();
  ASSERT_TRUE(waitUntil([&] { return model.pi().isSet(); })) << "no peer information";
  EXPECT_EQ(model.pi().platform, "Linux");
  EXPECT_EQ(model.pi().version.toStdString(), "1.5.3");
  EXPECT_EQ(model.pi().displaysCount(), 2);
  ASSERT_TRUE(model.rect);
  EXPECT_EQ(model.rect->size(), QSizeF(640, 480));

  // The first image: the square where it was drawn.
  ImageModel& image = session->imageModel();
  ASSERT_TRUE(waitUntil([&] {
    const QImage& shown = image.image();
    return !shown.isNull() && nearColour(shown.pixel(200, 200), 0xff0000) && nearColour(shown.pixel(50, 50), 0x404040);
  })) << "the image does not show the square";
  EXPECT_EQ(image.image().size(), QSize(640, 480));
  EXPECT_FALSE(model.waitForFirstImage.value());

  // A 32 x 32 cursor shape with its hot spot at (5, 7) on the peer: its data reaches the cursor
  // model, and a build at scale 1 registers it under the key it then shows.
  testkit::XPointer pointer(peer.screen().name());
  ASSERT_TRUE(pointer.ok());
  pointer.warp(150, 150);
  pointer.set_root_cursor(32, 5, 7, 0x5A);
  CursorModel& cursor = session->cursorModel();
  ASSERT_TRUE(waitUntil([&] {
    const std::shared_ptr<CursorData>& data = cursor.currentData();
    return data && data->width == 32 && data->height == 32;
  })) << "the peer's cursor shape did not arrive";
  const std::shared_ptr<CursorData> shape = cursor.currentData();
  EXPECT_EQ(shape->baseHotX, 5);
  EXPECT_EQ(shape->baseHotY, 7);
  const UiCustomMemoryImageCursor built = buildCursorOfCache(cursor, shape, 1.0);
  ASSERT_TRUE(built.key);
  EXPECT_TRUE(cursor.registeredKeys().count(*built.key));
  EXPECT_EQ(cursor.shownKey(), built.key);
  EXPECT_EQ(shape->hotX, 5);
  EXPECT_EQ(shape->hotY, 7);

  // The display menu's switch: the right monitor's pixels.
  QCoro::waitFor(model.openMonitorInTheSameTab(1));
  EXPECT_EQ(model.pi().currentDisplay, 1);
  ASSERT_TRUE(model.rect);
  EXPECT_EQ(model.rect->left(), 640);
  EXPECT_TRUE(waitUntil([&] {
    const QImage& shown = image.image();
    return !shown.isNull() && nearColour(shown.pixel(400, 300), 0x0000ff) && nearColour(shown.pixel(100, 100), 0x404040);
  })) << "the image does not show the right monitor";

  // Texture rendering on: the core writes the shown display's frames into its registered texture
  // (made, as the page does when it builds its image area for the display).
  session->textureModel().updateCurrentDisplay(1);
  ASSERT_TRUE(QCoro::waitFor(succeeded(context.bridge()->mainSetLocalOption("use-texture-render", "Y"))));
  const std::shared_ptr<Observable<int64_t>> texture = session->textureModel().getTextureId(1);
  EXPECT_TRUE(waitUntil([&] {
    const QImage frame = TextureRegistry::instance().frame(texture->value());
    return texture->value() >= 0 && !frame.isNull() && nearColour(frame.pixel(400, 300), 0x0000ff) &&
           nearColour(frame.pixel(100, 100), 0x404040);
  })) << "the texture registry does not show the right monitor (texture " << texture->value() << ")";
  EXPECT_TRUE(image.useTextureRender());

  // "adaptive" in a 1280 x 720 window: the display fits the area inside the window's frame.
  StateGlobal state{0, [](bool) {}, nullptr};
  CanvasModel& canvas = session->canvasModel();
  canvas.setWindow(CanvasWindow{&state, [] { return QSizeF(1280, 720); }, [] { return 1.0; }});
  ASSERT_TRUE(QCoro::waitFor(succeeded(context.bridge()->sessionSetViewStyle(session->sessionId(), "adaptive"))));
  QCoro::waitFor(canvas.updateViewStyle());
  EXPECT_DOUBLE_EQ(canvas.scale(), std::min(1278.0 / 640, 690.0 / 480));

  QCoro::waitFor(session->close(true));
  EXPECT_TRUE(image.image().isNull());
  ASSERT_TRUE(waitUntil([&] {
    const bridge::BridgeResult<uint64_t> left = context.bridge()->peerGetSessionsCount(address, 0);
    return left.ok() && left.value() == 0;
  })) << "the core's session did not end";
}

}  // namespace
}  // namespace vantor::ui
