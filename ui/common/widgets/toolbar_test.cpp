// test-label: ui
// The toolbar's menu builders: which entries each kind of session and peer gets, what a view-only
// session may still change, the codec and privacy lists, the virtual-display entries, and the
// keyboard shortcuts each build registers (an action runs on the state of the latest build).
#include "ui/common/widgets/toolbar.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/common/shared_state.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncValue;

// Labels pass through the core's translation; these answer the text itself.
void echoTranslations(std::initializer_list<const char*> keys) {
  const std::string locale = QLocale::system().name().toStdString();
  for (const char* key : keys) fake::scriptSyncFor("wire_translate", {key, locale}, syncValue({std::string(key)}));
}

void settleLong() {
  for (int i = 0; i < 6; ++i) fake::settle();
}

class ToolbarBuildersTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    echoTranslations({"Show quality monitor", "Enable file copy and paste", "Disable clipboard",
                      "Lock after session end", "True color (4:4:4)", "Privacy mode", "Auto", "Virtual display",
                      "Plug out all", "Swap control-command key", "Reverse mouse wheel", "swap-left-right-mouse",
                      "privacy_mode_impl_mag_tip", "privacy_mode_impl_virtual_display_tip", "Scale original",
                      "Scale adaptive", "Scale custom", "Show remote cursor", "Zoom cursor"});
    remote = startUiInputSession();
    initSharedStates(context.registry(), "peer-1");
    pi().version = "1.5.3";
    pi().platform = "Windows";
    fake::settle();
  }
  void TearDown() override {
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  PeerInfo& pi() { return remote->ffiModel().pi(); }
  template <class T>
  T build(QCoro::Task<T> task) {
    return fake::waitFor(std::move(task));
  }
  static QStringList labels(const QList<TToggleMenu>& entries) {
    QStringList out;
    for (const TToggleMenu& entry : entries) out << entry.child;
    return out;
  }
  std::vector<std::string> toggled() {
    settleLong();
    std::vector<std::string> out;
    for (const fake::Call& call : fake::callsOf("wire_session_toggle_option")) out.push_back(call.args.at(1));
    return out;
  }

  std::shared_ptr<FFI> remote;
};

TEST_F(ToolbarBuildersTest, SessionTogglesFollowTheSessionKindAndViewOnly) {
  const QList<TToggleMenu> controlling = build(toolbarDisplayToggle("peer-1", remote));
  EXPECT_EQ(labels(controlling), (QStringList{"Show quality monitor", "Disable clipboard", "Lock after session end"}));
  for (const TToggleMenu& entry : controlling) EXPECT_TRUE(entry.onChanged) << entry.child.toStdString();

  remote->ffiModel().peerStates("peer-1").setViewOnly(true);
  const QList<TToggleMenu> viewing = build(toolbarDisplayToggle("peer-1", remote));
  ASSERT_EQ(labels(viewing), labels(controlling));
  EXPECT_TRUE(viewing[0].onChanged);
  EXPECT_TRUE(viewing[1].value) << "the clipboard counts as disabled while only viewing";
  EXPECT_FALSE(viewing[1].onChanged);
  EXPECT_FALSE(viewing[2].onChanged);
  // A disabled entry leaves its shortcut without a handler.
  remote->shortcutModel().onTriggered("toggle_disable_clipboard");
  EXPECT_TRUE(toggled().empty());

  auto camera = FFI::create(ffi, QUuid::createUuid());
  StartOptions options;
  options.isViewCamera = true;
  camera->start("peer-1", options);
  fake::settle();
  EXPECT_EQ(labels(build(toolbarDisplayToggle("peer-1", camera))), (QStringList{"Show quality monitor"}));
}

TEST_F(ToolbarBuildersTest, TrueColorNeedsAnAv1OrVp9Stream) {
  const QString i444 = "True color (4:4:4)";
  EXPECT_FALSE(labels(build(toolbarDisplayToggle("peer-1", remote))).contains(i444));
  const_cast<QualityMonitorData&>(remote->qualityMonitorModel().data()).codecFormat = "VP9";
  EXPECT_TRUE(labels(build(toolbarDisplayToggle("peer-1", remote))).contains(i444));
}

