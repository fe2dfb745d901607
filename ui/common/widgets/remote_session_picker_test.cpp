// test-label: ui
// The Windows session picker: its dates in Tehran time, the entries' labels, order, search and
// availability, the widths of the table, connecting, the failure and redirect notices, on the
// stand-in core; a right-to-left screenshot.
#include "ui/common/widgets/remote_session_picker.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/session_prompts.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/overlay_dialog.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

void keyClick(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

void mouse(QWidget* widget, QEvent::Type type, QPoint at) {
  const QPointF local(at);
  QMouseEvent event(type, local, widget->mapToGlobal(local), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

TEST(QvTehranTime, JalaliDatesInTehranTime) {
  struct Case {
    int64_t seconds;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{{1710966600, "1403/01/02  00:00"},
                                         {1710880199, "1402/12/29  23:59"},
                                         {1, "1348/10/11  03:30"},
                                         {2783851200, "1436/12/30  15:30"},
                                         {0, "-"},
                                         {-5, "-"}}) {
    EXPECT_EQ(qvTehranTime(c.seconds), QString(c.shown)) << c.seconds;
  }
  EXPECT_EQ(qvToJalali(2024, 3, 20), (JalaliDate{1403, 1, 1}));
  EXPECT_EQ(qvToJalali(2025, 3, 20), (JalaliDate{1403, 12, 30}));
  EXPECT_EQ(qvToJalali(1970, 1, 1), (JalaliDate{1348, 10, 11}));
  // The 33-year cycles keep the new year on 21 March here, where another reckoning moves it.
  EXPECT_EQ(qvToJalali(2058, 3, 20), (JalaliDate{1436, 12, 30}));
  EXPECT_EQ(qvToJalali(2058, 3, 21), (JalaliDate{1437, 1, 1}));
  EXPECT_EQ(qvToJalali(2100, 12, 31), (JalaliDate{1479, 10, 10}));
}

TEST(QvFa, PersianTextsUseAPersianFace) {
  testkit::qt_application();
  const QFont font = qvFa(12.5, QFont::Bold);
  EXPECT_EQ(font.family(), "Vazirmatn");
  EXPECT_EQ(font.pixelSize(), 13);
  EXPECT_EQ(font.weight(), QFont::Bold);
  // With the farsiweb fonts of the install script the text face is theirs.
  if (QFontDatabase::families().contains("Nazli") && !QFontDatabase::families().contains("Vazirmatn")) {
    EXPECT_EQ(QFontInfo(font).family(), "Nazli");
  }
}

QJsonObject entry(std::initializer_list<std::pair<const char*, QJsonValue>> fields) {
  QJsonObject object;
  for (const auto& [key, value] : fields) object.insert(key, value);
  return object;
}

TEST(QvWinSession, LabelsAndAvailabilityFollowTheFields) {
  struct Case {
    QJsonObject json;
    bool stationless;
    QString userLabel;
    QString state;
    bool selectable;
  };
  const std::vector<Case> cases{
      {entry({{"qv_user", "admin"}, {"name", "ignored"}, {"qv_station", "Console"}, {"qv_current", "true"}}), false,
       "admin (کنسول)", "فعال", true},
      {entry({{"name", "bob"}, {"qv_station", "RDP-Tcp#1"}, {"qv_has_id", "true"}}), false, "bob", "فعال", true},
      {entry({{"qv_station", "console"}}), false, "کنسول (صفحهٔ ورود)", "آماده نیست", false},
      {entry({{"qv_station", "RDP-Tcp#2"}, {"qv_has_id", "TRUE"}}), false, "-", "آماده نیست", false},
      {entry({{"name", "eve"}, {"qv_state", "1"}, {"qv_has_id", "true"}}), true, "eve", "قطع", false},
      {entry({{"name", "eve"}, {"qv_state", "4"}}), true, "eve", "نامشخص", false},
      {entry({{"name", "eve"}, {"qv_state", "x"}}), true, "eve", "فعال", true},
      {entry({{"name", QJsonValue::Null}, {"qv_state", QJsonValue::Null}}), true, "-", "فعال", true},
  };
  for (const Case& c : cases) {
    const QvWinSession session = QvWinSession::fromJson(c.json);
    EXPECT_EQ(session.userLabel(), c.userLabel) << c.userLabel.toStdString();
    EXPECT_EQ(session.stateLabelFor(c.stationless), c.state) << c.userLabel.toStdString();
    EXPECT_EQ(session.selectable(c.stationless), c.selectable) << c.userLabel.toStdString();
  }
  const QvWinSession noTime = QvWinSession::fromJson(entry({{"qv_logon_time", "soon"}}));
  EXPECT_EQ(noTime.logonTime, 0);
}

QString listJson(const std::vector<QJsonObject>& entries) {
  QJsonArray array;
  for (const QJsonObject& e : entries) array.append(e);
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

const std::vector<QJsonObject> kServer{
    entry({{"sid", "10"}, {"name", "carol"}, {"qv_station", "RDP-Tcp#3"}, {"qv_has_id", "true"},
           {"qv_client_ip", "192.168.1.5"}, {"qv_client_name", "LAPTOP-C"}, {"qv_logon_time", "1710966600"}}),
    entry({{"sid", "3"}, {"name", "dave"}, {"qv_station", "RDP-Tcp#4"}, {"qv_state", "1"}, {"qv_has_id", "true"}}),
    entry({{"sid", "2"}, {"name", "carol"}, {"qv_station", "RDP-Tcp#5"}, {"qv_has_id", "true"}}),
    entry({{"sid", "1"}, {"qv_user", "Admin"}, {"qv_station", "console"}, {"qv_current", "true"},
           {"qv_client_ip", "10.0.0.7"}}),
    entry({{"sid", "5"}, {"name", "frank"}, {"qv_station", "RDP-Tcp#6"}}),
};

TEST(QvSessionPickerState, SortsPreselectsAndSearches) {
  QvSessionPickerState state(QvSessionPickerState::parse(listJson(kServer)));
  std::vector<QString> order;
  for (const QvWinSession& e : state.entries()) order.push_back(e.sid);
  // Active first; equal labels by their numbers ("2" before "10"); the disconnected one last.
  EXPECT_EQ(order, (std::vector<QString>{"1", "2", "10", "5", "3"}));
  ASSERT_TRUE(state.selected());
  EXPECT_EQ(*state.selected(), "1");
  EXPECT_EQ(state.connectable(), std::optional<QString>("1"));

  state.setQuery("  ADMIN   10. ");
  ASSERT_EQ(state.visible().size(), 1u);
  EXPECT_EQ(state.entries()[state.visible()[0]].sid, "1");
  state.setQuery("admin nowhere");
  EXPECT_TRUE(state.visible().empty());
  EXPECT_FALSE(state.connectable());
  state.setQuery("");
  EXPECT_EQ(state.visible().size(), 5u);
  EXPECT_EQ(state.connectable(), std::optional<QString>("1"));

  // Nothing current and active: nothing chosen.
  QvSessionPickerState none(QvSessionPickerState::parse(listJson({kServer[1], kServer[4]})));
  EXPECT_FALSE(none.selected());
}

TEST(QvSessionPickerState, UnreadableListsHoldNoEntries) {
  for (const char* json : {"", "not json", "{\"sid\":\"1\"}", "[1, \"two\", null]", "[]"})
    EXPECT_TRUE(QvSessionPickerState::parse(json).empty()) << json;
  EXPECT_EQ(QvSessionPickerState::parse("[3, {\"sid\":\"4\"}]").size(), 1u);
}

TEST(QvSessionPicker, WidthsFollowTheWindow) {
  struct Case {
    int window;
    int picker;
  };
  for (const Case& c : std::vector<Case>{{700, 604}, {650, 554}, {200, 260}, {2000, 900}})
    EXPECT_EQ(qvPickerWidth(c.window), c.picker) << c.window;
}

class SessionPickerTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    overlay = std::make_unique<QWidget>();
    overlay->resize(700, 700);
    OverlayDialogManager::of(context).setOverlayState(overlay.get());
  }
  void TearDown() override {
    OverlayDialogManager::of(context).dismissAll();
    overlay.reset();
    SessionOnFakeCore::TearDown();
  }
  void open(const QString& json) { showWindowsSessionsDialog(context, OverlayDialogManager::of(context), session, "peer-1", json); }
  template <class T>
  T* child(const QString& name) {
    fake::settle();
    return overlay->findChild<T*>(name);
  }
  QTableView* table() { return child<QTableView>("qvSessionTable"); }
  int rowOf(const QString& sid) {
    QAbstractItemModel* model = table()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row, 1).data().toString() == sid) return row;
    return -1;
  }
  void click(const QString& sid, bool twice = false) {
    QTableView* view = table();
    const QRect cell = view->visualRect(view->model()->index(rowOf(sid), 0));
    mouse(view->viewport(), QEvent::MouseButtonPress, cell.center());
    mouse(view->viewport(), QEvent::MouseButtonRelease, cell.center());
    if (twice) {
      mouse(view->viewport(), QEvent::MouseButtonDblClick, cell.center());
      mouse(view->viewport(), QEvent::MouseButtonRelease, cell.center());
    }
  }
  size_t sent() {
    fake::settle();
    return fake::callsOf("wire_session_send_selected_session_id").size();
  }

  std::unique_ptr<QWidget> overlay;
};

