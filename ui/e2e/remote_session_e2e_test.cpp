// test-label: ui
// A remote window's session against a real peer: the core's session exports through the
// window's Bridge and PlatformFfi, the insecure-connection and password boxes answered through
// the bridge, the peer's drawing shown by frame views with its colours (lent frames, and the
// texture path with "use-texture-render" "Y"), a second view of the same display, and the
// stream's "close" once both views are closed.
#include "ui/common/frame_view.h"

#include <QScreen>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_remote_view.h"
// After the UI and Qt headers: the peer's fixture brings X11's macros.
#include "tests/fixtures/ui_peer.h"

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Frame-View-Secret-3";
constexpr int kWidth = 640, kHeight = 480;

// What the peer's screen shows: rectangles on a grey ground, by centre and colour (0xRRGGBB).
struct Block {
  QPoint centre;
  QRgb rgb;
};

using testkit::nearColour;

QImage onScreen(QWidget& view) { return view.screen()->grabWindow(view.winId()).toImage(); }

bool shows(QWidget& view, const std::vector<Block>& blocks) {
  const QImage image = onScreen(view);
  if (image.size() != QSize(kWidth, kHeight)) return false;
  return std::all_of(blocks.begin(), blocks.end(), [&](const Block& b) { return nearColour(image.pixel(b.centre), b.rgb); });
}

bool waitUntil(const std::function<bool()>& done) { return testkit::runLoopUntil(done, 60); }

using testkit::await;

// A view of the peer that logs in with the password.
struct SessionView : testkit::RemoteView {
  SessionView(PlatformFfi& ffi, const QString& peer) : RemoteView(ffi, peer, kPassword, QSize(kWidth, kHeight)) {}
};

class RemoteSessionTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    testkit::XPainter& painter = peer.painter();
    painter.fill(0, 0, kWidth, kHeight, 0x404040);
    for (const Block& b : drawing) painter.fill(b.centre.x() - 60, b.centre.y() - 50, 120, 100, b.rgb);
    QCoro::waitFor(ffi.init());
    ASSERT_NE(context.bridge(), nullptr);
    const bool texture = GetParam();
    ASSERT_TRUE(await(context.bridge()->mainSetLocalOption("use-texture-render", texture ? "Y" : "N")).ok());
  }

  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, kWidth, kHeight}};
  testkit::TempConfigHome home;  // the controlling side's
  WindowContext context{1, AppType::kRemote, {}};
  PlatformFfi ffi{context, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  const std::vector<Block> drawing = {{{120, 120}, 0xff0000}, {{320, 120}, 0x00ff00}, {{520, 120}, 0x0000ff}};
};

TEST_P(RemoteSessionTest, ShowsThePeersDrawingInEveryViewUntilBothClose) {
  const bool texture = GetParam();
  SessionView first(ffi, QString::fromStdString(peer.address()));
  ASSERT_TRUE(first.add("not-the-password"));
  EXPECT_EQ(first.frames->usesTexture(), texture);
  first.start();
  ASSERT_TRUE(waitUntil([&] { return first.loggedIn; })) << first.boxTexts.join("; ").toStdString();
  EXPECT_TRUE(first.sawBox("insecure-connection-nocancel-hasclose"));
  EXPECT_TRUE(first.sawBox("re-input-password")) << "the wrong password was not refused";
  if (texture) (void)await(context.bridge()->sessionSetSize(first.id, 0, kWidth, kHeight));
  // A second view of the same display in the window shares each frame.
  FrameView mirror;
  first.frames->addView(&mirror);
  mirror.resize(kWidth, kHeight);
  mirror.show();
  EXPECT_TRUE(waitUntil([&] { return shows(first.view, drawing); })) << "the first view does not show the drawing";
  EXPECT_TRUE(waitUntil([&] { return shows(mirror, drawing); })) << "the mirror does not show the drawing";

  // A second view of the same peer joins the session.
  SessionView second(ffi, QString::fromStdString(peer.address()));
  ASSERT_TRUE(second.add());
  second.start();
  first.showDisplayZero();
  second.showDisplayZero();
  if (texture) {
    // Each view has a texture of its own; lent frames of one display go to one borrower at a
    // time, so there the second view is checked once the first has closed.
    (void)await(context.bridge()->sessionSetSize(second.id, 0, kWidth, kHeight));
    EXPECT_TRUE(waitUntil([&] { return shows(second.view, drawing); })) << "the second view does not show it";
  }
  const std::vector<Block> changed = {drawing[0], drawing[1], {{520, 120}, 0xffff00}};

  QCoro::Task<> closeFirst = first.frames->close();
  QCoro::waitFor(std::move(closeFirst));
  EXPECT_TRUE(await(first.close()).ok());
  peer.painter().fill(460, 70, 120, 100, 0xffff00);
  EXPECT_TRUE(waitUntil([&] { return shows(second.view, changed); })) << "the second view does not follow the peer";
  EXPECT_FALSE(second.heardClose) << "the session ended with its first view";

  // Closing the last view ends the session: its stream hears "close".
  QCoro::Task<> closeSecond = second.frames->close();
  QCoro::waitFor(std::move(closeSecond));
  EXPECT_TRUE(await(second.close()).ok());
  EXPECT_TRUE(waitUntil([&] { return second.heardClose; })) << "no close on the last view's stream";
  const bridge::BridgeResult<uint64_t> left = context.bridge()->peerGetSessionsCount(
      QString::fromStdString(peer.address()), 0);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left.value(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, RemoteSessionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Texture" : "LentFrames";
                         });

}  // namespace
}  // namespace vantor::ui
