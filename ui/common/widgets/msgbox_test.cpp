// test-label: ui
// Message boxes on the stand-in core and the manual clock: what each type word gives (buttons,
// Enter, Escape, icon and colour), how the core's texts are translated, links, the count-down,
// tags and the one-box rule, the loading and titled dialogs, the remote-input block, and the
// box's picture in both themes.
#include "ui/common/widgets/msgbox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/accessible_names.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/remote_block.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// What the system's URL handler was asked to open, for both schemes.
struct UrlCatcher {
  testkit::OpenedUrls https{"https"};
  testkit::OpenedUrls http{"http"};
  QStringList opened() const {
    QStringList all;
    for (const QUrl& url : https.opened) all << url.toString();
    for (const QUrl& url : http.opened) all << url.toString();
    return all;
  }
  void clear() {
    https.opened.clear();
    http.opened.clear();
  }
};

void key(QWidget* target, Qt::Key code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

class MsgBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    testkit::showDialogOverlay(window, overlay);
  }
  void TearDown() override { fake::settle(); }
  void translates(const std::string& key, const std::string& text) {
    fake::scriptSyncFor("wire_translate", {key, QLocale::system().name().toStdString()}, fake::syncText(text));
  }
  OverlayDialogManager& dialogs() { return OverlayDialogManager::of(window); }
  void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  QStringList shownButtons() {
    flush();
    QStringList names;
    for (QPushButton* button : overlay.findChildren<QPushButton*>())
      if (button->isVisible()) names << button->objectName();
    return names;
  }
  QPushButton* button(const QString& name) {
    flush();
    return overlay.findChild<QPushButton*>(name);
  }
  CustomAlertDialog* shownBox() {
    flush();
    return overlay.findChild<CustomAlertDialog*>();
  }
  // The loading dialog's frame: the card holding the spinner.
  QWidget* loadingBox() {
    flush();
    QWidget* spinner = overlay.findChild<QWidget*>("loadingSpinner");
    return spinner ? spinner->parentWidget()->parentWidget() : nullptr;
  }
  MsgBoxRequest request(const QString& type, const QString& title = "Title", const QString& text = "text") {
    MsgBoxRequest r;
    r.sessionId = "6f1c2a3b-0d4e-4f5a-8b6c-7d8e9fa0b1c2";
    r.type = type;
    r.title = title;
    r.text = text;
    r.closeConnection = [this] { ++closed; };
    return r;
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{3, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
  int closed = 0;
};

// Each word of the type, and the combinations the Edge cases name: the buttons left to right,
// what Enter and Escape do (the box stays "open", or it closes, closing the connection too on
// "closes connection"), and the icon with its colour.
TEST_F(MsgBoxTest, TypeWordsChooseButtonsKeysAndIcon) {
  struct Case {
    QString type;
    QStringList buttons;
    const char* enter;   // "open", "closed", "closes connection"
    const char* escape;  // "open", "closed"
    QString icon;
    QRgb color;
  };
  const QRgb blue = 0xFF2C8CFF, red = 0xFFE04F5F, green = 0xFF32BEA6, purple = 0xFFAD448E;
  const std::vector<Case> cases = {
      {"connecting", {"Cancel"}, "open", "closed", "", blue},
      {"custom-nook-nocancel-hasclose-error", {"Close"}, "open", "open", ":/assets/cancel.svg", red},
      {"success", {"Cancel"}, "open", "closed", ":/assets/check_circle.svg", green},
      {"restarting", {"OK"}, "closes connection", "open", "", blue},
      {"restarting-show", {"Cancel", "OK"}, "closes connection", "closed", "", blue},
      {"error", {"OK"}, "closes connection", "open", ":/assets/cancel.svg", red},
      {"custom-error", {"OK"}, "closed", "open", ":/assets/cancel.svg", red},
      {"info", {"Cancel", "OK"}, "closes connection", "closed", ":/assets/info.svg", blue},
      {"info-nook", {"Cancel"}, "open", "closed", ":/assets/info.svg", blue},
      {"custom-info-nocancel", {"OK"}, "closed", "open", ":/assets/info.svg", blue},
      {"success-info", {"Cancel", "OK"}, "closes connection", "closed", ":/assets/info.svg", green},
      {"re-input-password", {"Cancel", "OK"}, "closes connection", "closed", ":/assets/cancel.svg", red},
      {"input-password", {"Cancel", "OK"}, "closes connection", "closed", "", purple},
      {"custom-os-password", {"Cancel", "OK"}, "closed", "closed", "", purple},
      {"wait-uac", {"Cancel", "OK"}, "closes connection", "closed", ":/assets/hourglass.svg", blue},
      {"wait-remote-accept-nook", {"Cancel"}, "open", "closed", ":/assets/hourglass.svg", blue},
      {"on-uac", {"Cancel", "OK"}, "closes connection", "closed", ":/assets/admin.svg", blue},
      {"on-foreground-elevated", {"Cancel", "OK"}, "closes connection", "closed", ":/assets/admin.svg", blue},
      {"custom-hasclose", {"Close", "Cancel", "OK"}, "closed", "closed", "", blue},
  };
  for (const Case& c : cases) {
    for (Qt::Key pressed : {Qt::Key_Return, Qt::Key_Escape}) {
      SCOPED_TRACE((c.type + (pressed == Qt::Key_Return ? " Enter" : " Escape")).toStdString());
      closed = 0;
      const MsgBoxRequest box = request(c.type);
      EXPECT_EQ(msgBoxButtons(box), c.buttons);
      msgBox(window, dialogs(), box);
      EXPECT_EQ(shownButtons(), c.buttons);
      EXPECT_EQ(msgboxIcon(c.type), c.icon);
      EXPECT_EQ(msgboxColor(c.type).rgba(), c.color);
      auto* icon = overlay.findChild<QLabel*>("msgboxIcon");
      EXPECT_EQ(icon != nullptr, !c.icon.isEmpty());
      if (icon) {
        EXPECT_EQ(icon->property("icon").toString(), c.icon);
      }
      ASSERT_NE(shownBox(), nullptr);
      key(shownBox(), pressed);
      const QString expected = pressed == Qt::Key_Return ? c.enter : c.escape;
      EXPECT_EQ(dialogs().count(), expected == "open" ? 1u : 0u);
      EXPECT_EQ(closed, expected == "closes connection" ? 1 : 0);
      dialogs().dismissAll();
    }
  }
}

// OK closes every dialog; then the caller's action, else the connection, except for "custom"
// types and in a port-forward window.
TEST_F(MsgBoxTest, OkClosesTheConnectionOnlyInASessionWindow) {
  struct Case {
    QString type;
    bool portForward;
    bool withSubmit;
    int closes;
    int submits;
  };
  for (const Case& c : std::vector<Case>{{"info", false, false, 1, 0},
                                         {"info", true, false, 0, 0},
                                         {"custom-info", false, false, 0, 0},
                                         {"info", false, true, 0, 1},
                                         {"info", true, true, 0, 1}}) {
    SCOPED_TRACE((c.type + (c.portForward ? " port-forward" : "") + (c.withSubmit ? " submit" : "")).toStdString());
    closed = 0;
    int submits = 0;
    QCoro::Task<BridgeResult<QVariant>> other = dialogs().show([](DialogHandle h) { return new QLabel("x", h.parent); },
                                                               {false, false, "other"});
    MsgBoxRequest box = request(c.type);
    box.portForwardWindow = c.portForward;
    if (c.withSubmit) box.onSubmit = [&submits] { ++submits; };
    msgBox(window, dialogs(), box);
    button("OK")->click();
    EXPECT_EQ(dialogs().count(), 0u);
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(submits, c.submits);
    EXPECT_TRUE(fake::waitFor(std::move(other)));
  }
}

// Only "Connection Error" with a reconnect and a timeout counts down; the link's button comes
// first; a press disables the count-down and reconnects once.
TEST_F(MsgBoxTest, ReconnectOnlyUnderConnectionErrorAndPressedOnce) {
  struct Case {
    QString title;
    bool reconnect;
    bool timeout;
    QStringList buttons;
  };
  for (const Case& c : std::vector<Case>{{"Connection Error", true, true, {"JumpLink", "Reconnect", "OK"}},
                                         {"Connection Error", true, false, {"JumpLink", "OK"}},
                                         {"Connection Error", false, true, {"JumpLink", "OK"}},
                                         {"Error", true, true, {"JumpLink", "OK"}}}) {
    SCOPED_TRACE(c.title.toStdString());
    MsgBoxRequest box = request("error", c.title);
    box.link = "https://example.com/help";
    int reconnects = 0;
    if (c.reconnect) box.reconnect = [&reconnects](bool forceRelay) { reconnects += forceRelay ? 100 : 1; };
    if (c.timeout) box.reconnectTimeout = 8;
    msgBox(window, dialogs(), box);
    EXPECT_EQ(shownButtons(), c.buttons);
    if (c.buttons.contains("Reconnect")) {
      QPushButton* again = button("Reconnect");
      EXPECT_EQ(again->text(), "Reconnect (8s)");
      EXPECT_EQ(again->property("buttonStyle").toString(), "outlined");
      clock.advance(Millis(3000));
      EXPECT_EQ(again->text(), "Reconnect (5s)");
      again->click();
      again->click();
      EXPECT_EQ(reconnects, 1);
      EXPECT_FALSE(again->isEnabled());
    }
    dialogs().dismissAll();
  }
}

// The count-down shows its start, goes down once a second and stops at 0; pressing at 0 only
// when asked. A count of 0 shows 0 from the start and stops at the first tick.
TEST_F(MsgBoxTest, CountDownButtonCountsOnTheWindowClock) {
  struct Case {
    int seconds;
    bool pressAtZero;
    QStringList labels;  // at the start, then after each second
    int presses;
  };
  for (const Case& c : std::vector<Case>{{2, false, {"Go (2s)", "Go (1s)", "Go (0s)", "Go (0s)", "Go (0s)"}, 0},
                                         {2, true, {"Go (2s)", "Go (1s)", "Go (0s)", "Go (0s)", "Go (0s)"}, 1},
                                         {0, true, {"Go (0s)", "Go (0s)", "Go (0s)"}, 1},
                                         {0, false, {"Go (0s)", "Go (0s)"}, 0}}) {
    SCOPED_TRACE(c.seconds);
    int presses = 0;
    CountDownButton button(window, "Go", [&presses] { ++presses; }, c.seconds, c.pressAtZero);
    EXPECT_EQ(button.text(), c.labels[0]);
    // Not shown yet: nothing counts.
    clock.advance(Millis(5000));
    EXPECT_EQ(button.text(), c.labels[0]);
    button.show();
    for (qsizetype i = 1; i < c.labels.size(); ++i) {
      clock.advance(Millis(1000));
      EXPECT_EQ(button.text(), c.labels[i]) << i;
    }
    EXPECT_EQ(presses, c.presses);
    EXPECT_EQ(clock.pendingTimers(), 0u);
  }
}

TEST_F(MsgBoxTest, CoreTextsAreTranslatedByPieces) {
  translates("Failed to connect", "Verbindung fehlgeschlagen");
  translates("Connection refused", "Verbindung abgelehnt");
  translates("os error 111", "Fehler 111");
  translates("Failed", "Fehlgeschlagen");
  translates("offline_tip", "Die Gegenstelle ist offline.");
  translates("Try later", "Später versuchen");
  translates("Try later again", "Später erneut versuchen");
  struct Case {
    QString text, shown;
  };
  for (const Case& c : std::vector<Case>{
           {"Failed to connect: Connection refused: os error 111", "Verbindung fehlgeschlagen: Verbindung abgelehnt: Fehler 111"},
           {"Failed to connect", "Verbindung fehlgeschlagen"},
           {"Failed to connect without reason", "Failed to connect without reason"},  // whole: no such key
           {"Failed", "Fehlgeschlagen"},
           {"offline_tip Try later again", "Die Gegenstelle ist offline. Später erneut versuchen"},
           {"offline_tip", "Die Gegenstelle ist offline."},
           {"Try later", "Später versuchen"},
           {"Try later_tip again", "Try later_tip again"},  // the first word is no tip key
       }) {
    EXPECT_EQ(translateText(window, c.text), c.shown) << c.text.toStdString();
  }
  msgBox(window, dialogs(), request("info", "Failed", "Failed to connect: Connection refused: os error 111"));
  flush();
  EXPECT_EQ(overlay.findChild<QLabel*>("msgboxTitle")->text(), "Fehlgeschlagen");
  EXPECT_EQ(overlay.findChild<QLabel*>("msgboxText")->text(),
            "Verbindung fehlgeschlagen: Verbindung abgelehnt: Fehler 111");
}

// Web addresses in the text are links (opened without their trailing punctuation, which stays
// shown); markup in the peer's text stays text; JumpLink opens only web links.
TEST_F(MsgBoxTest, LinksOpenWithoutTrailingPunctuation) {
  UrlCatcher urls;
  QLabel* body = createDialogContent("See https://example.com/help?a=1&b=2. Or <b>http://127.0.0.1:8080/x</b>!?");
  EXPECT_EQ(body->textFormat(), Qt::RichText);
  EXPECT_TRUE(body->text().contains("&lt;b&gt;"));
  EXPECT_TRUE(body->text().contains(">https://example.com/help?a=1&amp;b=2.</a>"));
  emit body->linkActivated("https://example.com/help?a=1&b=2.");
  emit body->linkActivated("http://127.0.0.1:8080/x</b>!?");
  EXPECT_EQ(urls.opened(), (QStringList{"https://example.com/help?a=1&b=2", "http://127.0.0.1:8080/x%3C/b%3E"}));
  delete body;

  QLabel* plain = createDialogContent("No link here: ftp://example.com");
  EXPECT_EQ(plain->textFormat(), Qt::PlainText);
  delete plain;

  for (const QString& link : {QString("https://example.com/page."), QString("ftp://example.com/file"),
                              QString("javascript:alert(1)")}) {
    SCOPED_TRACE(link.toStdString());
    urls.clear();
    MsgBoxRequest box = request("info");
    box.link = link;
    msgBox(window, dialogs(), box);
    button("JumpLink")->click();
    EXPECT_EQ(urls.opened(), link.startsWith("https") ? QStringList{"https://example.com/page"} : QStringList{});
    EXPECT_EQ(dialogs().count(), 1u);  // the box stays
  }
  dialogs().dismissAll();
}

// A box closes whatever was open, and that dialog's caller gets no result; a tag shown again
// replaces its dialog; dismissing by tag gives no result either.
TEST_F(MsgBoxTest, ASecondBoxClosesTheFirstAndTagsReplace) {
  auto label = [](DialogHandle handle) { return new QLabel("question", handle.parent); };
  QCoro::Task<BridgeResult<QVariant>> question = dialogs().show(label, {false, false, "question"});
  msgBox(window, dialogs(), request("info", "First"));
  BridgeResult<QVariant> result = fake::waitFor(std::move(question));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result.value().isValid());
  msgBox(window, dialogs(), request("info", "Second"));
  EXPECT_EQ(dialogs().count(), 1u);
  EXPECT_FALSE(dialogs().existing(msgBoxTag(request("info", "First"))));
  EXPECT_TRUE(dialogs().existing(msgBoxTag(request("info", "Second"))));
  flush();
  EXPECT_EQ(overlay.findChildren<CustomAlertDialog*>().size(), 1);

  QCoro::Task<BridgeResult<QVariant>> first = dialogs().show(label, {false, false, "same"});
  QCoro::Task<BridgeResult<QVariant>> again = dialogs().show(label, {false, false, "same"});
  result = fake::waitFor(std::move(first));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result.value().isValid());
  EXPECT_EQ(dialogs().count(), 2u);
  dialogs().dismissByTag("same");
  result = fake::waitFor(std::move(again));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result.value().isValid());
  dialogs().dismissAll();
}

