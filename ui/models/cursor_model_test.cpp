// test-label: ui
// The session's cursor model: shapes, native keys at each scale, pixels released and fetched
// again, late work after clear, and the peer's pointer taking control.
#include "ui/models/cursor_model.h"

#include <QBuffer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/shared_state.h"
#include "ui/native/custom_cursor.h"
#include "ui_custom_cursor/custom_cursor.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

// The export that the fetches of a shape call. The tests script its replies and count its calls,
// which shows whether the model asked the core again or made do with what it had.
constexpr char kShapeExport[] = "wire_session_get_cursor_shape";
const QUuid kSession = QUuid::fromString(QStringLiteral("{6f1c2e9a-3b4d-4c5e-8f70-112233445566}"));

// width x height R,G,B,A pixels: left half opaque red, right half blue at alpha `rightAlpha`.
QByteArray twoColourShape(int width, int height, uchar rightAlpha = 255) {
  QByteArray rgba(width * height * 4, 0);
  for (int i = 0; i < width * height; ++i) {
    const bool left = i % width < width / 2;
    uchar* p = reinterpret_cast<uchar*>(rgba.data()) + i * 4;
    p[0] = left ? 255 : 0, p[1] = 0, p[2] = left ? 0 : 255, p[3] = left ? 255 : rightAlpha;
  }
  return rgba;
}

// The reply is a positional list: hot spot x and y, width, height, then the pixel bytes. Swapping
// two entries would still make a valid list, but describe another shape.
fake::Value shapeReply(int hotX, int hotY, int width, int height, const QByteArray& rgba) {
  return fake::ok(fake::list({{int64_t(hotX)}, {int64_t(hotY)}, {int64_t(width)}, {int64_t(height)},
                              fake::bytes(std::vector<uint8_t>(rgba.begin(), rgba.end()))}));
}

class CursorModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    model.setPeerId("peer-1");
  }
  // Runs while the fixture's members still exist, so work a test left pending ends against a live
  // model and window.
  void TearDown() override { fake::settle(); }

  // A shape arriving from the session: the id becomes current first.
  void receive(const QString& id, int width = 32, int height = 32, int hotX = 4, int hotY = 6) {
    model.setId(id);
    model.updateCursorData(id, hotX, hotY, width, height, twoColourShape(width, height));
  }
  void switchTo(const QString& id) {
    model.setId(id);
    model.updateCursorId();
  }
  // Counts registrations by their log lines, so a test can tell a reused native cursor from one
  // registered again under the same key.
  int registrations() const { return int(log.startingWith("Register custom cursor with key ").size()); }

  // The order of the members matters: the model holds the window and the manager, and the manager
  // holds the plugin. Members are destroyed in reverse, so the model goes while these still live.
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  CustomCursorPlugin plugin;
  CursorManager manager{plugin};
  bool linuxPeer = true;
  // The lambda reads `linuxPeer` at each call, so a test can change the kind of peer without
  // building a new model. The other session functions stay empty, which the model takes as doing
  // nothing.
  CursorModel model{window, &manager,
                    CursorSessionAccess{.sessionId = [] { return kSession; },
                                        .isPeerLinuxOrWindows = [this] { return linuxPeer; }}};
  testkit::QtLogLines log;
};

