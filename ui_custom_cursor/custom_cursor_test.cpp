// test-label: ui
#include "tests/fixtures/qt_application.h"
#include "ui_custom_cursor/custom_cursor.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

QApplication& app() { return testkit::qt_application(); }

// A shape whose left half is red and right half is blue, R,G,B,A.
CoreCursorShape two_colour_shape(int width, int height) {
  CoreCursorShape shape{QByteArray(width * height * 4, 0), width, height, 3, 4};
  for (int i = 0; i < width * height; ++i) {
    const bool left = i % width < width / 2;
    char* p = shape.rgba.data() + i * 4;
    p[0] = left ? char(255) : 0, p[1] = 0, p[2] = left ? 0 : char(255), p[3] = char(255);
  }
  return shape;
}

class CustomCursorTest : public ::testing::Test {
 protected:
  void SetUp() override { app(); }
};

TEST_F(CustomCursorTest, RecordHasExactlyTheSixKeys) {
  const CursorRecord data{"k", QByteArray("png"), 3.0, 4.0, 32, 32};
  const QVariantMap json = data.toJson();
  EXPECT_EQ(json.keys(), (QStringList{"buffer", "height", "hotX", "hotY", "name", "width"}));
  EXPECT_EQ(json["hotX"].toDouble(), 3.0);
  EXPECT_EQ(json["hotY"].toDouble(), 4.0);
  EXPECT_EQ(json["width"].toInt(), 32);
  EXPECT_EQ(json["name"].toString(), "k");
}

TEST_F(CustomCursorTest, ShapesWhoseBytesAreNotFourPerPixelAreRefused) {
  const CoreCursorShape good = two_colour_shape(4, 2);
  struct Case {
    const char* what;
    qsizetype bytes;
    int width, height;
  } cases[] = {
      {"one byte short", 31, 4, 2},
      {"one byte long", 33, 4, 2},
      {"three bytes a pixel", 24, 4, 2},
      {"no width", 32, 0, 2},
      {"negative height", 32, 4, -2},
  };
  for (const auto& c : cases) {
    CoreCursorShape shape = good;
    shape.rgba.resize(c.bytes);
    shape.width = c.width, shape.height = c.height;
    EXPECT_FALSE(cursorDataFromShape("k", shape, 1.0)) << c.what;
  }
  EXPECT_TRUE(cursorDataFromShape("k", good, 1.0));
}

TEST_F(CustomCursorTest, ScaledShapeBecomesACursorWithItsColoursAndHotSpot) {
  const auto data = cursorDataFromShape("peer-1", two_colour_shape(16, 8), 2.0);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->width, 32);
  EXPECT_EQ(data->height, 16);
  EXPECT_EQ(data->hotX, 6.0);
  EXPECT_EQ(data->hotY, 8.0);

  CustomCursorPlugin plugin;
  CursorManager manager(plugin);
  EXPECT_EQ(manager.registerCursor(*data), QString("peer-1"));
  const auto cursor = plugin.cursor("peer-1");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->hotSpot(), QPoint(6, 8));
  const QImage image = cursor->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(image.pixel(2, 8), qRgba(255, 0, 0, 255)) << "red reads red";
  EXPECT_EQ(image.pixel(29, 8), qRgba(0, 0, 255, 255));

  QWidget view;
  plugin.setTarget(&view);
  manager.setSystemCursor("peer-1");
  EXPECT_EQ(view.cursor().hotSpot(), QPoint(6, 8));

  manager.deleteCursor("peer-1");
  EXPECT_FALSE(plugin.cursor("peer-1"));
}

TEST_F(CustomCursorTest, ARecordThatIsNoImageIsAnError) {
  CustomCursorPlugin plugin;
  CursorManager manager(plugin);
  EXPECT_EQ(manager.registerCursor(CursorRecord{"k", QByteArray(64, 'x'), 0, 0, 4, 4}), std::nullopt);
  EXPECT_FALSE(plugin.cursor("k"));
}

}  // namespace
}  // namespace vantor::ui
