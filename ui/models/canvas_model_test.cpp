// test-label: ui
// The session canvas on the stand-in core: scales per view style and device pixel ratio, the
// image area from the window's frame, offsets and panning, scroll fractions and styles, edge
// scrolling with its bump and its per-frame fallback, and the local-cursor state.
#include "ui/models/canvas_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_recording_main_window.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/shared_state.h"
#include "ui/models/session_models.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

const QUuid kSession = QUuid::fromString(QStringLiteral("{7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
const std::string kSessionText = kSession.toString(QUuid::WithoutBraces).toStdString();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A scroll view of the image area: none attached until `at` is set.
struct FakeScroll : ScrollController {
  std::optional<ScrollMetrics> position() const override { return at; }
  void jumpTo(double pixels) override { at->pixels = pixels; }
  std::optional<ScrollMetrics> at;
};

fake::Value text(const char* value) { return value ? fake::Value{std::string(value)} : fake::Value{}; }

class CanvasModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    model.setId("peer-1");
    model.setScrollControllers(&horizontal, &vertical);
  }
  void TearDown() override { fake::settle(); }

  void scriptViewStyle(const char* style) {
    fake::scriptRepliesFor("wire_session_get_view_style", {kSessionText}, {fake::ok(text(style))});
  }
  void scriptPercent(fake::Value reply) {
    fake::scriptRepliesFor("wire_session_get_ui_option", {kSessionText, "custom_scale_percent"}, {std::move(reply)});
  }
  void scriptScrollStyle(const char* style) {
    fake::scriptRepliesFor("wire_session_get_scroll_style", {kSessionText}, {fake::ok(text(style))});
  }
  void update(bool refreshMousePos = true) { fake::waitFor(model.updateViewStyle(refreshMousePos)); }
  // A window whose image area is `width` x `height` outside full screen (border 1, tab bar 28).
  void areaOf(double width, double height) { windowSize = {width + 2, height + 30}; }
  // An area of 800 x 600 scrolled to `x` of 1000 horizontally, with edge scrolling armed.
  void edgeArea(double x) {
    areaOf(800, 600);
    model.updateSize();
    horizontal.at = ScrollMetrics{x, 0, 1000, 800};
    vertical.at = ScrollMetrics{0, 0, 0, 600};
    model.rearmEdgeScroll();
  }
  void edge(double px, double py) { fake::waitFor(model.edgeScrollMouse(px, py)); }

  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  StateGlobal state{0, [](bool) {}, nullptr};
  QSizeF windowSize{1280, 720};
  double ratio = 1;
  std::optional<QRectF> rect;
  bool alive = true;
  bool controls = true;
  int refreshes = 0;
  std::optional<QVariant> bumpAnswer = QVariant(true);
  std::vector<QVariantMap> bumps;
  FakeScroll horizontal, vertical;
  CanvasModel model{window, kSession,
                    CanvasSessionAccess{
                        .alive = [this] { return alive; },
                        .displayRect = [this] { return rect; },
                        .cursorEmbedded = [] { return true; },
                        .controlsInput = [this] { return controls; },
                        .refreshMousePos = [this] { ++refreshes; },
                        .bumpMouse = [this](QVariantMap offset) -> QCoro::Task<QVariant> {
                          bumps.push_back(offset);
                          co_return bumpAnswer.value_or(QVariant());
                        },
                    },
                    CanvasWindow{&state, [this] { return windowSize; }, [this] { return ratio; }}};
};