// Traces the limits on a requested scale. For 32x32, 0.25 would give 8 pixels, so the scale
// becomes 12 / 32 = 0.375 and the hot spot (1.5, 2.25), without a log line. A scale of 100 becomes
// 512 / 32 = 16 and is logged. At 600x200 even scale 1 is too large: 512 / 600 gives a height of
// 170.67, rounded to 171. The hot spot follows the rounded size, so its y is 6 * 171 / 200 = 5.13,
// not 5.12.
TEST_F(CursorModelTest, KeysAndScaledSizesFollowTheScale) {
  struct Case {
    const char* what;
    int width, height;
    double scale;
    int scaledWidth, scaledHeight;
    double hotX, hotY;
    size_t rejections;  // log lines
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"unscaled", 32, 32, 1.0, 32, 32, 4, 6, 0},
      {"doubled", 32, 32, 2.0, 64, 64, 8, 12, 0},
      {"raised to 12 pixels", 32, 32, 0.25, 12, 12, 1.5, 2.25, 0},
      {"limited to 512", 32, 32, 100, 512, 512, 64, 96, 1},
      {"NaN keeps the scale", 32, 32, nan, 32, 32, 4, 6, 1},
      {"wide shape limited", 600, 200, 1.0, 512, 171, 4 * 512 / 600.0, 6 * 171 / 200.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh shape "5" and an empty log; otherwise lines from an earlier
    // case would count towards `rejections`.
    model.clear();
    log.lines.clear();
    receive("5", c.width, c.height);
    std::shared_ptr<CursorData> data = model.cursorData("5");
    ASSERT_TRUE(data);
    const QString key = model.nativeKey(*data, c.scale);
    EXPECT_EQ(data->scaledWidth, c.scaledWidth);
    EXPECT_EQ(data->scaledHeight, c.scaledHeight);
    EXPECT_DOUBLE_EQ(data->hotX, c.hotX);
    EXPECT_DOUBLE_EQ(data->hotY, c.hotY);
    const double s = data->scale;
    // The key holds the instance, peer and shape, then the unrounded size times 1e7, then the size
    // in whole pixels. At scale 2 a 32x32 shape ends in 640000000_640000000_64_64. The wide shape
    // reaches 512 * 1e7 = 5120000000, which does not fit in 32 bits, hence `llround`.
    EXPECT_EQ(key, QStringLiteral("%1_peer-1_5_%2_%3_%4_%5")
                       .arg(model.instanceNumber())
                       .arg(std::llround(c.width * s * 1e7))
                       .arg(std::llround(c.height * s * 1e7))
                       .arg(c.scaledWidth)
                       .arg(c.scaledHeight));
    const QImage png = QImage::fromData(*data->pngData, "PNG");
    EXPECT_EQ(png.size(), QSize(c.scaledWidth, c.scaledHeight));
    // The same request again is logged no more.
    model.nativeKey(*data, c.scale);
    EXPECT_EQ(log.startingWith("Cursor 5: rejected scale").size(), c.rejections);
  }
}

TEST_F(CursorModelTest, RejectionsAreLoggedOncePerRun) {
  receive("5");
  CursorData& data = *model.cursorData("5");
  // 100 and 200 form one run of rejected scales and log one line. The accepted 2.0 ends the run,
  // so 300 is logged again.
  for (double scale : {100.0, 200.0, 2.0, 300.0}) model.nativeKey(data, scale);
  const std::vector<QString> lines = log.startingWith("Cursor 5: rejected scale");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Cursor 5: rejected scale 100 for 32x32; using 16 (maximum raster side 512).");
  EXPECT_TRUE(lines[1].startsWith("Cursor 5: rejected scale 300"));
}

TEST_F(CursorModelTest, ShrinkingWeightsColoursByAlpha) {
  // Opaque red beside fully transparent green: no green bleeds in, alpha halves.
  QImage source(2, 2, QImage::Format_RGBA8888);
  for (int y = 0; y < 2; ++y) {
    source.setPixelColor(0, y, QColor(255, 0, 0, 255));
    source.setPixelColor(1, y, QColor(0, 255, 0, 0));
  }
  // Four pixels become one. Red is weighted by alpha 255 and green by 0, so the colour stays pure
  // red, while a plain average would give half red and half green. Alpha averages to 255 / 2 =
  // 127.5, rounded to 128.
  const QImage one = resizeWithAlpha(source, 1, 1);
  EXPECT_EQ(one.pixelColor(0, 0), QColor(255, 0, 0, 128));
  // With no alpha at all the weights add up to zero, so the colour cannot be found by dividing by
  // their sum; transparent black is expected.
  source.fill(Qt::transparent);
  EXPECT_EQ(resizeWithAlpha(source, 1, 1).pixelColor(0, 0), QColor(0, 0, 0, 0));

  // Through the model: at 0.25 the shrunk cursor keeps pure colours.
  model.setId("5");
  model.updateCursorData("5", 0, 0, 32, 32, twoColourShape(32, 32, 0));
  std::shared_ptr<CursorData> data = model.cursorData("5");
  model.nativeKey(*data, 0.25);
  const QImage shrunk = QImage::fromData(*data->pngData, "PNG").convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(shrunk.size(), QSize(12, 12));
  EXPECT_EQ(shrunk.pixelColor(0, 0), QColor(255, 0, 0, 255));
  const QColor edge = shrunk.pixelColor(5, 0);  // half red, half transparent
  EXPECT_EQ(edge.red(), 255);
  EXPECT_EQ(edge.blue(), 0);
  EXPECT_EQ(shrunk.pixelColor(11, 0).alpha(), 0);
}

