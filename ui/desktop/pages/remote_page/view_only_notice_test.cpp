// test-label: ui
// The view-only notice shows only for an Android peer, once its information arrived, while the
// keyboard is not granted, and follows the session model's changes.
#include "ui/desktop/pages/remote_page/view_only_notice.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/ffi.h"

namespace vantor::ui {
namespace {

class ViewOnlyNoticeTest : public testkit::SessionOnFakeCore {};

TEST_F(ViewOnlyNoticeTest, ShowsForAnAndroidPeerWithoutKeyboard) {
  struct Case {
    const char* name;
    bool infoArrived;
    QString platform;
    bool keyboard;
    bool shown;
  };
  std::shared_ptr<FFI> remote = startUiInputSession();
  FfiModel& model = remote->ffiModel();
  QWidget parent;
  auto* notice = new QvViewOnlyNotice(remote, &parent);
  parent.show();
  EXPECT_FALSE(notice->isVisible()) << "nothing before the peer information";
  for (const Case& c : {Case{"before peer info", false, "Android", false, false},
                        Case{"android view only", true, "Android", false, true},
                        Case{"android with keyboard", true, "Android", true, false},
                        Case{"other platform", true, "Windows", false, false}}) {
    SCOPED_TRACE(c.name);
    model.pi().platform = c.platform;
    model.setPermissions({{"keyboard", c.keyboard}});
    model.pi().isSet.set(c.infoArrived);
    emit model.changed();
    EXPECT_EQ(notice->isVisible(), c.shown);
  }
  EXPECT_EQ(notice->findChildren<QLabel*>().back()->text(),
            QString::fromUtf8("View only \u2014 this device's owner has not allowed remote control."));
  EXPECT_TRUE(notice->testAttribute(Qt::WA_TransparentForMouseEvents));
  testing::fake_core::waitFor(remote->close());
}

}  // namespace
}  // namespace vantor::ui
