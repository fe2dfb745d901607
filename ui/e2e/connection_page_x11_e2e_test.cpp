// test-label: ui
// The connection page against a real peer: the page in a window of its own on the main window's
// context, the peer's address typed with blanks into the ID field and Connect pressed; the main
// window's connect path opens a remote window, the password dialog and the insecure-connection
// box are answered, and the remote window's session shows the peer's drawing.
#include "runner/host_channel/runner_host_channel.h"
#include "runner/main_window/fullscreen_work_areas.h"
#include "runner/relative_mouse/relative_mouse.h"
#include "ui/common/widgets/dialog.h"
#include "ui/desktop/pages/connection_page.h"
#include "ui/desktop/pages/remote_tab_page/remote_tab_page.h"
#include "ui/desktop/pages/stand_in_pages.h"
#include "ui/main/ui_shell.h"
#include "ui/models/ffi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace {
// Typed as a user does, through the field's key handling (so its formatter runs). Defined before
// X11's headers, whose macros take the event's name.
void typeInto(QWidget* field, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(field, &press);
  }
}
}  // namespace

// After the UI and Qt headers: the peer's fixture brings X11's macros.
#include "tests/fixtures/program_desktop.h"
#include "tests/fixtures/ui_input_e2e.h"

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Connection-Page-Secret-3";

QAbstractButton* shownButtonAnywhere(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (QAbstractButton* button = testkit::shownButton(*top, name)) return button;
  }
  return nullptr;
}

// The shown buttons and labels of every window, for failure messages.
std::string shownControls() {
  QStringList seen;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QWidget* widget : top->findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) seen << "button:" + button->objectName() + "/" + button->text();
      if (auto* label = qobject_cast<QLabel*>(widget)) seen << "label:" + label->text().left(60);
    }
  }
  return seen.join("; ").toStdString();
}

PasswordView* shownPasswordField() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (PasswordView* field : top->findChildren<PasswordView*>("password"))
      if (field->isVisible()) return field;
  }
  return nullptr;
}

class ConnectionPageAgainstPeer : public ::testing::Test {
 protected:
  // Password access only: the session asks for the password instead of waiting for a click.
  ConnectionPageAgainstPeer()
      : peer({VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 800, 600, false, {{"approve-mode", "password"}}}) {}
  static void SetUpTestSuite() { missing = testkit::use_program_desktop_with_xdotool(); }

  void SetUp() override {
    ASSERT_FALSE(missing) << *missing;
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    peer.painter().fill(0, 0, 800, 600, 0x404040);
    peer.painter().fill(100, 100, 200, 150, 0x20c020);
    UiShell::Options options;
    options.hostChannels = runner::RunnerHostChannel::factory(services);
    options.device = DeviceInfo{"e2e-desk", "e2e-guid", QString()};
    options.remoteDesktopTabs = true;
    shell = std::make_unique<UiShell>(std::move(options));
    starting.emplace(shell->start({}));
  }
  void TearDown() override {
    page.reset();
    lists.reset();
  }

  std::shared_ptr<FFI> session() const {
    WindowContext* remote = shell->window(1);
    if (!remote) return nullptr;
    return remote->registry().find<FFI>(QString::fromStdString(peer.address()));
  }

  static inline std::optional<std::string> missing;
  testkit::TempConfigHome home;  // the controlling side's
  testkit::UiPeer peer;
  runner::RelativeMouseState mouse;
  runner::FullscreenWorkAreas areas;
  runner::HostServices services{mouse, areas, [] { return false; }};
  std::unique_ptr<UiShell> shell;
  std::optional<QCoro::Task<>> starting;
  std::unique_ptr<MainPeerLists> lists;
  std::unique_ptr<ConnectionPage> page;
};

TEST_F(ConnectionPageAgainstPeer, AnAddressTypedWithBlanksConnectsAndShowsThePeersFrames) {
  ASSERT_TRUE(testkit::waitOnLoop([&] { return shell->page(0) && shell->ffi(0); })) << "no main window";
  WindowContext& main = *shell->window(0);
  // The main window's connect path, reached through its home page.
  DesktopHomePage* home = shell->page(0)->findChild<DesktopHomePage*>();
  if (!home) home = qobject_cast<DesktopHomePage*>(shell->page(0));
  ASSERT_NE(home, nullptr);
  lists = std::make_unique<MainPeerLists>(main, *shell->ffi(0));
  ConnectionPageServices services;
  services.platform = shell->ffi(0);
  services.recent = lists->recent.get();
  services.fav = lists->fav.get();
  services.lan = lists->lan.get();
  services.tabs = lists->tabs.get();
  std::vector<ConnectionRequest> asked;
  services.connect = [home, &asked](QWidget*, ConnectionRequest request) -> QCoro::Task<> {
    asked.push_back(request);
    emit home->connectRequested(request.id);
    co_return;
  };
  page = std::make_unique<ConnectionPage>(main, std::move(services));
  page->resize(800, 600);
  page->show();
  ASSERT_TRUE(testkit::waitOnLoop([&] { return page->isVisible() && page->showsIdCard(); }));

  // "127.0.0.1:port" typed with blanks: the page hands on the address without them.
  QLineEdit* field = page->idField();
  field->setFocus();
  field->clear();
  const std::string address = peer.address();
  const QString typed = " " + QString::fromStdString(address).replace(":", " : ") + " ";
  typeInto(field, typed);
  EXPECT_TRUE(field->text().contains(' '));
  page->findChild<QPushButton*>("connect")->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].id.toStdString(), address);

  // The remote window asks for the password and about the unverified peer, then shows frames.
  bool passwordGiven = false;
  std::shared_ptr<FFI> ffi;
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    if (QAbstractButton* proceed = shownButtonAnywhere("Continue")) proceed->click();
    if (!passwordGiven) {
      if (PasswordView* password = shownPasswordField()) {
        // The OK of the password's own dialog.
        QPushButton* ok = nullptr;
        for (QWidget* up = password->parentWidget(); up && !ok; up = up->parentWidget()) {
          for (QPushButton* button : up->findChildren<QPushButton*>("OK"))
            if (button->isVisible()) ok = button;
        }
        if (ok) {
          password->lineEdit()->setText(kPassword);
          ok->click();
          passwordGiven = true;
        }
      }
    }
    ffi = session();
    return ffi && !ffi->imageModel().image().isNull();
  })) << "no frame from the peer; password given: " << passwordGiven << "; shown: " << shownControls();
  ASSERT_TRUE(ffi);
  // The peer's green block in the frame the session holds.
  EXPECT_TRUE(testkit::waitOnLoop([&] {
    const QImage image = ffi->imageModel().image();
    return !image.isNull() && testkit::nearColour(image.pixel(200, 175), 0x20c020);
  })) << "the frame is not the peer's drawing";
}

}  // namespace
}  // namespace vantor::ui