TEST_F(CanvasModelTest, ScalePerViewStyle) {
  struct Case {
    const char* what;
    const char* style;
    QSizeF area;
    std::optional<QRectF> display;
    double ratio;
    std::optional<fake::Value> percent;  // the reply to the custom percent
    double scale;
  };
  const Case cases[] = {
      {"adaptive fits the display", "adaptive", {1278, 690}, QRectF(0, 0, 1920, 1080), 1, {}, 690.0 / 1080},
      {"adaptive fits the width", "adaptive", {1278, 900}, QRectF(0, 0, 1920, 1080), 1, {}, 1278.0 / 1920},
      {"adaptive is not divided by the ratio", "adaptive", {1920, 1000}, QRectF(0, 0, 3840, 2160), 2, {},
       1000.0 / 2160},
      {"adaptive with no area width", "adaptive", {0, 690}, QRectF(0, 0, 1920, 1080), 1, {}, 1.0},
      {"original at ratio 2", "original", {1278, 690}, QRectF(0, 0, 1920, 1080), 2, {}, 0.5},
      {"custom 150 at ratio 2", "custom", {1278, 690}, {}, 2, fake::ok(text("150")), 0.75},
      {"custom abc at ratio 2", "custom", {1278, 690}, {}, 2, fake::ok(text("abc")), 0.5},
      {"custom 3 at ratio 2", "custom", {1278, 690}, {}, 2, fake::ok(text("3")), 0.025},
      {"custom without a percent", "custom", {1278, 690}, {}, 1, fake::ok({}), 1.0},
      {"custom failing to read", "custom", {1278, 690}, {}, 2, fake::error("RESULT_ERROR", "gone"), 0.5},
      {"any other style", "stretch", {1278, 690}, QRectF(0, 0, 1920, 1080), 2, {}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model.clear();
    testkit::QtLogLines log;
    areaOf(c.area.width(), c.area.height());
    rect = c.display;
    ratio = c.ratio;
    scriptViewStyle(c.style);
    if (c.percent) scriptPercent(*c.percent);
    update();
    EXPECT_DOUBLE_EQ(model.scale(), c.scale);
    EXPECT_EQ(model.size(), c.area);
    EXPECT_DOUBLE_EQ(model.devicePixelRatio(), c.ratio);
    // Centred: without a rectangle the display is 1080 x 720.
    const QSizeF display = c.display ? c.display->size() : QSizeF(1080, 720);
    EXPECT_DOUBLE_EQ(model.x(), (c.area.width() - display.width() * c.scale) / 2);
    EXPECT_DOUBLE_EQ(model.y(), (c.area.height() - display.height() * c.scale) / 2);
    EXPECT_EQ(model.imageOverflows()(), model.x() < 0 || model.y() < 0);
    EXPECT_EQ(log.startingWith("Error in getSessionCustomScale: ").size(),
              QString(c.what).contains("failing") ? 1u : 0u);
  }
}

TEST_F(CanvasModelTest, AdaptiveIn1280x720WindowUsesTheFrame) {
  // The window, not the area: its border and tab bar come off.
  windowSize = {1280, 720};
  rect = QRectF(0, 0, 1920, 1080);
  scriptViewStyle("adaptive");
  update();
  EXPECT_DOUBLE_EQ(model.scale(), std::min(1278.0 / 1920, 690.0 / 1080));
  EXPECT_EQ(refreshes, 1);

  // In full screen the area is the whole window.
  state.setFullscreen(true, false);
  update(false);
  EXPECT_EQ(model.size(), QSizeF(1280, 720));
  EXPECT_DOUBLE_EQ(model.scale(), std::min(1280.0 / 1920, 720.0 / 1080));
  EXPECT_EQ(refreshes, 1);
}

TEST_F(CanvasModelTest, FrameMetricsAndAreaSize) {
  EXPECT_EQ(imageAreaSize(&state, {1280, 720}), QSizeF(1278, 690));
  EXPECT_EQ(imageAreaSize(&state, {1, 20}), QSizeF(0, 0));
  EXPECT_EQ(topToEdge(&state), 29);
  EXPECT_EQ(imageAreaSize(nullptr, {1280, 720}), QSizeF(1278, 690));
  state.setFullscreen(true, false);
  EXPECT_EQ(leftToEdge(&state) + rightToEdge(&state) + topToEdge(&state) + bottomToEdge(&state), 0);
  EXPECT_EQ(model.getAdjustY(), 0);
}

TEST_F(CanvasModelTest, UnchangedInputsStopBeforeNotifying) {
  int heard = 0;
  Subscription listening = model.listen([&heard] { ++heard; });
  rect = QRectF(0, 0, 1920, 1080);
  scriptViewStyle("adaptive");
  update();
  update();
  EXPECT_EQ(heard, 1);
  // A new ratio recomputes, so does every custom update.
  ratio = 1.5;
  update();
  EXPECT_EQ(heard, 2);
  scriptViewStyle("custom");
  scriptPercent(fake::ok(text("200")));
  update();
  update();
  EXPECT_EQ(heard, 4);

  // No view style from the core: nothing at all.
  scriptViewStyle(nullptr);
  windowSize = {640, 480};
  update();
  EXPECT_EQ(heard, 4);
  EXPECT_EQ(model.size(), QSizeF(1278, 690));
}

TEST_F(CanvasModelTest, AStyleChangeResetsTheScroll) {
  scriptViewStyle("original");
  update();
  model.setScrollPercent(0.3, 0.4);
  windowSize = {1000, 700};
  update();
  EXPECT_DOUBLE_EQ(model.scrollX(), 0.3);
  scriptViewStyle("adaptive");
  update();
  EXPECT_EQ(model.scrollX(), 0);
  EXPECT_EQ(model.scrollY(), 0);

  model.setScrollPercent(kNaN, kInf);
  EXPECT_EQ(model.scrollX(), 0);
  EXPECT_EQ(model.scrollY(), 0);
}

TEST_F(CanvasModelTest, PanningMovesInWholePixels) {
  int heard = 0;
  Subscription listening = model.listen([&heard] { ++heard; });
  areaOf(1000, 600);
  rect = QRectF(0, 0, 2000, 600);
  scriptViewStyle("original");
  update();
  EXPECT_EQ(model.x(), -500);
  EXPECT_EQ(model.y(), 0);
  EXPECT_TRUE(model.imageOverflows()());
  heard = 0;

  model.moveDesktopMouse(250, 300);
  EXPECT_EQ(model.x(), 250 - 2000 * 0.25);
  EXPECT_EQ(model.y(), 0);  // fits: keeps its centred offset
  EXPECT_EQ(heard, 1);
  model.moveDesktopMouse(250, 100);
  EXPECT_EQ(heard, 1);
  // Truncated toward zero: 333.3 - 666.6 + 250 = -83.3 moves by -83.
  model.moveDesktopMouse(333.3, 300);
  EXPECT_EQ(model.x(), -333);

  testkit::QtLogLines log;
  model.moveDesktopMouse(kNaN, 300);
  EXPECT_EQ(model.x(), -333);
  EXPECT_EQ(log.startingWith("Failed to pan the canvas").size(), 1u);

  areaOf(0, 600);
  model.updateSize();
  model.moveDesktopMouse(10, 10);
  EXPECT_EQ(model.x(), -333);

  // A drag beyond the area keeps the image flush with the edge it passed: no blank strip beside it.
  areaOf(1000, 600);
  model.updateSize();
  for (const auto& [px, x] : std::vector<std::pair<double, double>>{{-300, 0}, {1400, -1000}, {1000, -1000}}) {
    model.moveDesktopMouse(px, -50);
    EXPECT_EQ(model.x(), x) << "pointer at " << px;
    EXPECT_EQ(model.y(), 0);
  }
}

TEST_F(CanvasModelTest, ScrollFractionsFromTheControllers) {
  horizontal.at = ScrollMetrics{250, 0, 1000, 500};
  model.updateScrollPercent();
  EXPECT_DOUBLE_EQ(model.scrollX(), 250.0 / 1500);
  EXPECT_EQ(model.scrollY(), 0);
  const std::pair<QVector2D, QVector2D> info = model.getScrollInfo();
  EXPECT_EQ(info.first, QVector2D(250, 0));
  EXPECT_EQ(info.second, QVector2D(1000, 0));
  // An empty content gives a non-finite fraction: 0.
  horizontal.at = ScrollMetrics{0, 0, 0, 0};
  model.updateScrollPercent();
  EXPECT_EQ(model.scrollX(), 0);
}

TEST_F(CanvasModelTest, ScrollStyles) {
  struct Case {
    const char* text;
    std::optional<ScrollStyle> style;
  };
  for (const Case& c : {Case{"scrollbar", ScrollStyle::scrollbar}, Case{"scrollauto", ScrollStyle::scrollauto},
                        Case{"scrolledge", ScrollStyle::scrolledge}, Case{"ScrollBar", {}}, Case{"", {}}}) {
    const bridge::BridgeResult<ScrollStyle> parsed = scrollStyleFromString(c.text);
    ASSERT_EQ(parsed.ok(), c.style.has_value()) << c.text;
    if (c.style) {
      EXPECT_EQ(parsed.value(), *c.style);
      EXPECT_EQ(scrollStyleText(*c.style), c.text);
    } else {
      EXPECT_EQ(parsed.error().message, QString("Unknown ScrollStyle string value: '%1'").arg(c.text));
    }
  }

  horizontal.at = ScrollMetrics{250, 0, 1000, 500};
  scriptScrollStyle("scrolledge");
  fake::waitFor(model.updateScrollStyle());
  EXPECT_EQ(model.scrollStyle(), ScrollStyle::scrolledge);
  EXPECT_DOUBLE_EQ(model.scrollX(), 250.0 / 1500);
  scriptScrollStyle("sideways");
  fake::waitFor(model.updateScrollStyle());
  EXPECT_EQ(model.scrollStyle(), ScrollStyle::scrolledge);
  scriptScrollStyle(nullptr);
  fake::waitFor(model.updateScrollStyle());
  EXPECT_EQ(model.scrollStyle(), ScrollStyle::scrollauto);
}

TEST_F(CanvasModelTest, ScrollFractionsFollowALayoutChangeAfterTheNextFrame) {
  horizontal.at = ScrollMetrics{250, 0, 1000, 500};
  scriptScrollStyle("scrollbar");
  fake::waitFor(model.updateScrollStyle());
  model.setScrollPercent(0.9, 0.9);

  // Adaptive never overflows: left alone.
  fake::waitFor(model.tryUpdateScrollStyle(Millis(0), QString("adaptive")));
  EXPECT_DOUBLE_EQ(model.scrollX(), 0.9);

  QCoro::Task<> updating = model.tryUpdateScrollStyle(Millis(300), QString("original"));
  EXPECT_EQ(model.scrollX(), 0);
  clock.advance(Millis(300));
  EXPECT_EQ(model.scrollX(), 0);
  clock.advance(FrameScheduler::kFrameInterval);
  fake::waitFor(std::move(updating));
  EXPECT_DOUBLE_EQ(model.scrollX(), 250.0 / 1500);

  // Without a style given, the core's is read.
  model.setScrollPercent(0.9, 0.9);
  scriptViewStyle("custom");
  QCoro::Task<> reading = model.tryUpdateScrollStyle(Millis(0), std::nullopt);
  EXPECT_TRUE(testkit::waitUntil([this] { return model.scrollX() == 0; }));
  clock.advance(FrameScheduler::kFrameInterval);
  fake::waitFor(std::move(reading));
  EXPECT_DOUBLE_EQ(model.scrollX(), 250.0 / 1500);
}

TEST_F(CanvasModelTest, EdgeScrollStatesAndClamps) {
  edgeArea(500);
  model.disableEdgeScroll();
  edge(30, 300);
  EXPECT_TRUE(bumps.empty());

  // Entering across the edge zone scrolls nothing until the pointer was inside once.
  model.rearmEdgeScroll();
  edge(10, 300);
  EXPECT_EQ(model.edgeScrollState(), EdgeScrollState::armed);
  edge(400, 300);
  EXPECT_EQ(model.edgeScrollState(), EdgeScrollState::active);
  EXPECT_TRUE(bumps.empty());

  edge(30, 300);  // (-70, 0)
  ASSERT_EQ(bumps.size(), 1u);
  EXPECT_EQ(bumps[0], (QVariantMap{{"dx", 71}, {"dy", 0}}));
  EXPECT_EQ(horizontal.at->pixels, 430);
  edge(750, 300);  // (50, 0)
  EXPECT_EQ(horizontal.at->pixels, 480);

  // Clamped at the left end: nothing to scroll, no bump.
  horizontal.at->pixels = 0;
  edge(30, 300);
  EXPECT_EQ(bumps.size(), 2u);
  EXPECT_EQ(horizontal.at->pixels, 0);

  // Only as far as the right end.
  horizontal.at->pixels = 990;
  edge(790, 300);  // 90, clamped to 10
  EXPECT_EQ(bumps.back(), (QVariantMap{{"dx", -11}, {"dy", 0}}));
  EXPECT_EQ(horizontal.at->pixels, 1000);

  model.disableEdgeScroll();
  EXPECT_EQ(model.edgeScrollState(), EdgeScrollState::inactive);
  EXPECT_TRUE(model.bumpAvailable());
}

TEST_F(CanvasModelTest, BumpsRoundAwayFromZero) {
  struct Case {
    double px;
    int dx;
    float pixels;
  };
  // Each from 500: the delta is the overshoot past the 100-pixel edge zone.
  for (const Case& c : {Case{30, 71, 430}, Case{29.6, 71, 429.6f}, Case{99.6, 1, 499.6f}, Case{700.4, -1, 500.4f},
                        Case{750.2, -51, 550.2f}}) {
    SCOPED_TRACE(c.px);
    bumps.clear();
    edgeArea(500);
    edge(400, 300);
    edge(c.px, 300);
    ASSERT_EQ(bumps.size(), 1u);
    EXPECT_EQ(bumps[0].value("dx"), c.dx);
    EXPECT_FLOAT_EQ(float(horizontal.at->pixels), c.pixels);
  }
}

TEST_F(CanvasModelTest, EdgeScrollNeedsAScrollViewAndAnAnswer) {
  edgeArea(500);
  edge(400, 300);
  horizontal.at.reset();
  vertical.at.reset();
  edge(30, 300);
  EXPECT_TRUE(bumps.empty());

  // No main window to answer: that step fails and the bump stays available.
  edgeArea(500);
  edge(400, 300);
  bumpAnswer.reset();
  edge(30, 300);
  EXPECT_EQ(bumps.size(), 1u);
  EXPECT_EQ(horizontal.at->pixels, 500);
  EXPECT_TRUE(model.bumpAvailable());

  // Without a hook of its own the canvas asks the main window through the window's host; with
  // no host there is no answer and nothing scrolls.
  CanvasModel bare{window, kSession, {}, CanvasWindow{&state, [this] { return windowSize; }, {}}};
  bare.setScrollControllers(&horizontal, &vertical);
  bare.updateSize();
  bare.rearmEdgeScroll();
  fake::waitFor(bare.edgeScrollMouse(400, 300));
  fake::waitFor(bare.edgeScrollMouse(30, 300));
  EXPECT_EQ(horizontal.at->pixels, 500);
  EXPECT_TRUE(bare.bumpAvailable());

  testkit::RecordingMainWindow main;
  main.attach(window);
  main.answers["bump_mouse"] = true;
  fake::waitFor(bare.edgeScrollMouse(30, 300));
  const std::vector<MethodCall> calls = main.callsOf("bump_mouse");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments.toMap(), (QVariantMap{{"dx", 71}, {"dy", 0}}));
  EXPECT_EQ(horizontal.at->pixels, 430) << "the main window moved the pointer: the view scrolls";

  // A main window that refuses: the bump is given up for the fallback.
  main.answers["bump_mouse"] = false;
  fake::waitFor(bare.edgeScrollMouse(30, 300));
  EXPECT_EQ(main.callsOf("bump_mouse").size(), 2u);
  EXPECT_FALSE(bare.bumpAvailable());
}