TEST_F(ToolbarBuildersTest, KeyboardTogglesAreDisabledWhileOnlyViewing) {
  remote->ffiModel().peerStates("peer-1").setViewOnly(true);
  const QList<TToggleMenu> toggles = toolbarKeyboardToggles(remote);
  EXPECT_EQ(labels(toggles), (QStringList{"Swap control-command key", "Reverse mouse wheel", "swap-left-right-mouse"}));
  for (const TToggleMenu& entry : toggles) EXPECT_FALSE(entry.onChanged) << entry.child.toStdString();
}

TEST_F(ToolbarBuildersTest, CodecListFollowsThePeersAlternatives) {
  struct Case {
    std::string alternatives;
    std::string preference;
    std::optional<QString> format;
    QStringList labels;
  } cases[] = {
      {R"({"vp8":false,"av1":true,"h264":false,"h265":true})", "auto", "AV1", {"Auto (AV1)", "VP9", "AV1", "H265"}},
      {R"({"vp8":true,"av1":false,"h264":true,"h265":false})", "vp9", "AV1", {"Auto", "VP8", "VP9", "H264"}},
      {R"({"vp8":false,"av1":false,"h264":false,"h265":false})", "auto", std::nullopt, {}},
      {R"({"vp8":"yes","av1":true})", "auto", std::nullopt, {}},
      {"not json", "auto", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    fake::scriptReplies("wire_session_alternative_codecs", {fake::ok({c.alternatives})});
    fake::scriptReplies("wire_session_get_option", {fake::ok({c.preference})});
    const_cast<QualityMonitorData&>(remote->qualityMonitorModel().data()).codecFormat = c.format;
    QStringList got;
    for (const TRadioMenu<QString>& radio : build(toolbarCodec(remote))) {
      got << radio.child;
      EXPECT_EQ(radio.groupValue, QString::fromStdString(c.preference));
    }
    EXPECT_EQ(got, c.labels) << c.alternatives;
  }
}

TEST_F(ToolbarBuildersTest, ChoosingACodecSetsThePreferenceThenAsksForIt) {
  fake::scriptReplies("wire_session_alternative_codecs", {fake::ok({std::string(R"({"h264":true})")})});
  build(toolbarCodec(remote));
  remote->shortcutModel().onTriggered("codec_h264");
  settleLong();
  const auto set = fake::callsOf("wire_session_peer_option");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args, (std::vector<std::string>{id, "codec-preference", "h264"}));
  EXPECT_EQ(fake::callsOf("wire_session_change_prefer_codec").size(), 1u);
}

TEST_F(ToolbarBuildersTest, PrivacyEntriesFollowThePeersImplementations) {
  const QVariantList two{QVariantList{"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"},
                         QVariantList{"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"}};
  struct Case {
    const char* name;
    std::optional<QVariant> supported;
    bool permitted;
    QString active;
    QStringList labels;
  } cases[] = {
      {"older peer", std::nullopt, true, "", {"Privacy mode"}},
      {"no implementation", QVariantList{}, true, "", {}},
      {"one implementation", QVariantList{QVariantList{"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"}}, true, "",
       {"Privacy mode"}},
      {"two implementations", two, true, "", {"privacy_mode_impl_mag_tip", "privacy_mode_impl_virtual_display_tip"}},
      {"not permitted, one active", two, false, "privacy_mode_impl_virtual_display",
       {"privacy_mode_impl_virtual_display_tip"}},
      {"not permitted, none active", two, false, "", {}},
  };
  auto state = PrivacyModeState::find(context.registry(), "peer-1");
  ASSERT_TRUE(state);
  for (const Case& c : cases) {
    pi().platformAdditions.remove("supported_privacy_mode_impl");
    if (c.supported) pi().platformAdditions["supported_privacy_mode_impl"] = *c.supported;
    remote->ffiModel().setPermissions({{"privacy_mode", c.permitted}});
    state->set(c.active);
    const QList<TToggleMenu> entries = toolbarPrivacyMode(state, remote);
    EXPECT_EQ(labels(entries), c.labels) << c.name;
    if (!c.permitted && !entries.isEmpty()) {
      EXPECT_TRUE(entries[0].value) << c.name;
      EXPECT_TRUE(entries[0].onChanged) << "the active implementation can still be turned off";
    }
  }
}

