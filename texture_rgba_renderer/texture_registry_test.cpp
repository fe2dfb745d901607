// test-label: ui tsan
#include "tests/fixtures/qt_application.h"
#include "texture_rgba_renderer/display_texture.h"
#include "texture_rgba_renderer/texture_painter.h"
#include "texture_rgba_renderer/texture_registry.h"
#include "texture_rgba_renderer/texture_renderer.h"

#include <QElapsedTimer>
#include <QPainter>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vantor::ui {
namespace {

QApplication& app() { return testkit::qt_application(); }

// A frame of B,G,R,A pixels of one colour, rows padded to `align`.
std::vector<uint8_t> solid_frame(int width, int height, int align, uint8_t b, uint8_t g, uint8_t r) {
  const size_t stride = (static_cast<size_t>(width) * 4 + align - 1) / align * align;
  std::vector<uint8_t> data(stride * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = data.data() + y * stride + x * 4;
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  }
  return data;
}

class TextureRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { app(); }
  void TearDown() override { registry.close(key); }
  TextureRegistry& registry = TextureRegistry::instance();
  const int64_t key = 7;
};

TEST_F(TextureRegistryTest, FramesAreCheckedAgainstTheirSizeAndAlignment) {
  ASSERT_TRUE(registry.create(key));
  EXPECT_FALSE(registry.create(key));
  const auto frame = solid_frame(3, 2, 64, 0, 0, 255);  // rows of 12 bytes padded to 64
  struct Case {
    const char* what;
    int64_t key;
    size_t length;
    int width, height, align;
    bool written;
  } cases[] = {
      {"whole frame", key, frame.size(), 3, 2, 64, true},
      {"unknown key", key + 1, frame.size(), 3, 2, 64, false},
      {"one byte short", key, frame.size() - 1, 3, 2, 64, false},
      {"rows wider than the alignment says", key, frame.size(), 17, 2, 64, false},
      {"alignment not a power of two", key, frame.size(), 3, 2, 48, false},
      {"zero alignment", key, frame.size(), 3, 2, 0, false},
      {"zero width", key, frame.size(), 0, 2, 64, false},
      {"negative height", key, frame.size(), 3, -2, 64, false},
      {"huge sides", key, frame.size(), 1 << 20, 1 << 20, 64, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry.write(c.key, frame.data(), c.length, c.width, c.height, c.align), c.written) << c.what;
  }
}

TEST_F(TextureRegistryTest, FramesBurstIntoOneRepaintOfTheNewestWithColoursKept) {
  ASSERT_TRUE(registry.create(key));
  int repaints = 0;
  TexturePainter painter;
  ASSERT_TRUE(painter.setTexture(key));
  QObject::connect(&painter, &TexturePainter::changed, [&] { ++repaints; });

  const auto red = solid_frame(4, 3, 16, 0, 0, 255);
  const auto blue = solid_frame(4, 3, 16, 255, 0, 0);
  UiRgbaRendererPluginOnRgba(key, red.data(), static_cast<int32_t>(red.size()), 4, 3, 16);
  UiRgbaRendererPluginOnRgba(key, blue.data(), static_cast<int32_t>(blue.size()), 4, 3, 16);
  EXPECT_TRUE(registry.frame(key).isNull()) << "nothing is shown before the GUI thread runs";
  QCoreApplication::processEvents();
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(registry.frame(key).pixel(3, 2), qRgb(0, 0, 255));

  QImage canvas(4, 3, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  QPainter p(&canvas);
  EXPECT_TRUE(painter.paint(p, QRectF(0, 0, 4, 3)));
  p.end();
  EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 255));

  UiRgbaRendererPluginOnRgba(key, red.data(), static_cast<int32_t>(red.size()), 4, 3, 16);
  QCoreApplication::processEvents();
  EXPECT_EQ(repaints, 2);
  EXPECT_EQ(registry.frame(key).pixel(0, 0), qRgb(255, 0, 0));
}