TEST_F(SessionPickerTest, WideAndCompactTables) {
  struct Case {
    int window;
    int picker;
    std::vector<QString> headers;
  };
  const std::vector<Case> cases{
      {700, 604, {"کاربر", "نشست", "نام رایانهٔ کاربر", "IP", "زمان ورود", "وضعیت"}},
      {650, 554, {"کاربر", "نشست", "IP", "وضعیت"}},
  };
  for (const Case& c : cases) {
    overlay->resize(c.window, 700);
    open(listJson(kServer));
    QTableView* view = table();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->width(), c.picker);
    std::vector<QString> headers;
    for (int i = 0; i < view->model()->columnCount(); ++i)
      headers.push_back(view->model()->headerData(i, Qt::Horizontal).toString());
    EXPECT_EQ(headers, c.headers);
    // Five rows of 40 under the 36-high header.
    EXPECT_EQ(view->height(), 36 + 5 * 40);
    EXPECT_EQ(child<QLabel>("qvSessionFooter")->text(), "5 از 5 نشست");
  }
}

TEST_F(SessionPickerTest, UnavailableRowsCannotBeChosenAndTheSearchGatesConnect) {
  open(listJson(kServer));
  QTableView* view = table();
  ASSERT_NE(view, nullptr);
  auto* connect = child<QPushButton>("qvSessionConnect");
  EXPECT_TRUE(connect->isEnabled());
  // Not ready and disconnected rows: their tooltip, and a tap changes nothing.
  EXPECT_EQ(view->model()->index(rowOf("5"), 0).data(Qt::ToolTipRole).toString(), "شناسهٔ این نشست هنوز آماده نیست");
  EXPECT_EQ(view->model()->index(rowOf("3"), 0).data(Qt::ToolTipRole).toString(), "نشست قطع است؛ تصویر ندارد");
  EXPECT_FALSE(view->model()->index(rowOf("1"), 0).data(Qt::ToolTipRole).isValid());
  click("5");
  EXPECT_EQ(view->model()->index(rowOf("1"), 0).data(Qt::FontRole).value<QFont>().weight(), QFont::DemiBold);
  EXPECT_NE(view->model()->index(rowOf("5"), 0).data(Qt::FontRole).value<QFont>().weight(), QFont::DemiBold);

  // Hiding the selected row disables Connect; clearing the search enables it again.
  auto* search = child<QLineEdit>("qvSessionSearch");
  search->setText("carol");
  EXPECT_EQ(view->model()->rowCount(), 2);
  EXPECT_FALSE(connect->isEnabled());
  EXPECT_EQ(child<QLabel>("qvSessionFooter")->text(), "2 از 5 نشست");
  search->setText("nobody");
  EXPECT_FALSE(child<QLabel>("qvSessionEmpty")->isHidden());
  search->clear();
  EXPECT_TRUE(child<QLabel>("qvSessionEmpty")->isHidden());
  EXPECT_TRUE(connect->isEnabled());
  EXPECT_EQ(sent(), 0u);

  // A tap chooses, Connect sends it and closes the picker.
  click("10");
  connect->click();
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_send_selected_session_id")[0].args, (std::vector<std::string>{id, "10"}));
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 0u);
}