TEST_F(CanvasModelTest, RefusedBumpScrollsEveryFrame) {
  model.initializeEdgeScrollFallback(window.frames());
  edgeArea(500);
  edge(400, 300);
  bumpAnswer = QVariant(false);
  edge(30, 300);
  EXPECT_FALSE(model.bumpAvailable());
  ASSERT_TRUE(model.edgeScrollFallbackState()->running());
  EXPECT_EQ(model.edgeScrollFallbackState()->velocity, QVector2D(-70, 0));
  EXPECT_EQ(horizontal.at->pixels, 500);

  // The first frame only starts the count; each 16 ms frame scrolls 0.096 of the overshoot.
  clock.advance(FrameScheduler::kFrameInterval);
  EXPECT_EQ(horizontal.at->pixels, 500);
  clock.advance(FrameScheduler::kFrameInterval);
  EXPECT_FLOAT_EQ(float(horizontal.at->pixels), 500 - 70 * 0.096f);
  clock.advance(FrameScheduler::kFrameInterval);
  EXPECT_FLOAT_EQ(float(horizontal.at->pixels), 500 - 2 * 70 * 0.096f);

  // Once refused, later moves go to the ticker without asking again.
  edge(10, 300);
  EXPECT_EQ(bumps.size(), 1u);
  EXPECT_EQ(model.edgeScrollFallbackState()->velocity, QVector2D(-90, 0));
  // Back inside: the delta is zero and the ticker stops.
  edge(400, 300);
  EXPECT_FALSE(model.edgeScrollFallbackState()->running());
  const double stopped = horizontal.at->pixels;
  clock.advance(Millis(100));
  EXPECT_EQ(horizontal.at->pixels, stopped);

  // Leaving the view stops it too.
  edge(30, 300);
  ASSERT_TRUE(model.edgeScrollFallbackState()->running());
  model.disableEdgeScroll();
  EXPECT_FALSE(model.edgeScrollFallbackState()->running());
}