TEST_F(CursorModelTest, RawShapeBecomesImageAndRegisteredCursor) {
  // The same R,G,B,A bytes must give the same colours for both kinds of peer, in the painted image
  // as well as in the native cursor.
  for (bool peerLinux : {true, false}) {
    SCOPED_TRACE(peerLinux);
    model.clear();
    linuxPeer = peerLinux;
    receive("5", 16, 8, 3, 4);
    ASSERT_TRUE(model.image());
    EXPECT_EQ(model.image()->pixel(2, 4), qRgba(255, 0, 0, 255)) << "red reads red";
    EXPECT_EQ(model.image()->pixel(13, 4), qRgba(0, 0, 255, 255));
    EXPECT_EQ(model.hotX(), 3);
    EXPECT_EQ(model.hotY(), 4);

    // At scale 2 the 16x8 shape becomes 32x16 and its hot spot (3, 4) becomes (6, 8). The sampled
    // pixels lie well inside each half, away from the blended middle.
    const UiCustomMemoryImageCursor cursor = buildCursorOfCache(model, model.currentData(), 2.0);
    ASSERT_TRUE(cursor.key);
    const std::optional<QCursor> native = plugin.cursor(*cursor.key);
    ASSERT_TRUE(native);
    EXPECT_EQ(native->hotSpot(), QPoint(6, 8));
    const QImage shown = native->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), QSize(32, 16));
    EXPECT_EQ(shown.pixel(2, 8), qRgba(255, 0, 0, 255));
    EXPECT_EQ(shown.pixel(29, 8), qRgba(0, 0, 255, 255));
  }
}

TEST_F(CursorModelTest, MalformedShapeMakesTheIdUnavailable) {
  // A good shape is current first, so the checks below also show that the previous image and data
  // do not linger under the new id.
  receive("5");
  model.setId("6");
  // A 4x4 shape needs 4 * 4 * 4 = 64 bytes; this one is a byte short.
  model.updateCursorData("6", 0, 0, 4, 4, QByteArray(63, 'x'));
  EXPECT_EQ(model.unavailableId(), "6");
  EXPECT_FALSE(model.image());
  EXPECT_FALSE(model.currentData());
  EXPECT_FALSE(model.cursorData("6"));
}

