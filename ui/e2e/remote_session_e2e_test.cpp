// test-label: ui
// A remote window's session against a real peer: the core's session exports through the
// window's Bridge and PlatformFfi, the insecure-connection and password boxes answered through
// the bridge, the peer's drawing shown by frame views with its colours (lent frames, and the
// texture path with "use-texture-render" "Y"), a second view of the same display, and the
// stream's "close" once both views are closed.
#include "ui/common/frame_view.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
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

// QCoro::waitFor needs a result that can be made empty; bridge results cannot.
template <class T>
QCoro::Task<std::optional<T>> optionally(QCoro::Task<T> task) {
  T value = co_await task;
  co_return value;
}

template <class T>
T await(QCoro::Task<T> task) {
  return *QCoro::waitFor(optionally(std::move(task)));
}

// One view of a remote window: its session stream answered as the window's dialogs would, its
// frame notices fed to its display's frames.
class SessionView {
 public:
  SessionView(PlatformFfi& ffi, const QString& peer) : ffi_(ffi), peer_(peer) {}

  // `password` is what the session tries first (a stale saved one, say).
  bool add(const QString& password = QString()) {
    bridge::Bridge& bridge = *ffi_.context().bridge();
    const bridge::BridgeResult<QString> added = bridge.sessionAddSync(
        id, peer_, false, false, false, false, false, QString(), false, password, false, std::nullopt, QString());
    if (!added) return false;
    frames.emplace(ffi_, id, 0, QSize(kWidth, kHeight));
    frames->addView(&view);
    view.resize(kWidth, kHeight);
    view.show();
    return true;
  }

  void start() {
    stream_.emplace(ffi_.context().bridge()->sessionStart(id, peer_));
    stream_->listen([this](bridge::BridgeStream<bridge::decoders::EventToUi>::Event event) {
      if (const bridge::EventToUi* item = std::get_if<bridge::EventToUi>(&event)) {
        if (const auto* e = std::get_if<bridge::EventToUiEvent>(item)) onEvent(e->field0);
        if (const auto* rgba = std::get_if<bridge::EventToUiRgba>(item)) {
          if (rgba->field0 == 0) frames->onRgba();
        }
      } else {
        ended = true;
      }
    });
  }

  // Shows display 0 in this view, as the display menu does.
  void showDisplayZero() {
    (void)await(ffi_.context().bridge()->sessionSwitchDisplay(true, id, QList<int32_t>{0}));
  }

  QCoro::Task<bridge::BridgeResult<bridge::Unit>> close() { return ffi_.context().bridge()->sessionClose(id); }

  bool sawBox(const QString& type) const { return boxes.contains(type); }

  const QUuid id = QUuid::createUuid();
  FrameView view;
  std::optional<DisplayFrames> frames;
  QStringList boxes;
  QStringList boxTexts;  // for failure messages
  bool loggedIn = false;
  bool heardClose = false;
  bool ended = false;

 private:
  void onEvent(const QString& text) {
    if (text == "close") {
      heardClose = true;
      return;
    }
    const QJsonObject event = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString name = event.value("name").toString();
    if (name == "peer_info") loggedIn = true;
    if (name != "msgbox") return;
    const QString type = event.value("type").toString();
    boxes << type;
    boxTexts << type + ": " + event.value("title").toString() + " " + event.value("text").toString();
    bridge::Bridge& bridge = *ffi_.context().bridge();
    if (type == "insecure-connection-nocancel-hasclose") {
      // A dialled address carries no signing key: the user goes on.
      (void)bridge.sessionSetCommon(id, "continue-insecure-connection", "Y");
    } else if (type == "input-password" || type == "re-input-password") {
      QCoro::Task<bridge::BridgeResult<bridge::Unit>> login = bridge.sessionLogin(id, QString(), QString(), kPassword, false);
    }
  }

  PlatformFfi& ffi_;
  QString peer_;
  std::optional<bridge::BridgeStream<bridge::decoders::EventToUi>> stream_;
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
