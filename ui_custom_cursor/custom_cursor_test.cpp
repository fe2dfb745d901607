// test-label: ui
#include "tests/fixtures/qt_application.h"
#include "ui_custom_cursor/custom_cursor.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

QApplication& app() { return testkit::qt_application(); }

// A record of a PNG whose left half is red and right half is blue.
CursorRecord twoColourRecord(const QString& key, int width, int height, double hotX, double hotY) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, x < width / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  CursorRecord record{key, {}, hotX, hotY, width, height};
  QBuffer out(&record.buffer);
  out.open(QIODevice::WriteOnly);
  image.save(&out, "PNG");
  return record;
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

TEST_F(CustomCursorTest, RecordBecomesACursorWithItsColoursAndHotSpot) {
  const CursorRecord data = twoColourRecord("peer-1", 32, 16, 6.0, 8.0);

  CustomCursorPlugin plugin;
  CursorManager manager(plugin);
  EXPECT_EQ(manager.registerCursor(data), QString("peer-1"));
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
