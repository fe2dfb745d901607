// test-label: server
// Display steps of a connection: switching, the captured set, refreshes, resolution changes and
// their restore, following the local cursor, and the capture-scale flag of the server.

#include "src/server/connection/display_switch.h"

#include "libs/grabix/src/x11/display.h"
#include "libs/zqh_common/src/lib/common.h"
#include "src/server/connection/session_registry.h"
#include "src/server/display_service/changed_resolutions.h"
#include "src/server/video_service/frame_ack.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/fake_displays.h"

#include <gtest/gtest.h>

namespace vantor::server {
namespace {

using testing::FakeDisplayHost;
using testing::make_display;
using testing::RecordingDisplayModes;
using zqh_common::Task;
using namespace std::chrono_literals;
namespace cfg = zqh_common::config;

class DisplaySteps : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_changed_resolutions_for_tests();
    clear_session_tables_for_tests();
    host = std::make_shared<FakeDisplayHost>(std::vector{make_display("left", 0, 0, 1920, 1080),
                                                         make_display("right", 1920, 0, 2560, 1440, 2.0)});
    set_display_host(host);
    modes = std::make_shared<RecordingDisplayModes>();
    platform::set_display_modes(modes);
    server = std::make_shared<SharedServer>();
    for (const char* name : {"monitor0", "window_focus"}) {
      server->write([&](Server& s) { s.add_service(ServiceState<ConnHandle>::create(name, false)); });
    }
    server->write([&](Server& s) { s.add_connection(handle, {}, 0); });
  }
  void TearDown() override {
    set_display_host(nullptr);
    platform::set_display_modes(nullptr);
    clear_changed_resolutions_for_tests();
    grabix::set_retina_capture(true);
  }

  std::set<std::string> subscriptions(ConnId id = 7) {
    return server->read([&](const Server& s) {
      std::set<std::string> names;
      for (const auto& [name, service] : s.services) {
        if (service->is_subscribed(id)) names.insert(name);
      }
      return names;
    });
  }
  std::optional<std::string> option(const std::string& service, const std::string& name) {
    return server->read([&](const Server& s) { return s.services.at(service)->get_option(name); });
  }
  DisplayPeer peer(const char* version = "1.3.0") const {
    return {&handle, false, true, zqh_common::get_version_number(version), true, false};
  }

  testkit::LogCapture logs;
  std::shared_ptr<FakeDisplayHost> host;
  std::shared_ptr<RecordingDisplayModes> modes;
  ServerPtr server;
  ConnHandle handle{7, std::nullopt, std::nullopt};
};

class ControlledSideDisplays : public testing::ControlledSide {
 protected:
  void SetUp() override {
    ControlledSide::SetUp();
    clear_changed_resolutions_for_tests();
    host = std::make_shared<FakeDisplayHost>(std::vector{make_display("left", 0, 0, 1920, 1080),
                                                         make_display("right", 1920, 0, 2560, 1440, 2.0)});
    set_display_host(host);
    modes = std::make_shared<RecordingDisplayModes>();
    platform::set_display_modes(modes);
    cfg::update_temporary_password();
  }
  void TearDown() override {
    ControlledSide::TearDown();
    platform::set_display_modes(nullptr);
  }
  std::shared_ptr<FakeDisplayHost> host;
  std::shared_ptr<RecordingDisplayModes> modes;
};

zqh::Misc switch_to(int display, int width = 0, int height = 0) {
  zqh::Misc misc;
  auto* sd = misc.mutable_switch_display();
  sd->set_display(display);
  sd->set_width(width);
  sd->set_height(height);
  return misc;
}

TEST_F(DisplaySteps, SwitchKeepsOrDropsTheOldDisplayByPeerVersion) {
  struct Case {
    const char* version;
    std::set<std::string> after;
  };
  for (const Case& c : {Case{"1.2.3", {"monitor1", "window_focus"}},
                        Case{"1.2.4", {"monitor0", "monitor1", "window_focus"}}}) {
    SCOPED_TRACE(c.version);
    SetUp();
    DisplaySwitch d(7, server);
    auto answers = d.on_misc(switch_to(1), peer(c.version));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].misc().switch_display().display(), 1);
    EXPECT_EQ(d.current(), 1u);
    EXPECT_EQ(subscriptions(), c.after);
    EXPECT_EQ(host->created(), std::vector<std::string>{"monitor1"});
  }
}

