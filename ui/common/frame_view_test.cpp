// test-label: ui
// Frame views against the stand-in core, offscreen: lent B,G,R,A rows show their colours, each
// frame is borrowed once and given back once for all the views of a display, a closed view
// paints nothing more, and the texture path follows the registry until it is closed.
#include "ui/common/frame_view.h"

#include <QEvent>
#include <QPainter>
#include <QScreen>

#include <gtest/gtest.h>

#include "tests/fixtures/bgra_frame.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "texture_rgba_renderer/texture_registry.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

constexpr int kWidth = 64, kHeight = 48;
const QRgb kBlocks[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};

int blockOf(int x, int y) { return (y >= kHeight / 2) * 2 + (x >= kWidth / 2); }

// Four blocks, red, green / blue, white, rows of `stride` bytes.
std::vector<uint8_t> blockFrame(int stride) {
  return testkit::bgra_frame(kWidth, kHeight, stride, [](int x, int y) { return kBlocks[blockOf(x, y)]; });
}

// The block colours that `image` shows at the block centres; empty when it is of another size.
std::vector<QRgb> blocksShown(const QImage& image) {
  if (image.size() != QSize(kWidth, kHeight)) return {};
  std::vector<QRgb> shown;
  for (int b = 0; b < 4; ++b) {
    const int cx = (b % 2) * kWidth / 2 + kWidth / 4, cy = (b / 2) * kHeight / 2 + kHeight / 4;
    shown.push_back(image.pixel(cx, cy) | 0xFF000000);
  }
  return shown;
}
const std::vector<QRgb> kAllBlocks(std::begin(kBlocks), std::end(kBlocks));

// What the window shows: its backing store, not a fresh rendering.
QImage onScreen(QWidget& view) { return view.screen()->grabWindow(view.winId()).toImage(); }

struct PaintCounter : QObject {
  bool eventFilter(QObject*, QEvent* event) override {
    painted += event->type() == QEvent::Paint;
    return false;
  }
  int painted = 0;
};

struct ShownView : FrameView {
  ShownView() {
    installEventFilter(&counter);
    resize(kWidth, kHeight);
    show();
    fake::settle();
  }
  PaintCounter counter;
};

class FrameViewTest : public testkit::SessionOnFakeCore {
 protected:
  void lend(std::vector<uint8_t> pixels) { fake::lendFrame(id, 0, std::move(pixels)); }
};

TEST_F(FrameViewTest, LentRowsShowTheirColoursAndAreGivenBackOncePerFrame) {
  DisplayFrames frames(ffi, session, 0, QSize(kWidth, kHeight));
  ASSERT_FALSE(frames.usesTexture());
  ShownView view;
  frames.addView(&view);
  // Tight rows and rows padded to 64-byte alignment.
  const int strides[] = {kWidth * 4, (kWidth * 4 + 63) / 64 * 64 + 64};
  int given = 0;
  for (int stride : strides) {
    lend(blockFrame(stride));
    frames.onRgba();
    EXPECT_EQ(fake::nextRgbaCalls(id, 0), ++given) << "stride " << stride;
    EXPECT_TRUE(fake::framePoisoned(id, 0));
    EXPECT_EQ(blocksShown(onScreen(view)), kAllBlocks) << "stride " << stride;
  }
  // Later repaints keep the picture and never read the poisoned rows again.
  view.update();
  fake::settle();
  EXPECT_EQ(blocksShown(onScreen(view)), kAllBlocks);

  // No frame ready: nothing painted, the display is still given back.
  const int painted = view.counter.painted;
  frames.onRgba();
  EXPECT_EQ(fake::nextRgbaCalls(id, 0), given + 1);
  EXPECT_EQ(view.counter.painted, painted);
}

TEST_F(FrameViewTest, TwoViewsOfOneDisplayShareEachLoan) {
  DisplayFrames frames(ffi, session, 0, QSize(kWidth, kHeight));
  ShownView first, second;
  frames.addView(&first);
  frames.addView(&second);
  lend(blockFrame(kWidth * 4));
  frames.onRgba();
  EXPECT_EQ(fake::nextRgbaCalls(id, 0), 1);
  EXPECT_EQ(fake::callsOf("session_get_rgba").size(), 1u);
  EXPECT_EQ(blocksShown(onScreen(first)), kAllBlocks);
  EXPECT_EQ(blocksShown(onScreen(second)), kAllBlocks);
}