// No overlay: the exact error, nothing registered; the loading dialog still uses up its tag.
TEST_F(MsgBoxTest, WithoutAnOverlayNothingShows) {
  WindowContext bare{4, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  ASSERT_TRUE(bare.createBridge());
  OverlayDialogManager& manager = OverlayDialogManager::of(bare);
  BridgeResult<QVariant> shown = fake::waitFor(manager.show([](DialogHandle) { return new QLabel("x"); }));
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message,
            "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first");
  const QString loading = manager.showLoading("Connecting...");
  EXPECT_EQ(loading, "1");  // the failed show used no tag
  EXPECT_EQ(manager.count(), 0u);
  EXPECT_EQ(manager.showLoading("Connecting..."), "2");
  msgBox(bare, manager, request("info"));
  EXPECT_EQ(manager.count(), 0u);
}

// Cancel and Escape close every dialog, then run the caller's action; without Cancel, Escape
// does nothing.
TEST_F(MsgBoxTest, LoadingDialogCancelClosesEverything) {
  translates("Connecting...", "Verbinde...");
  for (const char* how : {"Cancel", "Escape"}) {
    SCOPED_TRACE(how);
    int cancelled = 0;
    QCoro::Task<BridgeResult<QVariant>> other = dialogs().show([](DialogHandle h) { return new QLabel("x", h.parent); });
    const QString tag = dialogs().showLoading("Connecting...", true, [&cancelled] { ++cancelled; });
    EXPECT_TRUE(dialogs().existing(tag));
    flush();
    EXPECT_EQ(overlay.findChild<QLabel*>("loadingText")->text(), "Verbinde...");
    EXPECT_NE(overlay.findChild<QProgressBar*>("loadingSpinner"), nullptr);
    if (QString(how) == "Cancel")
      button("Cancel")->click();
    else
      key(loadingBox(), Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(dialogs().count(), 0u);
    EXPECT_TRUE(fake::waitFor(std::move(other)));
  }
  const QString quiet = dialogs().showLoading("Logging in...", false);
  EXPECT_TRUE(shownButtons().isEmpty());
  key(loadingBox(), Qt::Key_Escape);
  EXPECT_TRUE(dialogs().existing(quiet));
  dialogs().dismissAll();
}

TEST_F(MsgBoxTest, TitledDialogClosesOnEscapeOnly) {
  translates("Note", "Notiz");
  int presses = 0;
  msgBoxCommon(window, dialogs(), "Note", new QLabel("content"), {dialogButton(window, "OK", [&presses] { ++presses; })});
  CustomAlertDialog* shown = shownBox();
  ASSERT_NE(shown, nullptr);
  bool titled = false;
  for (QLabel* label : shown->findChildren<QLabel*>()) titled = titled || label->text() == "Notiz";
  EXPECT_TRUE(titled);
  key(shown, Qt::Key_Return);
  EXPECT_EQ(dialogs().count(), 1u);
  EXPECT_EQ(presses, 0);
  key(shown, Qt::Key_Escape);
  EXPECT_EQ(dialogs().count(), 0u);
}

// Entering blocks when the core saw remote mouse movement under 120 ms before; the view stays
// blocked until the pointer leaves; a check that answers no never blocks.
TEST_F(MsgBoxTest, RemoteBlockDecidesOnEntry) {
  struct Case {
    bool withCheck;
    bool checkAllows;  // the check's answer: the view may be blocked
    int64_t inputBefore;
    bool blocked;
  };
  for (const Case& c : std::vector<Case>{{false, false, 50, true},
                                         {false, false, 500, false},
                                         {true, true, 50, true},
                                         {true, false, 50, false}}) {
    SCOPED_TRACE(std::to_string(c.withCheck) + std::to_string(c.checkAllows) + std::to_string(c.inputBefore));
    Observable<bool> block(false);
    BlockCheck check;
    if (c.withCheck) check = [allows = c.checkAllows]() -> QCoro::Task<BridgeResult<bool>> { co_return allows; };
    auto* field = new QPushButton("Change");
    RemoteBlock view(window, block, field, true, check);
    view.resize(200, 100);
    view.show();
    fake::scriptReplies("wire_main_get_mouse_time", {fake::ok({static_cast<double>(clock.unixMillis() - c.inputBefore)})});
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&view, &enter);
    for (int turn = 0; turn < 200; ++turn) {
      fake::settle();
      clock.advance(Millis(120));
    }
    EXPECT_EQ(block(), c.blocked);
    EXPECT_EQ(view.blocked(), c.blocked);
    auto* mask = view.findChild<QWidget*>("remoteBlockMask");
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->isVisible(), c.blocked);
    EXPECT_EQ(field->focusPolicy() == Qt::NoFocus, c.blocked);
    // The remote mouse stopping changes nothing while the pointer is inside.
    clock.advance(Millis(5000));
    fake::settle();
    EXPECT_EQ(block(), c.blocked);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(block());
    EXPECT_FALSE(mask->isVisible());
    fake::reset();
  }
  // Without the mask there is nothing over the view.
  Observable<bool> block(true);
  RemoteBlock plain(window, block, new QPushButton("Change"), false);
  EXPECT_TRUE(plain.blocked());
  EXPECT_EQ(plain.findChild<QWidget*>("remoteBlockMask"), nullptr);
}