TEST_F(TextureRegistryTest, AClosedTextureTakesNoFrameAndPaintsNothingMore) {
  ASSERT_TRUE(registry.create(key));
  TexturePainter painter;
  ASSERT_TRUE(painter.setTexture(key));
  int repaints = 0;
  QObject::connect(&painter, &TexturePainter::changed, [&] { ++repaints; });

  // A decoder at 240 frames a second keeps writing while the GUI thread closes the texture;
  // the handle it holds is a key, so its frames after the close are dropped, not written.
  std::atomic<bool> closed{false}, stop{false};
  std::atomic<int> written{0}, written_after_close{0};
  std::thread decoder([&] {
    const auto frame = solid_frame(640, 360, 64, 10, 20, 30);
    while (!stop) {
      const bool was_closed = closed;
      if (registry.write(key, frame.data(), frame.size(), 640, 360, 64)) {
        ++written;
        if (was_closed) ++written_after_close;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(4167));
    }
  });
  QElapsedTimer timer;
  timer.start();
  while (written < 24 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_TRUE(registry.close(key));
  closed = true;
  const int repaints_at_close = repaints;
  timer.restart();
  while (timer.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  stop = true;
  decoder.join();
  QCoreApplication::processEvents();

  EXPECT_GE(written, 24);
  EXPECT_GT(repaints_at_close, 0);
  EXPECT_EQ(written_after_close, 0);
  EXPECT_EQ(repaints, repaints_at_close);
  EXPECT_TRUE(registry.frame(key).isNull());
  QImage canvas(8, 8, QImage::Format_RGB32);
  QPainter p(&canvas);
  EXPECT_FALSE(painter.paint(p, QRectF(0, 0, 8, 8)));
}

// Answers like a plugin that may be missing; journals the core's registrations.
struct FakePlatform : TextureRgbaPlatform {
  bool answers = true;
  std::vector<std::string> calls;
  std::optional<int64_t> createTexture(int64_t key) override {
    calls.push_back("create " + std::to_string(key));
    return answers ? std::optional<int64_t>(key + 100) : std::nullopt;
  }
  std::optional<int64_t> getTexturePtr(int64_t key) override {
    calls.push_back("ptr " + std::to_string(key));
    return key;
  }
  std::optional<bool> closeTexture(int64_t key) override {
    calls.push_back("close " + std::to_string(key) + " after " + std::to_string(since_unregister()) + "ms");
    return std::nullopt;
  }
  int64_t since_unregister() const { return unregistered.isValid() ? unregistered.elapsed() : -1; }
  QElapsedTimer unregistered;
};

struct FakeCore : TextureCorePort {
  explicit FakeCore(FakePlatform& platform) : platform(platform) {}
  FakePlatform& platform;
  int32_t nextTextureKey() override { return 5; }
  void registerPixelbufferTexture(int64_t display, uint64_t handle) override {
    platform.calls.push_back("register " + std::to_string(display) + " " + std::to_string(handle));
    if (handle == 0) platform.unregistered.start();
  }
};

TEST(TextureFrontTest, AbsentCreateGivesMinusOneAndNoHandle) {
  FakePlatform platform;
  platform.answers = false;
  FakeCore core(platform);
  TextureRgbaRenderer renderer(platform);
  EXPECT_EQ(renderer.createTexture(3), -1);
  EXPECT_FALSE(renderer.closeTexture(3)) << "an absent answer is false";
  platform.calls.clear();

  DisplayTexture texture(renderer, core, 1);
  EXPECT_FALSE(texture.create());
  EXPECT_EQ(platform.calls, std::vector<std::string>{"create 5"});
}

TEST(TextureFrontTest, DestroyUnregistersWaitsThenCloses) {
  app();
  FakePlatform platform;
  FakeCore core(platform);
  TextureRgbaRenderer renderer(platform);
  DisplayTexture texture(renderer, core, 2);
  ASSERT_TRUE(texture.create());
  QCoro::waitFor(texture.destroy(true));
  ASSERT_EQ(platform.calls.size(), 5u);
  EXPECT_EQ(platform.calls[0], "create 5");
  EXPECT_EQ(platform.calls[1], "ptr 5");
  EXPECT_EQ(platform.calls[2], "register 2 5");
  EXPECT_EQ(platform.calls[3], "register 2 0");
  EXPECT_TRUE(platform.calls[4].starts_with("close 5 after ")) << platform.calls[4];
  EXPECT_GE(std::stoi(platform.calls[4].substr(14)), 100);
  EXPECT_FALSE(texture.created());
}

TEST(TextureFrontTest, NoGpuTexturePlugin) {
  UiGpuTextureRenderer gpu;
  EXPECT_EQ(gpu.registerTexture(), std::nullopt);
}

}  // namespace
}  // namespace vantor::ui