TEST_F(ToolbarBuildersTest, TurningPrivacyOnAwayFromTheFirstDisplayIsRefused) {
  pi().platformAdditions["supported_privacy_mode_impl"] =
      QVariantList{QVariantList{"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"},
                   QVariantList{"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"}};
  pi().currentDisplay = 1;
  const QDateTime before = togglePrivacyModeTime(context);
  QList<TToggleMenu> entries = toolbarPrivacyMode(PrivacyModeState::find(context.registry(), "peer-1"), remote);
  ASSERT_EQ(entries.size(), 2);
  entries[0].onChanged(true);
  settleLong();
  EXPECT_TRUE(fake::callsOf("wire_session_toggle_privacy_mode").empty());
  EXPECT_EQ(togglePrivacyModeTime(context), before);

  pi().currentDisplay = 0;
  entries[0].onChanged(true);
  settleLong();
  ASSERT_EQ(fake::callsOf("wire_session_toggle_privacy_mode").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_toggle_privacy_mode")[0].args.at(1), "privacy_mode_impl_virtual_display");
  EXPECT_GT(togglePrivacyModeTime(context), before);
}

TEST_F(ToolbarBuildersTest, AmyuniCounterBoundsAndPrivacyGate) {
  pi().platformAdditions = {{"is_installed", true}, {"idd_impl", "amyuni_idd"}};
  auto privacy = PrivacyModeState::find(context.registry(), "peer-1");
  struct Case {
    int count;
    QString privacy;
    bool minus, plus, plugOut;
  } cases[] = {{4, "", true, false, true}, {0, "", false, true, false}, {2, "privacy_mode_impl_mag", false, false, false}};
  for (const Case& c : cases) {
    pi().platformAdditions["amyuni_virtual_displays"] = c.count;
    privacy->set(c.privacy);
    ASSERT_TRUE(showVirtualDisplayMenu(*remote));
    const QList<VirtualDisplayEntry> entries = getVirtualDisplayMenuChildren(remote, "peer-1");
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].label, QString::number(c.count));
    EXPECT_EQ(entries[0].minusEnabled(), c.minus) << c.count;
    EXPECT_EQ(entries[0].plusEnabled(), c.plus) << c.count;
    EXPECT_EQ(entries[2].enabled(), c.plugOut) << c.count;
  }
  pi().platformAdditions["is_installed"] = false;
  EXPECT_FALSE(showVirtualDisplayMenu(*remote));
  EXPECT_TRUE(getVirtualDisplayMenuChildren(remote, "peer-1").isEmpty());
}

TEST_F(ToolbarBuildersTest, OwnDriverEntriesTickThePluggedDisplays) {
  pi().platformAdditions = {{"is_installed", true}, {"idd_impl", "lumeo_idd"}, {"lumeo_virtual_displays", QVariantList{2, 4}}};
  const QList<VirtualDisplayEntry> entries = getVirtualDisplayMenuChildren(remote, "peer-1");
  ASSERT_EQ(entries.size(), 6);
  QStringList labelsSeen;
  for (int i = 0; i < 4; ++i) {
    labelsSeen << entries[i].label;
    EXPECT_EQ(entries[i].value, i == 1 || i == 3);
  }
  EXPECT_EQ(labelsSeen, (QStringList{"Virtual display 1", "Virtual display 2", "Virtual display 3", "Virtual display 4"}));
  entries[2].onChanged(true);
  entries[5].onChanged(false);
  settleLong();
  const auto calls = fake::callsOf("wire_session_toggle_virtual_display");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{id, "3", "true"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{id, "-1", "false"}));
}