// On at first; loading reads the stored choice; hiding needs a bar and turns the flag off.
TEST_F(MsgBoxTest, MobileActionsFlagFollowsTheStoredChoice) {
  EXPECT_TRUE(dialogs().mobileActionsOverlayVisible()());
  struct Case {
    std::string stored;
    bool visible;
  };
  for (const Case& c : std::vector<Case>{{"N", false}, {"", true}, {"Y", true}, {"no", true}}) {
    fake::scriptSyncFor("wire_get_local_ui_option", {"showMobileActions"}, fake::syncText(c.stored));
    dialogs().loadMobileActionsOverlayVisible();
    EXPECT_EQ(dialogs().mobileActionsOverlayVisible()(), c.visible) << c.stored;
  }
  dialogs().hideMobileActionsOverlay();  // no bar: nothing
  EXPECT_TRUE(dialogs().mobileActionsOverlayVisible()());
  QPointer<QObject> bar(new QObject);
  dialogs().setMobileActionsOverlayEntry(bar);
  dialogs().hideMobileActionsOverlay(false);
  EXPECT_FALSE(dialogs().mobileActionsOverlayVisible()());
  flush();
  EXPECT_TRUE(bar.isNull());
  dialogs().setMobileActionsOverlayVisible(true);
  fake::settle();
  const std::vector<fake::Call> stored = fake::callsOf("wire_set_local_ui_option");
  ASSERT_EQ(stored.size(), 1u);  // the hide above did not store
  EXPECT_EQ(stored[0].args, (std::vector<std::string>{"showMobileActions", "Y"}));
}

