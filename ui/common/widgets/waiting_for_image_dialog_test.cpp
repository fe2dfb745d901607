// test-label: ui
// The box between a successful login and the first frame, on a session on the stand-in core and
// the manual clock: its nudge to the core after 1.5 s, its end at the first frame, its "Cancel",
// and the texture-mode notice that starts the wait again.
#include "ui/common/widgets/waiting_for_image_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/ffi.h"
#include "ui/models/image_model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Takes 2 x 2 frames and gives each back at once.
class DroppingSink final : public FrameSink {
 public:
  QSize frameSize(int64_t) const override { return {2, 2}; }
  QCoro::Task<> onRgba(int64_t, std::unique_ptr<FrameLoan>) override { co_return; }
  void runCallbacksOnFirstImage(const QString&) override {}
};

class WaitingForImageTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    testkit::showDialogOverlay(context, overlay);
    remote = FFI::create(ffi, session);
    remote->setFrameSink(&sink);
    remote->start("peer-1", {});
  }
  void TearDown() override {
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  void post(const fake::Value& value) {
    fake::post(fake::callsOf("wire_session_start").back().port, value);
    fake::settle();
  }
  void connected() {
    post(testkit::eventItem(QVariantMap{
        {"name", "msgbox"}, {"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}}));
  }
  void frame() {
    fake::lendFrame(id, 0, std::vector<uint8_t>(2 * 2 * 4, 0x20));
    post(testkit::rgbaItem(0));
  }
  void advance(int64_t ms) {
    clock.advance(Millis(ms));
    fake::settle();
  }
  bool boxShown() { return OverlayDialogManager::of(context).existing(waitingForImageTag(session)); }
  size_t nudges() {
    size_t empty = 0;
    for (const fake::Call& call : fake::callsOf("wire_session_input_os_password")) {
      EXPECT_EQ(call.args, (std::vector<std::string>{id, ""}));
      ++empty;
    }
    return empty;
  }
  size_t boxesTold() { return fake::callsOf("wire_session_on_waiting_for_image_dialog_show").size(); }
  QStringList buttons() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList names;
    for (QPushButton* button : overlay.findChildren<QPushButton*>())
      if (button->isVisible()) names << button->objectName();
    return names;
  }
  FfiModel& model() { return remote->ffiModel(); }

  QApplication& app = testkit::qt_application();
  QWidget overlay;
  DroppingSink sink;
  std::shared_ptr<FFI> remote;
  StandInLog& log = StandInLog::of(context);
};

TEST_F(WaitingForImageTest, TheConnectedBoxNudgesTheCoreAfterOneAndAHalfSeconds) {
  connected();
  EXPECT_TRUE(boxShown());
  EXPECT_EQ(buttons(), QStringList{"Cancel"});
  EXPECT_TRUE(model().waitForImageDialogShow.value());
  EXPECT_EQ(boxesTold(), 1u);
  advance(1499);
  EXPECT_EQ(nudges(), 0u);
  advance(1);
  EXPECT_EQ(nudges(), 1u);
  EXPECT_TRUE(boxShown()) << "the nudge leaves the box";
  advance(5000);
  EXPECT_EQ(nudges(), 1u) << "one nudge per box";

  // A second box replaces the first under its tag and starts the nudge again.
  connected();
  advance(1000);
  connected();
  advance(1000);
  EXPECT_EQ(nudges(), 1u);
  advance(500);
  EXPECT_EQ(nudges(), 2u);
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u);
}

TEST_F(WaitingForImageTest, TheFirstFrameClosesTheBoxBeforeTheNudge) {
  connected();
  advance(1000);
  frame();
  EXPECT_FALSE(boxShown());
  EXPECT_FALSE(model().waitForImageDialogShow.value());
  EXPECT_FALSE(model().waitForFirstImage.value());
  advance(2000);
  EXPECT_EQ(nudges(), 0u);

  // After the first image the box is not shown again.
  connected();
  EXPECT_FALSE(boxShown());
  EXPECT_EQ(boxesTold(), 1u);
}

TEST_F(WaitingForImageTest, CancelAndEscapeCloseTheConnection) {
  auto tabs = context.registry().put(std::make_shared<DesktopTabController>(DesktopTabType::kRemoteScreen, clock));
  for (const bool escape : {false, true}) {
    for (const char* key : {"peer-0", "peer-1"}) tabs->add({.key = key, .label = key, .page = new QWidget});
    connected();
    QPushButton* cancel = overlay.findChild<QPushButton*>("Cancel");
    auto* box = overlay.findChild<CustomAlertDialog*>();
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(box, nullptr);
    if (escape) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(box, &press);
    } else {
      cancel->click();
    }
    EXPECT_FALSE(boxShown()) << escape;
    ASSERT_EQ(tabs->length(), 1) << escape;
    EXPECT_EQ(tabs->tabs()[0].key, "peer-0") << "the session's tab is closed";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(WaitingForImageTest, ATextureNoticeStartsTheWaitAgainWithoutANudge) {
  struct Case {
    const char* v;
    bool texture;
  };
  for (const Case& c : {Case{"Y", true}, Case{"N", false}}) {
    connected();
    frame();
    ASSERT_FALSE(boxShown());
    log.clear();
    post(testkit::eventItem(QVariantMap{{"name", "use_texture_render"}, {"v", c.v}}));
    EXPECT_EQ(remote->imageModel().useTextureRender(), c.texture) << c.v;
    EXPECT_TRUE(model().waitForFirstImage.value()) << c.v;
    EXPECT_TRUE(model().textureNoticeSeen) << c.v;
    EXPECT_TRUE(boxShown()) << c.v;
    advance(2000);
    EXPECT_EQ(nudges(), 0u) << c.v;
    // The next frame ends this wait too.
    frame();
    EXPECT_FALSE(boxShown()) << c.v;
    EXPECT_FALSE(model().waitForFirstImage.value()) << c.v;
  }
}

}  // namespace
}  // namespace vantor::ui