TEST_F(CursorModelTest, PredefinedCursorsArePngsWithTheirHotSpots) {
  for (const auto& [data, hot] : {std::pair{model.preDefaultCursor(), QPointF(16, 16)},
                                  std::pair{model.preForbiddenCursor(), QPointF(0, 0)}}) {
    ASSERT_TRUE(data);
    SCOPED_TRACE(data->id.toStdString());
    EXPECT_EQ(QSize(data->width, data->height), QSize(32, 32));
    EXPECT_EQ(QPointF(data->hotX, data->hotY), hot);
    EXPECT_EQ(data->peerId, "");
    const QImage png = QImage::fromData(*data->pngData, "PNG");
    EXPECT_TRUE(png.hasAlphaChannel());
    EXPECT_EQ(png.pixelColor(0, 31).alpha(), 0) << "a transparent corner";
    const UiCustomMemoryImageCursor cursor = buildCursorOfCache(model, data, 1.0);
    ASSERT_TRUE(cursor.key);
    EXPECT_TRUE(plugin.cursor(*cursor.key));
  }
  // The forbidden cursor is never remembered as the last shown one.
  EXPECT_EQ(model.shownKey(), QString::number(model.instanceNumber()) + "__-1_320000000_320000000_32_32");
  // Without data the answer is the cursor shown last, here still the default one although the
  // forbidden one was built after it.
  EXPECT_EQ(buildCursorOfCache(model, nullptr, 1.0).key, model.shownKey());
  // One set per window.
  CursorModel second{window, &manager, {}};
  EXPECT_EQ(second.preDefaultCursor(), model.preDefaultCursor());
  // Both models register into the same plugin, and the instance number at the front of each key
  // keeps their cursors apart.
  EXPECT_NE(second.instanceNumber(), model.instanceNumber());
}

TEST_F(CursorModelTest, ARegisteredKeyIsReusedWithoutPixels) {
  receive("5");
  const UiCustomMemoryImageCursor first = buildCursorOfCache(model, model.currentData(), 1.0);
  ASSERT_TRUE(first.key);
  EXPECT_EQ(registrations(), 1);
  EXPECT_EQ(buildCursorOfCache(model, model.currentData(), 1.0), first);
  EXPECT_EQ(registrations(), 1);

  // "5" then "7" then "5": registered "5" drops its pixels when left.
  receive("7");
  std::shared_ptr<CursorData> five = model.cursorData("5");
  EXPECT_FALSE(five->pngData);
  EXPECT_FALSE(five->sourceImage);
  EXPECT_EQ(model.recentIds(), std::list<QString>{});
  switchTo("5");
  EXPECT_EQ(model.currentData(), five);
  EXPECT_EQ(model.recentIds(), std::list<QString>{"7"}) << "unregistered 7 keeps its pixels";
  EXPECT_TRUE(model.cursorData("7")->pngData);
  // The key for scale 1 is still registered, so no pixels are needed and no fetch starts.
  EXPECT_EQ(buildCursorOfCache(model, five, 1.0), first);
  EXPECT_EQ(registrations(), 1);
  EXPECT_TRUE(fake::callsOf(kShapeExport).empty());

  // A new scale needs pixels: the last cursor stays until the core sent the shape again.
  fake::scriptReplies(kShapeExport, {shapeReply(4, 6, 32, 32, twoColourShape(32, 32))});
  // Scale 2 makes a key that is not registered, and the pixels are gone. The call starts a fetch
  // and answers the last cursor, so the pointer does not vanish meanwhile. The second call finds
  // the fetch running and starts no other.
  EXPECT_EQ(buildCursorOfCache(model, five, 2.0), first);
  EXPECT_EQ(buildCursorOfCache(model, five, 2.0), first) << "one fetch at a time";
  fake::settle();
  ASSERT_EQ(fake::callsOf(kShapeExport).size(), 1u);
  EXPECT_EQ(fake::callsOf(kShapeExport)[0].args[1], "5");
  // Looked up again because the fetched shape need not have been put into the object held before.
  five = model.cursorData("5");
  const UiCustomMemoryImageCursor doubled = buildCursorOfCache(model, five, 2.0);
  ASSERT_TRUE(doubled.key);
  EXPECT_NE(doubled, first);
  EXPECT_EQ(plugin.cursor(*doubled.key)->hotSpot(), QPoint(8, 12));
  EXPECT_EQ(registrations(), 2);
}