TEST_F(CanvasModelTest, DisplaySizeAndLocalCursorNeedTheSession) {
  EXPECT_EQ(model.getDisplayWidth(), 1080);
  EXPECT_EQ(model.getDisplayHeight(), 720);
  rect = QRectF(0, 0, 3840.7, 1080.9);
  EXPECT_EQ(model.getDisplayWidth(), 3840);
  EXPECT_EQ(model.getDisplayHeight(), 1080);
  EXPECT_TRUE(model.cursorEmbedded());

  // A missing state is no failure.
  model.updateLocalCursor();
  std::shared_ptr<Observable<bool>> moved = RemoteCursorMovedState::init(window.registry(), "peer-1");
  moved->set(true);
  controls = false;
  model.updateLocalCursor();
  EXPECT_TRUE((*moved)());
  model.activateLocalCursor();
  EXPECT_FALSE((*moved)());
  moved->set(true);
  controls = true;
  model.updateLocalCursor();
  EXPECT_FALSE((*moved)());

  alive = false;
  moved->set(true);
  model.updateLocalCursor();
  model.activateLocalCursor();
  EXPECT_TRUE((*moved)());
  EXPECT_EQ(model.getDisplayWidth(), 1080);
  EXPECT_FALSE(model.cursorEmbedded());
}