TEST_F(ToolbarBuildersTest, TheCustomImageQualityOpensItsDialogOnceSet) {
  QWidget overlay;
  overlay.resize(800, 600);
  OverlayDialogManager::of(context).setOverlayState(&overlay);
  fake::scriptReplies("wire_session_get_image_quality", {fake::ok({std::string("balanced")})});
  const QList<TRadioMenu<QString>> entries = build(toolbarImageQuality("peer-1", remote));
  ASSERT_EQ(entries.size(), 4);
  entries[1].onChanged(QString("best"));
  settleLong();
  EXPECT_EQ(overlay.findChild<QWidget*>("customImageQuality"), nullptr);
  entries[3].onChanged(QString("custom"));
  settleLong();
  ASSERT_EQ(fake::callsOf("wire_session_set_image_quality").size(), 2u);
  EXPECT_EQ(fake::callsOf("wire_session_set_image_quality")[1].args.at(1), "custom");
  EXPECT_NE(overlay.findChild<QWidget*>("customImageQuality"), nullptr);
  OverlayDialogManager::of(context).dismissAll();
  fake::settle();
}

TEST_F(ToolbarBuildersTest, ShortcutsActOnTheLatestBuild) {
  fake::scriptReplies("wire_session_get_view_style", {fake::ok({std::string("original")})});
  build(toolbarViewStyle(remote));
  remote->shortcutModel().onTriggered("view_mode_custom");
  settleLong();
  const auto set = fake::callsOf("wire_session_set_view_style");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args.at(1), "custom");

  toolbarKeyboardToggles(remote);
  remote->shortcutModel().onTriggered("toggle_swap_ctrl_cmd");
  EXPECT_EQ(toggled(), (std::vector<std::string>{"allow_swap_key"}));
}

TEST_F(ToolbarBuildersTest, RegisteredFamiliesRebuildBeforeTheirAction) {
  bool mounted = true;
  fake::waitFor(registerToolbarShortcuts({.mounted = [&] { return mounted; }}, "peer-1", remote));
  // The view-only state changed after the registration: the refresher's build sees it.
  remote->ffiModel().peerStates("peer-1").setViewOnly(true);
  remote->shortcutModel().onTriggered("toggle_swap_left_right_mouse");
  EXPECT_TRUE(toggled().empty());

  remote->ffiModel().peerStates("peer-1").setViewOnly(false);
  remote->shortcutModel().onTriggered("toggle_quality_monitor");
  remote->shortcutModel().onTriggered("toggle_mute");
  EXPECT_EQ(toggled(), (std::vector<std::string>{"show-quality-monitor"}));

  // Once the page is gone a shortcut clears the session's handlers and does nothing.
  mounted = false;
  remote->shortcutModel().onTriggered("toggle_swap_left_right_mouse");
  EXPECT_EQ(toggled().size(), 1u);
  mounted = true;
  remote->shortcutModel().onTriggered("toggle_quality_monitor");
  EXPECT_EQ(toggled().size(), 1u) << "the handlers went with the page";
}

TEST_F(ToolbarBuildersTest, DisplaySwitchInPrivacyModeDependsOnPlatformAndVersion) {
  PeerInfo peer;
  peer.platform = "Mac OS";
  EXPECT_TRUE(allowDisplaySwitchInPrivacyMode(context, peer, "privacy_mode_impl_virtual_display"));
  peer.platform = "Windows";
  EXPECT_TRUE(allowDisplaySwitchInPrivacyMode(context, peer, "privacy_mode_impl_exclude_from_capture"));
  EXPECT_FALSE(allowDisplaySwitchInPrivacyMode(context, peer, "privacy_mode_impl_virtual_display"));
  peer.platform = "Linux";
  EXPECT_FALSE(allowDisplaySwitchInPrivacyMode(context, peer, "privacy_mode_impl_mag"));
}

}  // namespace
}  // namespace vantor::ui