TEST_F(CursorModelTest, UnregisteredShapesKeepPixelsForTheLast64IdsLeft) {
  // No cursor is built here, so none of the shapes is registered and each one left must keep its
  // pixels. Of the 65 ids left, 1 to 64 fit the limit, while 65 is still current.
  for (int i = 0; i < 66; ++i) receive(QString::number(i), 8, 8);
  // 0 to 64 were left; 0 is beyond the 64 newest.
  EXPECT_EQ(model.recentIds().size(), 64u);
  EXPECT_EQ(model.recentIds().front(), "1");
  EXPECT_FALSE(model.cursorData("0")->pngData);
  EXPECT_FALSE(model.cursorData("0")->sourceImage);
  EXPECT_TRUE(model.cursorData("1")->pngData);
  EXPECT_TRUE(model.cursorData("65")->pngData);

  // Coming back to 0: its pixels are fetched again for the native cursor.
  fake::scriptReplies(kShapeExport, {shapeReply(0, 0, 8, 8, twoColourShape(8, 8))});
  switchTo("0");
  // No cursor has been shown yet in this test, so there is no last one to fall back on and the key
  // is empty until the fetch ends.
  EXPECT_FALSE(buildCursorOfCache(model, model.currentData(), 1.0).key);
  fake::settle();
  EXPECT_TRUE(buildCursorOfCache(model, model.currentData(), 1.0).key);
  EXPECT_EQ(fake::callsOf(kShapeExport).size(), 1u);
}

// Each native cursor holds its scaled image (up to 512 x 512): a peer that keeps sending new
// shapes would have one kept for every shape it showed. Only the 64 shown last stay; one
// shown again after it went is fetched and registered anew.
TEST_F(CursorModelTest, NativeCursorsAreKeptForTheLast64ShapesShown) {
  std::vector<QString> keys;
  for (int i = 0; i < 200; ++i) {
    receive(QString::number(i), 8, 8);
    const std::optional<QString> key = buildCursorOfCache(model, model.currentData(), 1.0).key;
    ASSERT_TRUE(key);
    keys.push_back(*key);
  }
  EXPECT_EQ(model.registeredKeys().size(), 64u);
  // Of the 200 shapes, 136 to 199 are the 64 shown last, so 135 is the newest one deleted.
  EXPECT_FALSE(plugin.cursor(keys[0]));
  EXPECT_FALSE(plugin.cursor(keys[135]));
  EXPECT_TRUE(plugin.cursor(keys[136]));
  EXPECT_TRUE(plugin.cursor(keys[199]));

  fake::scriptReplies(kShapeExport, {shapeReply(4, 6, 8, 8, twoColourShape(8, 8))});
  switchTo("0");
  EXPECT_EQ(buildCursorOfCache(model, model.currentData(), 1.0).key, keys[199]) << "the last one until it came";
  fake::settle();
  // The key is built from the instance, peer, id and size, so the shape registered anew gets the
  // same key as before.
  EXPECT_EQ(buildCursorOfCache(model, model.currentData(), 1.0).key, keys[0]);
  EXPECT_TRUE(plugin.cursor(keys[0]));
  EXPECT_TRUE(plugin.cursor(keys[199])) << "the one shown before stays";
  EXPECT_EQ(model.registeredKeys().size(), 64u);
}

TEST_F(CursorModelTest, AShapeTheCoreNoLongerKeepsIsFetchedOnce) {
  receive("5");
  // The call succeeds but carries no shape, which is not the same as a failed call: the id becomes
  // unavailable with a log line of its own.
  fake::scriptReplies(kShapeExport, {fake::ok({})});
  switchTo("9");
  fake::settle();
  EXPECT_EQ(model.unavailableId(), "9");
  EXPECT_FALSE(model.image()) << "the default cursor is painted";
  EXPECT_FALSE(model.currentData());
  EXPECT_EQ(log.startingWith("Cursor 9 is not kept by the core").size(), 1u);
  // While "9" stays the current unavailable id, neither call may ask the core again; otherwise
  // each repaint could send another request for a shape that is not there.
  model.updateCursorId();
  model.restorePixels("9");
  fake::settle();
  EXPECT_EQ(fake::callsOf(kShapeExport).size(), 1u);

  // Another id in between: "9" may be asked for again.
  switchTo("5");
  switchTo("9");
  fake::settle();
  EXPECT_EQ(fake::callsOf(kShapeExport).size(), 2u);
}

