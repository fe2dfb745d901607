// test-label: ui
// A session's quality figures and quality monitor toggle, and its recording notice, reached
// through the session stream on the stand-in core.
#include "ui/models/quality_monitor_model.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using Figures = QualityMonitorData;

bool operator==(const QualityMonitorData& a, const QualityMonitorData& b) {
  return a.speed == b.speed && a.fps == b.fps && a.delay == b.delay && a.targetBitrate == b.targetBitrate &&
         a.codecFormat == b.codecFormat && a.chroma == b.chroma;
}

std::string describe(const QualityMonitorData& d) {
  auto one = [](const std::optional<QString>& v) { return v ? '"' + v->toStdString() + '"' : std::string("none"); };
  return one(d.speed) + " " + one(d.fps) + " " + one(d.delay) + " " + one(d.targetBitrate) + " " +
         one(d.codecFormat) + " " + one(d.chroma);
}

class QualityMonitorTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    inWindow(WindowType::kRemoteDesktop);
    remote = FFI::create(ffi, session);
    remote->start("peer-1", {});
    QObject::connect(&remote->qualityMonitorModel(), &QualityMonitorModel::changed, [this] { ++qualityChanges; });
    QObject::connect(&remote->recordingModel(), &RecordingModel::changed, [this] { ++recordingChanges; });
  }
  void TearDown() override {
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  void inWindow(WindowType type) {
    LaunchState launch;
    launch.windowType = type;
    context.setLaunch(launch);
  }
  void post(const QVariantMap& event) {
    fake::post(fake::callsOf("wire_session_start").back().port, testkit::eventItem(event));
    fake::settle();
  }
  QualityMonitorModel& model() { return remote->qualityMonitorModel(); }

  std::shared_ptr<FFI> remote;
  int qualityChanges = 0;
  int recordingChanges = 0;
};

TEST_F(QualityMonitorTest, StatusEventsOverwriteOnlyTheFiguresTheyCarry) {
  struct Step {
    const char* what;
    int currentDisplay;
    int displayCount;
    QVariantMap fields;
    Figures after;
    bool told;
  };
  const Figures delayOnly{{}, {}, "30", {}, {}, {}};
  const Figures shown{{}, "25", "30", {}, {}, {}};
  const Figures all{"1.2 MB/s", "0 25", "30", "2000", "VP9", "4:2:0"};
  const std::vector<Step> steps = {
      {"an empty text changes nothing", 0, 1, {{"speed", ""}, {"delay", "30"}}, delayOnly, true},
      {"the shown display's rate", 1, 2, {{"fps", R"({"0": 30, "1": 25})"}}, shown, true},
      {"no rate for the shown display keeps it", 1, 2, {{"fps", R"({"0": 30})"}}, shown, true},
      {"all displays, missing ones 0",
       -1,
       2,
       {{"speed", "1.2 MB/s"}, {"fps", R"({"1": 25})"}, {"target_bitrate", "2000"}, {"codec_format", "VP9"},
        {"chroma", "4:2:0"}},
       all,
       true},
      {"all displays, no rates keeps it", -1, 2, {{"fps", "{}"}}, all, true},
      {"fps not JSON: what came before it stays, nothing after, untold",
       0,
       1,
       {{"speed", "3 MB/s"}, {"fps", "thirty"}, {"delay", "99"}, {"chroma", "4:4:4"}},
       {"3 MB/s", "0 25", "30", "2000", "VP9", "4:2:0"},
       false},
      {"fps JSON but not a map", 0, 1, {{"fps", "[30]"}, {"delay", "99"}}, {"3 MB/s", "0 25", "30", "2000", "VP9", "4:2:0"},
       false},
  };
  for (const Step& step : steps) {
    remote->ffiModel().pi().currentDisplay = step.currentDisplay;
    remote->ffiModel().pi().setDisplays(QList<Display>(step.displayCount));
    qualityChanges = 0;
    QVariantMap event = step.fields;
    event.insert("name", "update_quality_status");
    post(event);
    EXPECT_TRUE(model().data() == step.after) << step.what << ": " << describe(model().data());
    EXPECT_EQ(qualityChanges, step.told ? 1 : 0) << step.what;
  }
}

TEST_F(QualityMonitorTest, WithoutItsSessionTheRateIsNone) {
  QualityMonitorModel orphan{std::weak_ptr<FFI>()};
  int changes = 0;
  QObject::connect(&orphan, &QualityMonitorModel::changed, [&changes] { ++changes; });
  orphan.updateQualityStatus({{"fps", R"({"0": 30})"}, {"delay", "12"}});
  EXPECT_FALSE(orphan.data().fps.has_value());
  EXPECT_EQ(orphan.data().delay, "12");
  EXPECT_EQ(changes, 1);
  // Nothing to ask the core through.
  fake::waitFor(orphan.checkShowQualityMonitor(remote->sessionId()));
  EXPECT_TRUE(fake::callsOf("wire_session_get_toggle_option").empty());
}

TEST_F(QualityMonitorTest, TheToggleIsReadFromTheCoreAndToldOnlyWhenItChanges) {
  struct Step {
    fake::Value reply;
    bool show;
    int changes;
  };
  const std::vector<Step> steps = {
      {fake::ok({true}), true, 1},
      {fake::ok({true}), true, 1},
      {fake::error("failed", "no session"), true, 1},  // a failed read keeps what was read
      {fake::ok({}), false, 2},                         // none counts as off
      {fake::ok({false}), false, 2},
  };
  for (const Step& step : steps) {
    fake::scriptReplies("wire_session_get_toggle_option", {step.reply});
    fake::waitFor(model().checkShowQualityMonitor(remote->sessionId()));
    EXPECT_EQ(model().show(), step.show);
    EXPECT_EQ(qualityChanges, step.changes);
  }
  const std::vector<fake::Call> asked = fake::callsOf("wire_session_get_toggle_option");
  ASSERT_EQ(asked.size(), steps.size());
  EXPECT_EQ(asked[0].args, (std::vector<std::string>{id, "show-quality-monitor"}));
}

TEST_F(QualityMonitorTest, RecordStatusIsToldInRemoteAndCameraWindowsOnly) {
  const std::vector<std::pair<WindowType, int>> windows = {
      {WindowType::kRemoteDesktop, 1}, {WindowType::kViewCamera, 1}, {WindowType::kMain, 0}};
  for (const auto& [type, told] : windows) {
    inWindow(type);
    recordingChanges = 0;
    post({{"name", "record_status"}, {"start", "true"}});
    EXPECT_EQ(recordingChanges, told) << static_cast<int>(type);
  }
  recordingChanges = 0;
  remote->recordingModel().updateStatus();
  EXPECT_EQ(recordingChanges, 1);
}

}  // namespace
}  // namespace vantor::ui