TEST_F(DisplaySteps, SwitchToTheCurrentOrAMissingDisplaySendsNothing) {
  DisplaySwitch d(7, server);
  EXPECT_TRUE(d.on_misc(switch_to(0), peer()).empty());
  EXPECT_TRUE(d.on_misc(switch_to(2), peer()).empty());
  EXPECT_TRUE(d.on_misc(switch_to(-1), peer()).empty());
  EXPECT_EQ(logs.count("Ignore switch to invalid Monitor index 2, available source count: 2"), 1u);
  auto camera = peer();
  camera.camera = true;
  EXPECT_TRUE(d.on_misc(switch_to(1), camera).empty());
  EXPECT_EQ(logs.count("Ignore switch to invalid Camera index 1, available source count: 0"), 1u);
  EXPECT_EQ(d.current(), 0u);
  EXPECT_EQ(subscriptions(), (std::set<std::string>{"monitor0", "window_focus"}));
}

TEST_F(DisplaySteps, SwitchWithASizeResizesTheNewDisplay) {
  DisplaySwitch d(7, server);
  auto answers = d.on_misc(switch_to(1, 1280, 720), peer());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(modes->snapshot(), (std::vector<RecordingDisplayModes::Change>{{"right", 1280, 720}}));
  // The original size is the display's logical size: pixels over scale.
  EXPECT_EQ(changed_resolutions().at("right"), (ChangedResolution{1280, 720, 1280, 720}));
}

TEST_F(DisplaySteps, CapturedSetDropsInvalidIndexesAndFollowsTheWindowOnlyWithOneDisplay) {
  DisplaySwitch d(7, server);
  auto p = peer();
  p.follow_remote_window = true;
  zqh::Misc misc;
  misc.mutable_capture_displays()->add_set(0);
  misc.mutable_capture_displays()->add_set(1);
  misc.mutable_capture_displays()->add_set(5);
  EXPECT_TRUE(d.on_misc(misc, p).empty());
  EXPECT_EQ(logs.count("Ignore 1 invalid Monitor indices, available source count: 2"), 1u);
  EXPECT_TRUE(d.captures_several());
  EXPECT_EQ(subscriptions(), (std::set<std::string>{"monitor0", "monitor1"}));

  zqh::Misc sub;
  sub.mutable_capture_displays()->add_sub(0);
  d.on_misc(sub, p);
  EXPECT_FALSE(d.captures_several());
  EXPECT_EQ(subscriptions(), (std::set<std::string>{"monitor1", "window_focus"}));

  zqh::Misc add_only;
  add_only.mutable_capture_displays()->add_add(0);
  d.on_misc(add_only, p);
  EXPECT_EQ(subscriptions(), (std::set<std::string>{"monitor0", "monitor1"})) << "an empty set keeps the captured set";

  zqh::Misc camera_set;
  camera_set.mutable_capture_displays()->add_set(0);
  auto camera = p;
  camera.camera = true;
  d.on_misc(camera_set, camera);
  EXPECT_EQ(logs.count("Ignore 1 invalid Camera indices, available source count: 0"), 1u);
  EXPECT_EQ(subscriptions(), (std::set<std::string>{"monitor0", "monitor1"}));
}

// A video service that counts how often the server asks it about a subscriber.
class CountingVideoService final : public Service {
 public:
  explicit CountingVideoService(const std::string& name) : inner_(ServiceState<ConnHandle>::create(name, false)) {}
  std::string name() const override { return inner_->name(); }
  void on_subscribe(ConnHandle handle) override { inner_->on_subscribe(std::move(handle)); }
  void on_unsubscribe(ConnId id) override { inner_->on_unsubscribe(id); }
  bool is_subscribed(ConnId id) const override {
    ++asked;
    return inner_->is_subscribed(id);
  }
  void join() override { inner_->join(); }
  std::optional<std::string> get_option(const std::string& name) const override { return inner_->get_option(name); }
  std::optional<std::string> set_option(const std::string& name, const std::string& value) override {
    return inner_->set_option(name, value);
  }
  bool is_active() const override { return inner_->is_active(); }

  mutable size_t asked = 0;

 private:
  std::shared_ptr<ServiceState<ConnHandle>> inner_;
};

