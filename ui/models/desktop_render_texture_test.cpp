// test-label: ui
// Render textures against the stand-in core and the process's texture registry, offscreen, on
// a manual clock: showing one display of three makes its textures and releases the others',
// showing all makes all, an old peer's texture notice switches the current display too, and
// every release tells the core handle 0 and waits 100 ms before the texture is closed, one
// texture after the other, also when the page goes without closing its session.
#include "ui/models/desktop_render_texture.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_testkit.h"
#include "texture_rgba_renderer/texture_registry.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

struct FakeSession : TextureModelSession {
  QString peerId() const override { return "123456789"; }
  int displayCount() const override { return displays; }
  int shownDisplayCount() const override { return shown; }
  bool supportsMultiUiSession() const override { return multiUi; }
  int currentDisplay() const override { return current; }
  int displays = 3;
  int shown = 3;
  bool multiUi = true;
  int current = 0;
};

class TextureModelTest : public testkit::SessionOnFakeCore {
 protected:
  // The core's registrations since the start, as "display:handle".
  std::vector<std::string> registrations() {
    std::vector<std::string> seen;
    for (const fake::Call& call : fake::callsOf("wire_session_register_pixelbuffer_texture")) {
      EXPECT_EQ(call.args[0], id);
      seen.push_back(call.args[1] + ":" + call.args[2]);
    }
    return seen;
  }
  // Starts disposing the page; `done` turns true when every release is done.
  static QCoro::Task<> startDispose(TextureModel& textures, bool closeSession, bool& done) {
    QCoro::Task<> releasing = textures.onRemotePageDispose(closeSession);
    co_await releasing;
    done = true;
  }
  // Disposes the page, moving the clock on 100 ms at a time until every release is done.
  void dispose(TextureModel& textures, bool closeSession) {
    bool done = false;
    QCoro::Task<> disposing = startDispose(textures, closeSession, done);
    for (int step = 0; !done && step < 100; ++step) clock.advance(Millis(100));
    EXPECT_TRUE(done);
  }
  int64_t drawn(int display) { return model.getTextureId(display)->value(); }
  bool open(int64_t key) { return TextureRegistry::instance().contains(key); }

  FakeSession peer;
  TextureModel model{peer, ffi, session};
};

TEST_F(TextureModelTest, OneDisplayOfThreeKeepsOnlyItsTexture) {
  model.updateCurrentDisplay(-1);
  const int64_t keys[] = {drawn(0), drawn(1), drawn(2)};
  for (int64_t key : keys) EXPECT_TRUE(open(key)) << key;
  const std::shared_ptr<Observable<int64_t>> watched0 = model.getTextureId(0);

  model.updateCurrentDisplay(1);
  EXPECT_EQ(drawn(1), keys[1]) << "a texture is made once while it is kept";
  EXPECT_EQ(watched0->value(), -1) << "a view still watching display 0 stops drawing it";
  EXPECT_EQ(drawn(0), -1) << "a released display draws nothing";
  const std::vector<std::string> stopped = {"0:0", "2:0"};
  std::vector<std::string> seen = registrations();
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), stopped);
  // Closed only once frames on their way had 100 ms.
  clock.advance(Millis(99));
  EXPECT_TRUE(open(keys[0]));
  EXPECT_TRUE(open(keys[2]));
  clock.advance(Millis(1));
  EXPECT_FALSE(open(keys[0]));
  EXPECT_FALSE(open(keys[2]));
  EXPECT_TRUE(open(keys[1]));
  dispose(model, true);
}

TEST_F(TextureModelTest, AllDisplaysMakeEveryTextureAndReleaseNone) {
  peer.shown = 3;
  model.updateCurrentDisplay(-1);
  std::vector<std::string> expected;
  for (int d = 0; d < 3; ++d) {
    EXPECT_NE(drawn(d), -1);
    EXPECT_TRUE(open(drawn(d)));
    expected.push_back(std::to_string(d) + ":" + std::to_string(drawn(d)));
  }
  EXPECT_EQ(registrations(), expected);
  model.updateCurrentDisplay(-1);
  EXPECT_EQ(registrations(), expected) << "nothing is made twice";
  EXPECT_EQ(fake::callsOf("wire_main_has_gpu_texture_render").size(), 3u);
  EXPECT_TRUE(fake::callsOf("wire_session_register_gpu_texture").empty()) << "GPU textures stay inert";
  dispose(model, true);
}