TEST_F(FrameViewTest, AClosedViewPaintsNothingMoreAndAGoneOneDropsOut) {
  DisplayFrames frames(ffi, session, 0, QSize(kWidth, kHeight));
  ShownView closed;
  auto gone = std::make_unique<ShownView>();
  frames.addView(&closed);
  frames.addView(gone.get());
  closed.close();
  gone.reset();
  fake::settle();
  const int painted = closed.counter.painted;
  lend(blockFrame(kWidth * 4));
  frames.onRgba();
  fake::settle();
  EXPECT_EQ(closed.counter.painted, painted);
  EXPECT_EQ(fake::nextRgbaCalls(id, 0), 1);
}

TEST_F(FrameViewTest, TheTexturePathPaintsTheRegistrysFramesUntilClosed) {
  fake::scriptSync("wire_main_get_local_option", fake::list({fake::Value{std::string("Y")}, fake::Value{true}}));
  fake::scriptSync("wire_get_next_texture_key", fake::list({fake::Value{int64_t{41}}, fake::Value{true}}));
  auto frames = std::make_unique<DisplayFrames>(ffi, session, 2, QSize(kWidth, kHeight));
  ASSERT_TRUE(frames->usesTexture());
  EXPECT_EQ(fake::callsOf("wire_main_get_local_option").back().args, std::vector<std::string>{"use-texture-render"});
  EXPECT_EQ(fake::callsOf("wire_session_register_pixelbuffer_texture").back().args,
            (std::vector<std::string>{id, "2", "41"}));

  ShownView first, second;
  frames->addView(&first);
  frames->addView(&second);
  const std::vector<uint8_t> frame = blockFrame(kWidth * 4);
  UiRgbaRendererPluginOnRgba(41, frame.data(), static_cast<int32_t>(frame.size()), kWidth, kHeight, 4);
  fake::settle();
  EXPECT_EQ(blocksShown(first.grab().toImage()), kAllBlocks);
  EXPECT_EQ(blocksShown(onScreen(second)), kAllBlocks);
  EXPECT_TRUE(fake::callsOf("session_get_rgba").empty()) << "nothing is borrowed on the texture path";

  fake::waitFor(frames->close());
  const std::vector<fake::Call> registered = fake::callsOf("wire_session_register_pixelbuffer_texture");
  EXPECT_EQ(registered.back().args, (std::vector<std::string>{id, "2", "0"}));
  EXPECT_FALSE(TextureRegistry::instance().contains(41));
  const int painted = first.counter.painted;
  EXPECT_FALSE(TextureRegistry::instance().write(41, frame.data(), frame.size(), kWidth, kHeight, 4));
  fake::settle();
  EXPECT_EQ(first.counter.painted, painted);
  frames.reset();
  EXPECT_EQ(fake::callsOf("wire_session_register_pixelbuffer_texture").size(), registered.size())
      << "a closed texture is not unregistered twice";
}

TEST_F(FrameViewTest, ATextureNotClosedIsUnregisteredWhenItsFramesGo) {
  fake::scriptSync("wire_main_get_local_option", fake::list({fake::Value{std::string("Y")}, fake::Value{true}}));
  fake::scriptSync("wire_get_next_texture_key", fake::list({fake::Value{int64_t{42}}, fake::Value{true}}));
  {
    DisplayFrames frames(ffi, session, 0, QSize(kWidth, kHeight));
    ASSERT_TRUE(TextureRegistry::instance().contains(42));
  }
  EXPECT_EQ(fake::callsOf("wire_session_register_pixelbuffer_texture").back().args,
            (std::vector<std::string>{id, "0", "0"}));
  EXPECT_FALSE(TextureRegistry::instance().contains(42));
}

}  // namespace
}  // namespace vantor::ui