// Every control of the boxes has a name a screen reader can say.
TEST_F(MsgBoxTest, BoxesHaveNoUnnamedControls) {
  MsgBoxRequest box = request("custom-hasclose-error", "Connection Error", "See https://example.com.");
  box.link = "https://example.com";
  box.reconnect = [](bool) {};
  box.reconnectTimeout = 3;
  msgBox(window, dialogs(), box);
  flush();
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(&overlay), QStringList{});
  dialogs().showLoading("Connecting...");
  flush();
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(&overlay), QStringList{});
  dialogs().dismissAll();
}

// A button with only an icon says its tooltip, also after the tooltip changed; a name of its
// own stays; a button with a text keeps to its text.
TEST_F(MsgBoxTest, IconOnlyButtonsSayTheirTooltip) {
  nameIconOnlyButtons(app);
  nameIconOnlyButtons(app);  // once is enough
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  auto* pin = new QToolButton(&row);
  pin->setIcon(QIcon(":/assets/pinned.svg"));
  pin->setToolTip("Pin Toolbar");
  auto* named = new QToolButton(&row);
  named->setToolTip("Close");
  named->setAccessibleName("Close the session");
  auto* unnamed = new QToolButton(&row);
  auto* labelled = new QPushButton("OK", &row);
  labelled->setToolTip("Confirm");
  for (QWidget* w : std::vector<QWidget*>{pin, named, unnamed, labelled}) layout->addWidget(w);
  row.show();
  EXPECT_EQ(pin->accessibleName(), "Pin Toolbar");
  pin->setToolTip("Unpin Toolbar");
  EXPECT_EQ(pin->accessibleName(), "Unpin Toolbar");
  EXPECT_EQ(named->accessibleName(), "Close the session");
  EXPECT_EQ(labelled->accessibleName(), "");
  // Only the button with neither text nor tooltip is left for the walker.
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(&row), QStringList{"QToolButton \"\""});
}