TEST_F(SessionPickerTest, EnterAndDoubleTapConnect) {
  open(listJson(kServer));
  ASSERT_NE(table(), nullptr);
  keyClick(child<QLineEdit>("qvSessionSearch"), Qt::Key_Return);
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_send_selected_session_id")[0].args[1], "1");

  // Without a choice, Enter does nothing; a double tap chooses and connects.
  open(listJson({kServer[1], kServer[2]}));
  keyClick(child<QLineEdit>("qvSessionSearch"), Qt::Key_Return);
  EXPECT_EQ(sent(), 1u);
  click("3", true);
  EXPECT_EQ(sent(), 1u);
  click("2", true);
  ASSERT_EQ(sent(), 2u);
  EXPECT_EQ(fake::callsOf("wire_session_send_selected_session_id")[1].args[1], "2");
}

TEST_F(SessionPickerTest, ANewListReplacesThePickerAndAnEmptyOneOffersOnlyToClose) {
  open(listJson(kServer));
  open(listJson({kServer[0]}));
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u);
  EXPECT_EQ(table()->model()->rowCount(), 1);

  for (const char* json : {"[]", "garbage"}) {
    open(json);
    EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u);
    ASSERT_NE(child<QWidget>("qvSessionFailure"), nullptr) << json;
    EXPECT_EQ(table(), nullptr);
    bool shown = false;
    for (QLabel* label : child<QWidget>("qvSessionFailure")->findChildren<QLabel*>())
      shown = shown || label->text() == "فهرست نشستهای ویندوز خوانده نشد؛ دوباره وصل شوید.";
    EXPECT_TRUE(shown);
    // Neither Escape nor Enter closes it; its button does.
    QWidget* card = child<QWidget>("qvSessionFailure")->parentWidget()->parentWidget();
    keyClick(card, Qt::Key_Escape);
    keyClick(card, Qt::Key_Return);
    EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u);
    child<QPushButton>("qvCloseConnection")->click();
    fake::settle();
    EXPECT_EQ(OverlayDialogManager::of(context).count(), 0u);
  }
}