TEST_F(CanvasModelTest, ThicknessOffsetAndClear) {
  fake::scriptRepliesFor("wire_session_get_edge_scroll_edge_thickness", {kSessionText}, {fake::ok({int64_t(50)})});
  fake::waitFor(model.initializeEdgeScrollEdgeThickness());
  EXPECT_EQ(model.edgeScrollEdgeThickness(), 50);
  fake::scriptRepliesFor("wire_session_get_edge_scroll_edge_thickness", {kSessionText}, {fake::ok({})});
  fake::waitFor(model.initializeEdgeScrollEdgeThickness());
  EXPECT_EQ(model.edgeScrollEdgeThickness(), 50);

  int heard = 0;
  Subscription listening = model.listen([&heard] { ++heard; });
  model.updateEdgeScrollEdgeThickness(80);
  EXPECT_EQ(model.edgeScrollEdgeThickness(), 80);
  EXPECT_EQ(heard, 1);

  rect = QRectF(0, 0, 1920, 1080);
  scriptViewStyle("original");
  update();
  model.moveDesktopMouse(0, 0);
  model.resetOffset();
  EXPECT_EQ(model.x(), (1278 - 1920) / 2.0);
  EXPECT_EQ(model.y(), (690 - 1080) / 2.0);
  heard = 0;
  model.clear();
  EXPECT_EQ(model.x(), 0);
  EXPECT_EQ(model.y(), 0);
  EXPECT_EQ(model.scale(), 1.0);
  EXPECT_EQ(model.currentViewStyle(), ViewStyle::defaultViewStyle());
  EXPECT_EQ(heard, 0);
}