class MsgBoxScreenshotTest : public MsgBoxTest, public ::testing::WithParamInterface<const char*> {};

// The box drawn in the theme: its mask over the window's background, the card, the red icon.
TEST_P(MsgBoxScreenshotTest, BoxInBothThemes) {
  const bool dark = std::string(GetParam()) == "dark";
  fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::syncText(GetParam()));
  MyTheme& theme = MyTheme::of(window);
  theme.setAppMode(dark ? ThemeMode::kDark : ThemeMode::kLight);
  theme.setWindowWidget(&overlay);
  ASSERT_EQ(theme.theme().dark, dark);
  overlay.setAttribute(Qt::WA_StyledBackground);
  MsgBoxRequest box = request("error", "Connection Error", "Failed to connect: Connection refused");
  box.reconnect = [](bool) {};
  box.reconnectTimeout = 5;
  msgBox(window, dialogs(), box);
  flush();
  QApplication::processEvents();
  const QImage image = overlay.grab().toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(testkit::saveScreenshot(image, QString("msgbox_%1").arg(GetParam())));
  CustomAlertDialog* shown = shownBox();
  ASSERT_NE(shown, nullptr);
  // Centred, at most 500 wide; the short message on one line.
  const QRect card(shown->mapTo(&overlay, QPoint(0, 0)), shown->size());
  EXPECT_LE(card.width(), 500);
  QLabel* text = overlay.findChild<QLabel*>("msgboxText");
  EXPECT_LT(text->height(), 2 * text->fontMetrics().lineSpacing());
  EXPECT_NEAR(card.center().x(), overlay.width() / 2, 2);
  // The mask darkens the window's background; the card shows the theme's dialog colour, not
  // the mask again.
  const QColor background = theme.theme().palette.color(QPalette::Window);
  const QColor masked = image.pixelColor(4, 4);
  EXPECT_LT(masked.lightness(), background.lightness());
  const QColor cardShown = image.pixelColor(card.left() + 6, card.bottom() - 6);
  EXPECT_NE(cardShown.rgb(), masked.rgb());
  EXPECT_EQ(image.pixelColor(card.left() + 6, card.top() + card.height() / 2).rgb(), cardShown.rgb());
  // The icon's strokes are in the box's red.
  QLabel* icon = overlay.findChild<QLabel*>("msgboxIcon");
  ASSERT_NE(icon, nullptr);
  const QRect iconBox(icon->mapTo(&overlay, QPoint(0, 0)), icon->size());
  bool red = false;
  for (int y = iconBox.top(); y <= iconBox.bottom() && !red; ++y)
    for (int x = iconBox.left(); x <= iconBox.right() && !red; ++x) {
      const QColor at = image.pixelColor(x, y);
      red = std::abs(at.red() - 0xE0) < 12 && std::abs(at.green() - 0x4F) < 12 && std::abs(at.blue() - 0x5F) < 12;
    }
  EXPECT_TRUE(red);
  dialogs().dismissAll();
}

INSTANTIATE_TEST_SUITE_P(Themes, MsgBoxScreenshotTest, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace vantor::ui
