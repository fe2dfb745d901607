// test-label: ui
// The keyboard layout type chooser on the stand-in core: for which peers it is offered, when the
// prompt opens it, picking a type (stored, marked, or refused by the core), the toolbar's entry;
// screenshots in both themes.
#include "ui/common/widgets/kb_layout_type_chooser.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(KBLayoutType, OfferedOnlyForMacPeersOnThisHost) {
  struct Case {
    QString peer;
    QString local;
  };
  for (const Case& c : std::vector<Case>{
           {"Mac OS", "Linux"}, {"Windows", ""}, {"Linux", ""}, {"Android", ""}, {"", ""}, {"mac os", ""}}) {
    EXPECT_EQ(getLocalPlatformForKBLayoutType(c.peer), c.local) << c.peer.toStdString();
  }
  EXPECT_EQ(kbLayoutImagePath("ISO"), ":/assets/kb_layout_iso.svg");
  EXPECT_EQ(kbLayoutImagePath("Not ISO"), ":/assets/kb_layout_not_iso.svg");
  EXPECT_EQ(kbLayoutImagePath("ANSI"), ":/assets/.svg");
}

class KBLayoutChooserTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    overlay = std::make_unique<QWidget>();
    overlay->resize(800, 600);
    OverlayDialogManager::of(context).setOverlayState(overlay.get());
  }
  void TearDown() override {
    OverlayDialogManager::of(context).dismissAll();
    overlay.reset();
    SessionOnFakeCore::TearDown();
  }
  void stored(const std::string& type) { fake::scriptSync("wire_get_local_kb_layout_type", fake::syncText(type)); }
  template <class T>
  T* child(const QString& name) {
    fake::settle();
    return overlay->findChild<T*>(name);
  }
  QWidget* choice(const QString& type) { return child<QWidget>("kbChooser_" + type); }
  QRadioButton* radio(const QString& type) { return choice(type)->findChild<QRadioButton*>("kbRadio"); }
  QPushButton* picture(const QString& type) { return choice(type)->findChild<QPushButton*>("kbPicture"); }
  QWidget* card() {
    QWidget* part = child<QWidget>("kbLayoutTypeChooser");
    while (part && part->objectName() != "card") part = part->parentWidget();
    return part;
  }
  QString title() {
    for (QLabel* label : card()->findChildren<QLabel*>())
      if (label->property("role") == "title") return label->text();
    return {};
  }
  // The border of a choice's picture, as drawn.
  QColor border(const QString& type) {
    QWidget* image = choice(type)->findChild<QWidget*>("kbImage");
    return image->grab().toImage().pixelColor(2, image->height() / 2);
  }

  std::unique_ptr<QWidget> overlay;
};

TEST_F(KBLayoutChooserTest, ThePromptOpensOnlyWhereItAppliesAndNothingIsChosen) {
  struct Case {
    const char* name;
    QString peer;
    std::string stored;
    bool shown;
  };
  const std::vector<Case> cases{
      {"windows peer", "Windows", "", false},     {"linux peer", "Linux", "", false},
      {"mac peer, ISO stored", "Mac OS", "ISO", false}, {"mac peer, Not ISO stored", "Mac OS", "Not ISO", false},
      {"mac peer, nothing chosen", "Mac OS", "", true}, {"mac peer, unknown value", "Mac OS", "ANSI", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stored(c.stored);
    showKBLayoutTypeChooserIfNeeded(context, c.peer, OverlayDialogManager::of(context));
    EXPECT_EQ(child<QWidget>("kbLayoutTypeChooser") != nullptr, c.shown);
    EXPECT_EQ(localKBLayoutType(context), QString::fromStdString(c.stored));
    if (c.shown) { EXPECT_EQ(title(), "Select local keyboard type (Linux)"); }
    OverlayDialogManager::of(context).dismissAll();
    fake::settle();
  }
}

TEST_F(KBLayoutChooserTest, PickingStoresTheTypeAndMovesTheMarks) {
  stored("");
  showKBLayoutTypeChooserIfNeeded(context, "Mac OS", OverlayDialogManager::of(context));
  ASSERT_NE(card(), nullptr);
  EXPECT_EQ(child<QWidget>("kbLayoutTypeChooser")->size(), QSize(360, 200));
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(card()), QStringList());
  EXPECT_FALSE(radio("ISO")->isChecked());
  EXPECT_FALSE(radio("Not ISO")->isChecked());
  const QColor plain = border("Not ISO");

  // The core takes it: stored, read back, marked.
  fake::scriptReplies("wire_set_local_kb_layout_type", {fake::ok({})});
  stored("Not ISO");
  picture("Not ISO")->click();
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_set_local_kb_layout_type").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_set_local_kb_layout_type")[0].args, (std::vector<std::string>{"Not ISO"}));
  EXPECT_TRUE(radio("Not ISO")->isChecked());
  EXPECT_FALSE(radio("ISO")->isChecked());
  EXPECT_EQ(localKBLayoutType(context), "Not ISO");
  EXPECT_NE(border("Not ISO"), plain);
  EXPECT_EQ(border("ISO"), plain);

  // The core keeps its value: the radio press marks nothing and the chooser stays.
  radio("ISO")->click();
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_set_local_kb_layout_type").size(), 2u);
  EXPECT_FALSE(radio("ISO")->isChecked());
  EXPECT_TRUE(radio("Not ISO")->isChecked());
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u);

  // Enter does nothing, Escape and Close close.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(card(), &enter);
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(card(), &escape);
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 0u);
  showKBLayoutTypeChooser(context, "Linux", OverlayDialogManager::of(context));
  child<QPushButton>("Close")->click();
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 0u);
}

class KBLayoutScreenshotTest : public KBLayoutChooserTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KBLayoutScreenshotTest, TheChooserInTheWindowsTheme) {
  fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::list({{std::string(GetParam())}, {true}}));
  const bool dark = std::string(GetParam()) == "dark";
  const AppTheme& theme = MyTheme::of(context).theme();
  EXPECT_EQ(theme.dark, dark);
  overlay->setPalette(theme.palette);
  overlay->setStyleSheet(theme.styleSheet);
  stored("ISO");
  kbLayoutTypeOf(context)->set("ISO");
  showKBLayoutTypeChooser(context, "Linux", OverlayDialogManager::of(context));
  ASSERT_NE(card(), nullptr);
  overlay->show();
  QApplication::processEvents();
  const QImage shot = overlay->grab().toImage();
  EXPECT_TRUE(testkit::saveScreenshot(shot, QString("kb_layout_type_chooser_%1").arg(GetParam())));
  const QColor inside = shot.pixelColor(card()->mapTo(overlay.get(), QPoint(card()->width() / 2, 6)));
  EXPECT_EQ(inside.lightness() < 128, dark) << inside.name().toStdString();
  // The chosen picture's border is the highlight, drawn over the card.
  const QColor highlight = border("ISO");
  EXPECT_GT(highlight.green(), highlight.blue() + 40) << highlight.name().toStdString();
  overlay->hide();
}

INSTANTIATE_TEST_SUITE_P(Modes, KBLayoutScreenshotTest, ::testing::Values("light", "dark"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace vantor::ui