TEST_F(CanvasModelTest, FirstImageReadsTheOptionsInOrder) {
  rect = QRectF(0, 0, 1920, 1080);
  scriptViewStyle("adaptive");
  scriptScrollStyle("scrolledge");
  fake::scriptRepliesFor("wire_session_get_edge_scroll_edge_thickness", {kSessionText}, {fake::ok({int64_t(40)})});
  fake::waitFor(model.initializeForFirstImage());
  std::vector<std::string> asked;
  for (const fake::Call& call : fake::journal()) {
    if (call.exportName.find("wire_session_get_") == 0) asked.push_back(call.exportName);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"wire_session_get_view_style", "wire_session_get_scroll_style",
                                             "wire_session_get_edge_scroll_edge_thickness"}));
  EXPECT_DOUBLE_EQ(model.scale(), 690.0 / 1080);
  EXPECT_EQ(model.scrollStyle(), ScrollStyle::scrolledge);
  EXPECT_EQ(model.edgeScrollEdgeThickness(), 40);
}

TEST(ViewStyle, EqualToAHundredthOfAPixel) {
  const ViewStyle a{"adaptive", 1278, 690, 1920, 1080};
  EXPECT_EQ(a, (ViewStyle{"adaptive", 1278.004, 689.996, 1920, 1080}));
  EXPECT_EQ(qHash(a), qHash(ViewStyle{"adaptive", 1278.004, 689.996, 1920, 1080}));
  EXPECT_NE(a, (ViewStyle{"adaptive", 1278.006, 690, 1920, 1080}));
  EXPECT_NE(a, (ViewStyle{"original", 1278, 690, 1920, 1080}));
  EXPECT_NE(a, (ViewStyle{"adaptive", 1278, 690, 1920, 1081}));
  EXPECT_DOUBLE_EQ(ViewStyle::defaultViewStyle().scale(), 1.0);
}

}  // namespace
}  // namespace vantor::ui