// A peer that repeats an index in a request does no more to the services than naming it once:
// the server's write lock, which every connection waits for, is not held once per repeat.
TEST_F(DisplaySteps, CapturedSetTakesARepeatedIndexOnce) {
  auto counting = std::make_shared<CountingVideoService>("monitor1");
  server->write([&](Server& s) { s.add_service(counting); });
  DisplaySwitch d(7, server);
  constexpr int kRepeats = 100'000;
  zqh::Misc set;
  for (int i = 0; i < kRepeats; ++i) {
    set.mutable_capture_displays()->add_set(1);
    set.mutable_capture_displays()->add_add(0);
  }
  d.on_misc(set, peer());
  EXPECT_EQ(subscriptions(), (std::set<std::string>{"monitor0", "monitor1", "window_focus"}));
  zqh::Misc sub;
  for (int i = 0; i < kRepeats; ++i) sub.mutable_capture_displays()->add_sub(1);
  counting->asked = 0;
  d.on_misc(sub, peer());
  EXPECT_EQ(subscriptions(), (std::set<std::string>{"monitor0", "window_focus"}));
  EXPECT_LE(counting->asked, 4u) << "the service was asked once per repeated index";
  EXPECT_FALSE(d.captures_several());
}

TEST_F(DisplaySteps, RefreshAsksOneOrEveryVideoService) {
  DisplaySwitch d(7, server);
  d.on_misc(switch_to(1), peer());
  zqh::Misc one;
  one.set_refresh_video_display(1);
  d.on_misc(one, peer());
  EXPECT_EQ(option("monitor1", "refresh"), "1");
  EXPECT_EQ(option("monitor0", "refresh"), std::nullopt);
  zqh::Misc all;
  all.set_refresh_video(true);
  auto file_transfer = peer();
  file_transfer.video_session = false;
  d.on_misc(all, file_transfer);
  EXPECT_EQ(option("monitor0", "refresh"), std::nullopt) << "only screen and camera sessions refresh";
  d.on_misc(all, peer());
  EXPECT_EQ(option("monitor0", "refresh"), "1");
  EXPECT_EQ(option("window_focus", "refresh"), std::nullopt);
}

TEST_F(DisplaySteps, ResolutionChangesKeepTheFirstOriginalForTheRestore) {
  DisplaySwitch d(7, server);
  zqh::Misc first;
  first.mutable_change_resolution()->set_width(1280);
  first.mutable_change_resolution()->set_height(720);
  zqh::Misc second;
  second.mutable_change_display_resolution()->set_display(0);
  second.mutable_change_display_resolution()->mutable_resolution()->set_width(1024);
  second.mutable_change_display_resolution()->mutable_resolution()->set_height(768);

  auto no_keyboard = peer();
  no_keyboard.keyboard = false;
  d.on_misc(first, no_keyboard);
  auto camera = peer();
  camera.camera = true;
  d.on_misc(first, camera);
  EXPECT_TRUE(modes->snapshot().empty()) << "no keyboard permission or a camera session: no effect";
  EXPECT_TRUE(changed_resolutions().empty());

  modes->failure = "the X server refused the mode";
  d.on_misc(first, peer());
  modes->failure.clear();
  d.on_misc(second, peer());
  EXPECT_EQ(logs.count("Failed to change resolution 'left' to (1280,720): the X server refused the mode"), 1u);
  EXPECT_EQ(changed_resolutions().at("left"), (ChangedResolution{1920, 1080, 1024, 768}));

  // The last remote session ends: the display gets its first size back, once.
  { AuthedConnGuard remote(7, SessionScope::Remote, {"1", "a", 1}); }
  EXPECT_EQ(modes->snapshot().back(), (RecordingDisplayModes::Change{"left", 1920, 1080}));
  EXPECT_EQ(logs.count("Restore resolution of display 'left' to (1920, 1080)"), 1u);
  EXPECT_TRUE(changed_resolutions().empty());
  const auto changes = modes->snapshot().size();
  { AuthedConnGuard remote(8, SessionScope::Remote, {"1", "a", 1}); }
  EXPECT_EQ(modes->snapshot().size(), changes) << "nothing recorded: nothing restored";
}

TEST_F(DisplaySteps, RestoreWaitsForTheLastRemoteSessionAndGoesOnAfterAFailure) {
  record_changed_resolution("left", 1920, 1080, 800, 600);
  record_changed_resolution("right", 1280, 720, 640, 480);
  auto remote = std::make_unique<AuthedConnGuard>(1, SessionScope::Remote, PeerSessionKey{"1", "a", 1});
  { AuthedConnGuard forward(2, SessionScope::PortForward, {"1", "a", 1}); }
  EXPECT_TRUE(modes->snapshot().empty()) << "a remote session is still running";
  modes->failure = "no mode";
  remote.reset();
  EXPECT_EQ(modes->snapshot().size(), 2u);
  EXPECT_EQ(logs.count("Failed to restore resolution of display"), 2u);
  EXPECT_TRUE(changed_resolutions().empty());
}