TEST_F(SessionPickerTest, TheSessionModelOpensThePickerAndARedirectNoticeReplacesIt) {
  std::shared_ptr<FFI> remote = startUiInputSession();
  remote->ffiModel().handleMultipleWindowsSession({{"windows_sessions", listJson(kServer)}}, session, "peer-1");
  ASSERT_NE(table(), nullptr);

  // The redirect notice (the session prompts') replaces the picker.
  qvShowSessionRedirectUnsupported(context, OverlayDialogManager::of(context), "987654", "peer-1");
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 1u);
}

TEST_F(SessionPickerTest, ScreenshotRightToLeft) {
  overlay->resize(800, 600);
  const AppTheme& theme = MyTheme::of(context).theme();
  overlay->setPalette(theme.palette);
  overlay->setStyleSheet(theme.styleSheet);
  open(listJson(kServer));
  QTableView* view = table();
  ASSERT_NE(view, nullptr);
  overlay->show();
  QApplication::processEvents();
  // The user column stands at the right, the state column at the left.
  QHeaderView* header = view->horizontalHeader();
  EXPECT_GT(header->sectionViewportPosition(0), header->sectionViewportPosition(header->count() - 1));
  EXPECT_EQ(view->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(overlay.get()), QStringList());
  overlay->activateWindow();
  EXPECT_TRUE(testkit::waitUntil([&] { return QApplication::focusWidget() == child<QLineEdit>("qvSessionSearch"); }));
  const QImage shot = overlay->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(testkit::saveScreenshot(shot, "remote_session_picker"));
  // The selected row's background is tinted, the others are not.
  const QRect selected = view->visualRect(view->model()->index(rowOf("1"), 0));
  const QRect plain = view->visualRect(view->model()->index(rowOf("2"), 0));
  const QPoint at = view->viewport()->mapTo(overlay.get(), QPoint(selected.right() - 2, selected.top() + 3));
  const QPoint other = view->viewport()->mapTo(overlay.get(), QPoint(plain.right() - 2, plain.top() + 3));
  EXPECT_NE(shot.pixelColor(at), shot.pixelColor(other));
  overlay->hide();
}

}  // namespace
}  // namespace vantor::ui