TEST_F(CursorModelTest, FailedFetchIsLoggedAndMarksUnavailable) {
  fake::scriptReplies(kShapeExport, {fake::error("ERR", "no session")});
  switchTo("9");
  fake::settle();
  EXPECT_EQ(model.unavailableId(), "9");
  ASSERT_EQ(log.startingWith("Failed to fetch cursor 9: ").size(), 1u);
}

TEST_F(CursorModelTest, AShapeFetchedBeforeClearIsDropped) {
  fake::scriptReplies(kShapeExport, {shapeReply(0, 0, 8, 8, twoColourShape(8, 8))});
  switchTo("9");
  // The fetch is started but its reply not yet handled. `clear` raises the generation, so the
  // reply is dropped: the shape is not stored, and the id is not marked unavailable either.
  model.clear();
  fake::settle();
  ASSERT_EQ(fake::callsOf(kShapeExport).size(), 1u);
  EXPECT_FALSE(model.cursorData("9"));
  EXPECT_FALSE(model.unavailableId());
  EXPECT_FALSE(model.image());
  // The fetch has ended: the id may be fetched again.
  model.restorePixels("9");
  fake::settle();
  EXPECT_EQ(fake::callsOf(kShapeExport).size(), 2u);
  EXPECT_TRUE(model.cursorData("9"));
}

TEST_F(CursorModelTest, AFetchEndingAfterItsModelWentTouchesNothing) {
  fake::scriptReplies(kShapeExport, {shapeReply(0, 0, 8, 8, twoColourShape(8, 8))});
  auto gone = std::make_unique<CursorModel>(window, &manager, CursorSessionAccess{.sessionId = [] { return kSession; }});
  gone->setId("9");
  gone->updateCursorId();
  // The model goes while its fetch is pending. The coroutine reaches it through `self_`, which is
  // cleared on destruction, so the late reply must find no model instead of using a dangling
  // pointer.
  gone.reset();
  fake::settle();
  EXPECT_EQ(fake::callsOf(kShapeExport).size(), 1u);
}

TEST_F(CursorModelTest, ClearDeletesTheRegisteredKeys) {
  receive("5");
  // The key is copied because `clear` empties `shownKey`, and the plugin is asked for it
  // afterwards.
  const std::optional<QString> key = buildCursorOfCache(model, model.currentData(), 1.0).key;
  ASSERT_TRUE(key && plugin.cursor(*key));
  const int generation = model.generation();
  model.clear();
  EXPECT_FALSE(plugin.cursor(*key));
  EXPECT_EQ(log.startingWith("deleting cursor with key " + *key).size(), 1u);
  EXPECT_TRUE(model.registeredKeys().empty());
  EXPECT_FALSE(model.shownKey());
  EXPECT_FALSE(model.currentData());
  EXPECT_EQ(model.generation(), generation + 1);
  EXPECT_EQ(model.offset().x(), -10000);
}

TEST_F(CursorModelTest, ImagesAreKeptForOneIdUnlessTheRemoteCursorIsPainted) {
  for (const QString id : {"1", "2", "3"}) receive(id);
  EXPECT_EQ(model.images().size(), 1u);
  EXPECT_EQ(model.images().back().id, "3");

  // The state is looked up by peer id in the window's registry, so it must carry the same id that
  // `SetUp` gave the model.
  ShowRemoteCursorState::init(window.registry(), "peer-1")->set(true);
  for (const QString id : {"4", "5", "6"}) receive(id);
  EXPECT_EQ(model.images().size(), 4u) << "3 stays beside the new ones";
  // `images_` runs from least to most recently used, so coming back to "4" moves its entry to the
  // end; eviction would otherwise take the current image first.
  switchTo("4");
  EXPECT_EQ(model.images().back().id, "4") << "the current one is the newest";
  ShowRemoteCursorState::remove(window.registry(), "peer-1");
}

