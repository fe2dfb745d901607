// test-label: ui
// The image's pointer region on a real X server: xdotool's move, click and wheel notch over the
// region reach the core as a move to the mapped position, a left press and release, and one
// wheel notch.
#include <QApplication>

#include <gtest/gtest.h>

#include "tests/fixtures/ci.h"
#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/widgets/remote_input.h"
#include "ui/models/canvas_model.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Moves, clicks and scrolls with xdotool over a shown region on a real X server and checks the
// JSON texts that reach the fake core. Input arrives some time after xdotool is called, so the
// test waits for messages through `sentAfter` or `waitUntil` before it compares them. `sentAfter`
// returns the log from its start, so the test notes the log's length before the click and indexes
// from there.
class PointerRegionX11Test : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    if (std::optional<std::string> missing = testkit::use_program_desktop_with_xdotool())
      VANTOR_SKIP_UNLESS_CI(*missing);
    SessionOnFakeCore::SetUp();
    remote = startUiInputSession();
    remote->ffiModel().pi().platform = "Mac OS";
    remote->ffiModel().rect = QRectF(0, 0, 1920, 1080);
    region = std::make_unique<RawPointerMouseRegion>(remote->inputModel(), new QWidget, clock);
    region->resize(600, 400);
    region->show();
    region->activateWindow();
    // Placed by the window manager once it is active.
    ASSERT_TRUE(testkit::waitUntil([&] { return QApplication::activeWindow() == region.get(); }));
  }
  void TearDown() override {
    region.reset();
    remote.reset();
    // A skip leaves `SetUp` before the base fixture was set up, so the base must not be torn down
    // then; the resets above do nothing on empty pointers.
    if (!HasFatalFailure() && !IsSkipped()) SessionOnFakeCore::TearDown();
  }
  // The wait's result is dropped: on a timeout the list is shorter than `count`, so callers check
  // the size before indexing. With 0 it returns what is there now.
  static std::vector<std::string> sentAfter(size_t count) {
    auto calls = [] { return fake::callsOf("wire_session_send_mouse"); };
    testkit::waitUntil([&] { return calls().size() >= count; });
    std::vector<std::string> out;
    for (const fake::Call& call : calls()) out.push_back(call.args.at(1));
    return out;
  }

  std::shared_ptr<FFI> remote;
  std::unique_ptr<RawPointerMouseRegion> region;
};

TEST_F(PointerRegionX11Test, XdotoolMoveClickAndWheel) {
  const QPoint inRegion(300, 200);
  const QPoint global = region->mapToGlobal(inRegion);
  // From outside the region, so that the server reports the move.
  const QPoint outside = region->mapToGlobal(QPoint(-50, -50));
  ASSERT_TRUE(testkit::xdotool({"mousemove", std::to_string(outside.x()), std::to_string(outside.y())}));
  ASSERT_TRUE(testkit::xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())}));
  const std::string moved = R"({"buttons":"","type":"","x":")" +
                            std::to_string(inRegion.x() - static_cast<int>(leftToEdge(windowState.get()))) +
                            R"(","y":")" + std::to_string(inRegion.y() - static_cast<int>(topToEdge(windowState.get()))) +
                            R"("})";
  // Only the last message is compared, so other moves reported on the way do not matter.
  ASSERT_TRUE(testkit::waitUntil([&] {
    const std::vector<std::string> sent = sentAfter(0);
    return !sent.empty() && sent.back() == moved;
  })) << "no move to the mapped position";
  // Taken once the move has arrived, so that the click's messages start at this index.
  const size_t before = sentAfter(0).size();
  ASSERT_TRUE(testkit::xdotool({"click", "1"}));
  // X11 reports a wheel notch up as a click of button 4, which comes out as y 1.
  ASSERT_TRUE(testkit::xdotool({"click", "4"}));
  const std::vector<std::string> sent = sentAfter(before + 3);
  // Left down, left up and one notch make three; an extra message would shift the indexes below,
  // so the size must match exactly.
  ASSERT_EQ(sent.size(), before + 3);
  EXPECT_EQ(sent[before], R"({"buttons":"left","type":"down","x":"0","y":"0"})");
  EXPECT_EQ(sent[before + 1], R"({"buttons":"left","type":"up","x":"0","y":"0"})");
  EXPECT_EQ(sent[before + 2], R"({"type": "wheel", "x": "0", "y": "1"})");
}

}  // namespace
}  // namespace vantor::ui