TEST_F(DisplaySteps, ListingFailureOrAnIndexPastTheListChangesNothing) {
  DisplaySwitch d(7, server);
  zqh::Misc past;
  past.mutable_change_display_resolution()->set_display(2);
  past.mutable_change_display_resolution()->mutable_resolution()->set_width(800);
  past.mutable_change_display_resolution()->mutable_resolution()->set_height(600);
  d.on_misc(past, peer());
  host->set_listing_fails(true);
  past.mutable_change_display_resolution()->set_display(0);
  d.on_misc(past, peer());
  EXPECT_TRUE(modes->snapshot().empty());
  EXPECT_TRUE(changed_resolutions().empty());
}

TEST_F(DisplaySteps, MessageQueryAnswersWithTheDisplaysNotice) {
  DisplaySwitch d(7, server);
  zqh::Misc query;
  query.mutable_message_query()->set_switch_display(1);
  auto answers = d.on_misc(query, peer());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].misc().switch_display().width(), 2560);
  query.mutable_message_query()->set_switch_display(3);
  EXPECT_TRUE(d.on_misc(query, peer()).empty());
}

TEST_F(DisplaySteps, FollowingTheLocalCursorAndScalingItsPosition) {
  DisplaySwitch d(7, server);
  zqh::PeerInfo info;
  d.fill_peer_info(info);
  EXPECT_EQ(info.displays_size(), 2);
  EXPECT_FALSE(d.follow_current_display(100, 100)) << "the peer already shows that display";
  auto notice = d.follow_current_display(2000, 100);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->misc().follow_current_display(), 1);
  EXPECT_FALSE(d.follow_current_display(1920 + 1280, 100)) << "scaled past the right display's pixels";

  zqh::CursorPosition pos;
  pos.set_x(2000);
  pos.set_y(100);
  EXPECT_FALSE(d.scaled_cursor_position(pos)) << "the current display has scale 1";
  d.on_misc(switch_to(1), peer());
  auto scaled = d.scaled_cursor_position(pos);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->cursor_position().x(), 1920 + 160);
  EXPECT_EQ(scaled->cursor_position().y(), 200);
  pos.set_x(1920 + 1280);
  EXPECT_FALSE(d.scaled_cursor_position(pos)) << "outside the display it goes unchanged";

  // A display list that went out later replaces the connection's copy.
  google::protobuf::RepeatedPtrField<zqh::DisplayInfo> single;
  *single.Add() = make_display("left", 0, 0, 1920, 1080);
  d.set_display_list(single);
  pos.set_x(2000);
  EXPECT_FALSE(d.scaled_cursor_position(pos));
}

TEST_F(DisplaySteps, CaptureScaleFollowsTheNumberOfActiveVideoServices) {
  ConnHandle other(8, std::nullopt, std::nullopt);
  server->write([&](Server& s) {
    s.add_service(ServiceState<ConnHandle>::create("monitor1", false));
    s.refresh_capture_flag();
  });
  EXPECT_TRUE(grabix::retina_capture());
  server->write([&](Server& s) { s.add_connection(other, {}, 1); });
  EXPECT_FALSE(grabix::retina_capture()) << "two connections watch two displays";
  server->write([&](Server& s) { s.remove_connection(8); });
  EXPECT_TRUE(grabix::retina_capture());
  server->write([&](Server& s) { s.subscribe("monitor1", handle, true); });
  EXPECT_FALSE(grabix::retina_capture());
  server->write([&](Server& s) {
    s.add_service(ServiceState<ConnHandle>::create("camera0", false));
    s.subscribe("camera0", handle, true);
  });
  EXPECT_EQ(server->read([](const Server& s) { return s.count_video_subscriptions(7); }), 3u);
  server->write([&](Server& s) { s.capture_displays(handle, false, {}, false, true); });
  EXPECT_TRUE(grabix::retina_capture()) << "an empty list unsubscribes every video service, cameras included";
  EXPECT_EQ(server->read([](const Server& s) { return s.count_video_subscriptions(7); }), 0u);
}

// End to end: a logged-in peer switches to the second display with a size, and the display
// gets its own size back when the session ends.
TEST_F(ControlledSideDisplays, SwitchWithASizeOverTheWireAndTheRestoreAtTheEnd) {
  auto [peer, response] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  EXPECT_EQ(response->peer_info().displays_size(), 2);
  zqh::Message request;
  *request.mutable_misc() = switch_to(1, 1280, 720);
  auto notice = run([&]() -> Task<std::optional<zqh::Message>> {
    co_await peer->send(request);
    for (;;) {
      auto m = co_await peer->next(5000);
      if (!m || !*m) co_return std::nullopt;
      if ((*m)->has_misc() && (*m)->misc().has_switch_display()) co_return **m;
    }
  }());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->misc().switch_display().display(), 1);
  EXPECT_EQ(modes->snapshot(), (std::vector<RecordingDisplayModes::Change>{{"right", 1280, 720}}));
  EXPECT_EQ(host->created(), (std::vector<std::string>{"monitor0", "monitor1"}));
  peer.reset();
  for (int i = 0; i < 300 && modes->snapshot().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(modes->snapshot().back(), (RecordingDisplayModes::Change{"right", 1280, 720}))
      << "the original of a scale-2 display of 2560x1440 pixels";
}

