// test-label: ui
// The error banner follows its text and loading flag and closes through its action; the
// network-error view drops its tip line when the server itself refused and retries the user.
#include "ui/common/widgets/ab_error_views.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/models/ab_model.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Members are built in the order they are declared: the clock before the window that takes its
// address, and the window before the three models that refer to it. Destruction runs the other
// way.
class AbErrorViewsTest : public ::testing::Test {
 protected:
  AbErrorViewsTest() {
    fake::reset();
    // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(window.createBridge());
  }
  // The destructor body runs before the members are destroyed, so the fake core settles while the
  // window and models still exist.
  ~AbErrorViewsTest() override { fake::settle(); }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{3, AppType::kMain, {}, bridge::processSymbols(), &clock};
  AddressBookModel book{window};
  DeviceGroupModel groups{window};
  UserModel user{window, &book, &groups};
};

TEST_F(AbErrorViewsTest, TheBannerFollowsItsTextAndLoadingFlag) {
  Observable<QString> error;
  Observable<bool> loading{false};
  int closed = 0;
  // Declared after the observables so that it is destroyed first, taking the banner with it while
  // the references the banner holds are still valid.
  QWidget holder;
  // The close action clears the error, so the banner hides through its error listener and not
  // through the click itself.
  QWidget* banner = buildErrorBanner(window, [&] { ++closed; error.set({}); }, error, loading, &holder);
  // isVisible() is false for a child of a hidden parent, so the holder must be shown before the
  // banner's own state can be checked.
  holder.show();
  EXPECT_FALSE(banner->isVisible());
  error.set("Failed to pull");
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->findChild<QLabel*>("errorBannerText")->toolTip(), banner->findChild<QLabel*>("errorBannerText")->text());
  loading.set(true);
  EXPECT_FALSE(banner->isVisible());
  loading.set(false);
  EXPECT_TRUE(banner->isVisible());
  banner->findChild<QToolButton*>("errorBannerClose")->click();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(banner), QStringList{});
}

TEST_F(AbErrorViewsTest, TheNetworkErrorViewDropsItsTipWhenTheServerRefused) {
  user.networkError.set("timed out");
  std::unique_ptr<QWidget> view(netWorkErrorView(window, user));
  EXPECT_NE(view->findChild<QLabel*>("networkErrorTip"), nullptr);
  EXPECT_EQ(view->findChild<QLabel*>("networkErrorText")->text(), "timed out");
  EXPECT_NE(view->findChild<QPushButton*>("networkErrorRetry"), nullptr);
  user.refusedByServer.set(true);
  // The view reads the refusal when it is built, so the test needs a second view to see the tip
  // go.
  view.reset(netWorkErrorView(window, user));
  EXPECT_EQ(view->findChild<QLabel*>("networkErrorTip"), nullptr);
  EXPECT_NE(view->findChild<QPushButton*>("networkErrorRetry"), nullptr);
}

// The error texts come from the API server: they show as they are, never as markup.
TEST_F(AbErrorViewsTest, ServerErrorTextsShowAsTheyAreNotAsMarkup) {
  const QString refusal = "<b>Denied</b><img src=\"x.png\">";
  Observable<QString> error{refusal};
  Observable<bool> loading{false};
  QWidget holder;
  // Passes an empty close action, which the banner accepts.
  buildErrorBanner(window, {}, error, loading, &holder);
  user.networkError.set(refusal);
  // Both views hang under `holder`, so one walk over it checks the banner and the network error
  // together.
  netWorkErrorView(window, user, &holder);
  for (const char* markup : {"<b>", "<img"}) {
    EXPECT_EQ(testkit::markupRenderedUnder(&holder, markup).join("\n").toStdString(), "") << markup;
  }
}

}  // namespace
}  // namespace vantor::ui