TEST_F(TextureModelTest, AnOldPeersGpuNoticeSwitchesTheCurrentDisplayToo) {
  model.updateCurrentDisplay(-1);
  const int64_t rgba0 = drawn(0), rgba2 = drawn(2);
  model.setGpuTextureId(0, 70);
  model.setGpuTextureId(2, 72);
  struct Case {
    bool multiUi;
    int current;
    std::vector<int64_t> drawnAfterGpu;  // displays 0, 1, 2
  };
  const Case cases[] = {
      {false, 2, {70, drawn(1), 72}},      // old peer: the current display follows
      {true, 2, {70, drawn(1), rgba2}},    // separate sessions: only the notice's display
      {false, 0, {70, drawn(1), rgba2}},   // the current display is the notice's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "multi " << c.multiUi << " current " << c.current);
    peer.multiUi = c.multiUi;
    peer.current = c.current;
    model.setTextureType(0, true);
    EXPECT_EQ((std::vector<int64_t>{drawn(0), drawn(1), drawn(2)}), c.drawnAfterGpu);
    model.setTextureType(0, false);
    EXPECT_EQ(drawn(0), rgba0);
    EXPECT_EQ(drawn(2), rgba2);
  }
  dispose(model, true);
}

TEST_F(TextureModelTest, DisposingReleasesOneTextureAfterTheOtherCoreFirst) {
  for (bool closeSession : {true, false}) {
    SCOPED_TRACE(closeSession);
    fake::reset();
    TextureModel textures{peer, ffi, session};
    textures.updateCurrentDisplay(-1);
    const int64_t keys[] = {textures.getTextureId(0)->value(), textures.getTextureId(1)->value(),
                            textures.getTextureId(2)->value()};
    bool done = false;
    QCoro::Task<> disposing = startDispose(textures, closeSession, done);
    for (int d = 0; d < 3; ++d) {
      SCOPED_TRACE(d);
      // The core stops writing to this display's texture; the next one is not touched yet.
      std::vector<std::string> seen = registrations();
      EXPECT_EQ(seen.back(), std::to_string(d) + ":0");
      EXPECT_EQ(seen.size(), 3u + d + 1);
      EXPECT_TRUE(open(keys[d]));
      clock.advance(Millis(100));
      EXPECT_FALSE(open(keys[d]));
    }
    EXPECT_TRUE(done);
    // A second dispose finds nothing left to release.
    dispose(textures, true);
    EXPECT_EQ(registrations().size(), 6u);
  }
}

TEST_F(TextureModelTest, OverlappingDisposesReleaseEachTextureOnce) {
  model.updateCurrentDisplay(-1);
  const int64_t keys[] = {drawn(0), drawn(1), drawn(2)};
  QCoro::Task<> first = model.onRemotePageDispose(true);
  dispose(model, false);
  // The second skipped what the first was releasing; the first still has its last pause.
  clock.advance(Millis(100));
  fake::waitFor(std::move(first));
  std::map<std::string, int> stops;
  for (const std::string& r : registrations()) stops[r] += r.ends_with(":0");
  EXPECT_EQ(stops, (std::map<std::string, int>{{"0:" + std::to_string(keys[0]), 0},
                                               {"1:" + std::to_string(keys[1]), 0},
                                               {"2:" + std::to_string(keys[2]), 0},
                                               {"0:0", 1},
                                               {"1:0", 1},
                                               {"2:0", 1}}));
  for (int64_t key : keys) EXPECT_FALSE(open(key));
}

}  // namespace
}  // namespace vantor::ui