// A camera session's screenshot is of a camera: it never leaves a request on a display's video,
// which would hand the peer a picture of the screen once anyone watches that display.
TEST_F(ControlledSideDisplays, CameraSessionScreenshotAsksForACameraNotTheScreen) {
  cfg::Config::set_option("enable-camera", "Y");
  auto [peer, response] = login([](zqh::LoginRequest& lr) { lr.mutable_view_camera(); }, cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  zqh::Message request;
  request.mutable_screenshot_request()->set_display(0);
  request.mutable_screenshot_request()->set_sid("shot");
  auto answer = run([&]() -> Task<std::optional<zqh::ScreenshotResponse>> {
    co_await peer->send(request);
    for (;;) {
      auto m = co_await peer->next(5000);
      if (!m || !*m) co_return std::nullopt;
      if ((*m)->has_screenshot_response()) co_return (*m)->screenshot_response();
    }
  }());
  const bool left_on_screen = take_screenshot_request(VideoSourceKind::Display, 0).has_value();
  EXPECT_FALSE(left_on_screen);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sid(), "shot");
  EXPECT_EQ(answer->msg(), "Failed to get camera 0, cameras len: 0");
}

// Cursor positions that services queue follow the displays announced to the peer: the peer is
// told when the local cursor moves onto another display, positions on a scale-2 display are
// given in its pixels, and a later display list replaces the one the login announced.
TEST_F(ControlledSideDisplays, QueuedCursorPositionsFollowTheAnnouncedDisplays) {
  auto [peer, response] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  zqh::Message follow;
  follow.mutable_misc()->mutable_option()->set_follow_remote_cursor(zqh::OptionMessage::Yes);
  run(peer->send(follow));
  zqh::Message request;
  *request.mutable_misc() = switch_to(1);
  run(peer->send(request));
  auto handle = [&] {
    for (int i = 0; i < 200; ++i) {
      auto h = server->read([](const Server& s) { return s.connections.empty() ? std::optional<ConnHandle>() : std::optional<ConnHandle>(s.connections.begin()->second); });
      if (h && server->read([&](const Server& s) { return s.services.count("monitor1") && s.services.at("monitor1")->is_subscribed(h->id()); })) return h;
      std::this_thread::sleep_for(5ms);
    }
    return std::optional<ConnHandle>();
  }();
  ASSERT_TRUE(handle);
  auto cursor_at = [](int x, int y) {
    auto m = std::make_shared<zqh::Message>();
    m->mutable_cursor_position()->set_x(x);
    m->mutable_cursor_position()->set_y(y);
    return m;
  };
  // The positions the peer receives, and the displays it is told to follow, until `last_x`.
  auto receive_until = [&](int last_x) {
    return run([&]() -> Task<std::vector<std::string>> {
      std::vector<std::string> seen;
      for (;;) {
        auto m = co_await peer->next(5000);
        if (!m || !*m) co_return seen;
        if ((*m)->has_misc() && (*m)->misc().union_case() == zqh::Misc::kFollowCurrentDisplay) {
          seen.push_back("follow " + std::to_string((*m)->misc().follow_current_display()));
        } else if ((*m)->has_cursor_position()) {
          const auto& p = (*m)->cursor_position();
          seen.push_back(std::to_string(p.x()) + "," + std::to_string(p.y()));
          if (p.x() == last_x) co_return seen;
        }
      }
    }());
  };
  handle->send(cursor_at(2000, 100));
  handle->send(cursor_at(100, 100));
  EXPECT_EQ(receive_until(100), (std::vector<std::string>{"2080,200", "follow 0", "100,100"}));

  auto list = std::make_shared<zqh::Message>();
  *list->mutable_peer_info()->add_displays() = make_display("left", 0, 0, 1920, 1080);
  handle->send(list);
  handle->send(cursor_at(2000, 101));
  EXPECT_EQ(receive_until(2000), (std::vector<std::string>{"2000,101"}))
      << "the new list has no second display to scale for";
}

}  // namespace
}  // namespace vantor::server