TEST_F(CursorModelTest, PeerMovesTakeControlOnlyAfterTwoSeconds) {
  auto moved = RemoteCursorMovedState::init(window.registry(), "peer-1");
  struct Step {
    int64_t atMs;  // since the first report
    bool localHasControl;
  };
  // The first report starts the two seconds. At 1999 ms the local side still has control; the
  // report at 3000 ms hands it to the peer.
  const Step steps[] = {{0, true}, {1999, true}, {3000, false}};
  int64_t now = 0;
  for (const Step& step : steps) {
    clock.advance(Millis(step.atMs - now));
    now = step.atMs;
    EXPECT_TRUE(model.updateCursorPosition({{"x", "10.5"}, {"y", "-3"}}, "peer-1"));
    EXPECT_EQ(model.localHasControl(), step.localHasControl) << step.atMs;
  }
  EXPECT_EQ(model.offset(), QPointF(10.5, -3));
  EXPECT_TRUE(moved->value());
  EXPECT_TRUE(model.isPeerControlProtected());
  // Protection lasts one second from the peer's last move at 3000 ms: it still holds after 999 ms
  // and has ended at 1000 ms.
  clock.advance(Millis(999));
  EXPECT_TRUE(model.isPeerControlProtected());
  clock.advance(Millis(1));
  EXPECT_FALSE(model.isPeerControlProtected());

  // A bad "y" keeps it; a bad "x" keeps both.
  EXPECT_FALSE(model.updateCursorPosition({{"x", "7"}, {"y", "up"}}, "peer-1"));
  EXPECT_EQ(model.offset(), QPointF(7, -3));
  EXPECT_FALSE(model.updateCursorPosition({{"x", "left"}, {"y", "1"}}, "peer-1"));
  EXPECT_EQ(model.offset(), QPointF(7, -3));

  // clear forgets the first report.
  model.setLocalHasControl(true);
  model.clear();
  // By now the clock stands 4000 ms after the first report, so a model that still remembered it
  // would hand over control here. The peer "gone-peer" has no moved state in the registry, and the
  // update must succeed without it.
  EXPECT_TRUE(model.updateCursorPosition({{"x", "1"}, {"y", "1"}}, "gone-peer"));
  EXPECT_TRUE(model.localHasControl());
}

TEST(CursorModelOrigin, DisplayOriginMovesThePeerPointerAndResetsTheCanvas) {
  WindowContext window{0, AppType::kRemote, {}};
  std::vector<QPointF> peerMoves;
  int resets = 0;
  CursorModel model{window, nullptr,
                    CursorSessionAccess{.movePeerPointer = [&](double x, double y) { peerMoves.emplace_back(x, y); },
                                        .resetCanvasOffset = [&] { ++resets; }}};
  int changes = 0;
  Subscription heard = model.listen([&] { ++changes; });
  model.updateDisplayOrigin(1920, 0);
  EXPECT_EQ(model.displayOrigin(), QPointF(1920, 0));
  // The cursor is put one pixel inside the display, at (1921, 1), while the peer's pointer is sent
  // to the origin itself.
  EXPECT_EQ(model.offset(), QPointF(1921, 1));
  EXPECT_EQ(peerMoves, std::vector<QPointF>{QPointF(1920, 0)});
  // With `updateCursorPos` false the cursor and the peer's pointer stay where they are, but the
  // canvas offset is still reset, which makes the second reset.
  model.updateDisplayOrigin(0, 0, false);
  EXPECT_EQ(model.offset(), QPointF(1921, 1));
  EXPECT_EQ(peerMoves.size(), 1u);
  EXPECT_EQ(resets, 2);
  model.moveLocal();
  EXPECT_EQ(model.offset(), QPointF(0, 0)) << "without a canvas the image's top-left is the display's origin";
  // Two origin updates and one `moveLocal` make three notifications; the update that left the
  // cursor alone counts too.
  EXPECT_EQ(changes, 3);
  EXPECT_FALSE(model.showsRemoteCursor());
}

}  // namespace
}  // namespace vantor::ui
