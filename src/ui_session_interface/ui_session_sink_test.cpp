// test-label: session tsan
// What the UI sees of a session: the events of its views (exact JSON), the lending of decoded
// frames, the hand-off to the texture plugin, the registry of sessions and views with the
// count the server process hears, what a session keeps of its options and resolutions, and
// the windows' global event streams.
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/compress.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/client/ui_events.h"
#include "src/ui_ffi/vantor_wire.h"
#include "src/ui_session_interface/global_events.h"
#include "src/ui_session_interface/registry.h"
#include "src/ui_session_interface/session_object.h"
#include "src/ui_session_interface/ui_session_sink.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/ipc_server.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/port_capture.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <cstring>
#include <thread>

// The texture plugin as the UI exports it from its program.
struct PluginCall {
  uintptr_t texture;
  std::vector<uint8_t> pixels;
  int32_t width, height, align;
};
static std::mutex g_plugin_mutex;
static std::vector<PluginCall> g_plugin_calls;
extern "C" __attribute__((visibility("default"))) void UiRgbaRendererPluginOnRgba(uintptr_t texture, const uint8_t* data,
                                                                                int32_t len, int32_t width,
                                                                                int32_t height, int32_t align) {
  std::lock_guard lock(g_plugin_mutex);
  g_plugin_calls.push_back({texture, std::vector<uint8_t>(data, data + len), width, height, align});
}

namespace vantor::ui_session_interface {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using namespace std::chrono_literals;

SessionId id_of(uint8_t n) {
  SessionId id;
  id.bytes.fill(n);
  return id;
}

grabix::RgbImage picture(size_t w, size_t h, uint8_t fill) {
  return grabix::RgbImage{std::vector<uint8_t>(w * h * 4, fill), w, h, grabix::RgbLayout::Bgra, 1};
}

class UiSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
  }
  // A view `id` with stream `port` showing `displays`.
  void add_view(UiSessionSink& s, SessionId id, int64_t port, std::vector<int32_t> displays = {}) {
    s.write_views([&](ViewMap& views) {
      SessionView v;
      v.stream = ui_ffi::PortSink{port};
      v.displays = std::move(displays);
      views[id] = std::move(v);
    });
  }
  // The JSON events a port received (stream items [0, [0, text]]).
  static std::vector<json> events(int64_t port) {
    std::vector<json> out;
    for (auto& p : PortCapture::instance().posts(port)) {
      if (p[0] == 0 && p[1][0] == 0) out.push_back(p[1][1] == "close" ? json("close") : json::parse(p[1][1].get<std::string>()));
    }
    return out;
  }
  static std::vector<json> notices(int64_t port, int tag) {
    std::vector<json> out;
    for (auto& p : PortCapture::instance().posts(port))
      if (p[1][0] == tag) out.push_back(p[1]);
    return out;
  }

  testkit::TempConfigHome home;
};

zqh::PeerInfo peer(const std::string& version) {
  zqh::PeerInfo info;
  info.set_username("ann");
  info.set_hostname("box");
  info.set_platform("Linux");
  info.set_version(version);
  info.set_current_display(1);
  info.mutable_features()->set_privacy_mode(true);
  auto* d = info.add_displays();
  d->set_width(2880);
  d->set_height(1800);
  d->set_scale(2.0);
  d->mutable_original_resolution()->set_width(2880);
  d->mutable_original_resolution()->set_height(1800);
  auto* e = info.add_displays();
  e->set_x(2880);
  e->set_width(1024);
  e->set_height(768);
  e->set_cursor_embedded(true);
  info.mutable_resolutions()->add_resolutions()->set_width(800);
  info.mutable_resolutions()->mutable_resolutions(0)->set_height(600);
  return info;
}

// Two views of one session: ports 1 (view A) and 2 (view B).
TEST_F(UiSinkTest, EventsReachTheViewsTheyAreFor) {
  const SessionId a = id_of(0xa), b = id_of(0xb);
  const json peer_info_json =
       json{{"name", "peer_info"}, {"username", "ann"}, {"hostname", "box"}, {"platform", "Linux"}, {"sas_enabled", "false"},
            {"displays", R"([{"cursor_embedded":0,"height":1800,"original_height":1800,"original_width":2880,"scaled_width":1440,"width":2880,"x":0,"y":0},{"cursor_embedded":1,"height":768,"width":1024,"x":2880,"y":0}])"},
            {"version", "1.1.9"}, {"features", R"({"privacy_mode":0})"}, {"current_display", "1"},
            {"resolutions", R"([{"height":600,"width":800}])"}, {"platform_additions", ""}};
  struct Case {
    const char* name;
    std::function<void(UiSessionSink&)> raise;
    std::optional<json> to_a, to_b;  // nothing: that view gets no event
  } cases[] = {
      {"cursor id", [](UiSessionSink& s) { s.set_cursor_id("7"); }, json{{"name", "cursor_id"}, {"id", "7"}},
       json{{"name", "cursor_id"}, {"id", "7"}}},
      {"msgbox without retry",
       [](UiSessionSink& s) { s.msgbox("error", "Connection Error", "gone", "", false); },
       json{{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "gone"}, {"link", ""}, {"hasRetry", ""}},
       json{{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "gone"}, {"link", ""}, {"hasRetry", ""}}},
      {"msgbox with retry", [](UiSessionSink& s) { s.msgbox("error", "T", "x", "l", true); },
       json{{"name", "msgbox"}, {"type", "error"}, {"title", "T"}, {"text", "x"}, {"link", "l"}, {"hasRetry", "true"}},
       json{{"name", "msgbox"}, {"type", "error"}, {"title", "T"}, {"text", "x"}, {"link", "l"}, {"hasRetry", "true"}}},
      {"trusted-device error is a toast", [](UiSessionSink& s) { s.msgbox("custom-error-trusted-device", "t", "bad", "l", true); },
       json{{"name", "toast"}, {"type", "error"}, {"text", "bad"}, {"dur_msec", 10000}},
       json{{"name", "toast"}, {"type", "error"}, {"text", "bad"}, {"dur_msec", 10000}}},
      {"follow display with two views", [](UiSessionSink& s) { s.follow_current_display(1); }, std::nullopt, std::nullopt},
      {"screenshot answer to its view", [a](UiSessionSink& s) { s.handle_screenshot_resp(a.to_text(), ""); },
       json{{"name", "screenshot"}, {"msg", ""}}, std::nullopt},
      {"screenshot answer with a bad id", [](UiSessionSink& s) { s.handle_screenshot_resp("not-a-uuid", "x"); },
       std::nullopt, std::nullopt},
      {"fields become strings", [](UiSessionSink& s) { s.push_event("permission", {{"keyboard", true}}); },
       json{{"name", "permission"}, {"keyboard", "true"}}, json{{"name", "permission"}, {"keyboard", "true"}}},
      {"a field called name is overwritten", [](UiSessionSink& s) { s.push_event("cancel_msgbox", {{"name", "x"}, {"tag", "t"}}); },
       json{{"name", "cancel_msgbox"}, {"tag", "t"}}, json{{"name", "cancel_msgbox"}, {"tag", "t"}}},
      {"JSON fields skip the excluded view",
       [a](UiSessionSink& s) { s.push_event_json("sync_peer_option", {{"k", "view-only"}, {"v", true}}, std::nullopt, {a}); },
       std::nullopt, json{{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", true}}},
      {"display switch without an original resolution",
       [](UiSessionSink& s) {
         zqh::SwitchDisplay sd;
         sd.set_display(1);
         sd.set_x(-1920);
         sd.set_width(1920);
         sd.set_height(1080);
         s.push_event("switch_display", client::switch_display_fields(sd));
       },
       json{{"name", "switch_display"}, {"display", "1"}, {"x", "-1920"}, {"y", "0"}, {"width", "1920"}, {"height", "1080"},
            {"cursor_embedded", "0"}, {"resolutions", "[]"}, {"original_width", "0"}, {"original_height", "0"}},
       json{{"name", "switch_display"}, {"display", "1"}, {"x", "-1920"}, {"y", "0"}, {"width", "1920"}, {"height", "1080"},
            {"cursor_embedded", "0"}, {"resolutions", "[]"}, {"original_width", "0"}, {"original_height", "0"}}},
      {"display list update",
       [](UiSessionSink& s) {
         google::protobuf::RepeatedPtrField<zqh::DisplayInfo> displays;
         displays.Add()->set_width(800);
         s.sync_peer_info(displays);
       },
       json{{"name", "sync_peer_info"}, {"displays", R"([{"cursor_embedded":0,"height":0,"width":800,"x":0,"y":0}])"}},
       json{{"name", "sync_peer_info"}, {"displays", R"([{"cursor_embedded":0,"height":0,"width":800,"x":0,"y":0}])"}}},
      {"display list with a scale too small for a scaled width",
       [](UiSessionSink& s) {
         google::protobuf::RepeatedPtrField<zqh::DisplayInfo> displays;
         displays.Add()->set_width(800);
         displays.Mutable(0)->set_scale(1e-300);
         s.sync_peer_info(displays);
       },
       json{{"name", "sync_peer_info"}, {"displays", R"([{"cursor_embedded":0,"height":0,"width":800,"x":0,"y":0}])"}},
       json{{"name", "sync_peer_info"}, {"displays", R"([{"cursor_embedded":0,"height":0,"width":800,"x":0,"y":0}])"}}},
      {"windows sessions",
       [](UiSessionSink& s) {
         zqh::WindowsSessions ws;
         auto* w = ws.add_sessions();
         w->set_sid(2);
         w->set_name("Console");
         w->set_qv_logon_time(1700000000);
         w->set_qv_current(true);
         s.set_multiple_windows_session(ws);
       },
       json{{"name", "set_multiple_windows_session"},
            {"windows_sessions",
             R"([{"name":"Console","qv_client_ip":"","qv_client_name":"","qv_current":"true","qv_has_id":"false","qv_logon_time":"1700000000","qv_state":"0","qv_station":"","qv_user":"","sid":"2"}])"}},
       json{{"name", "set_multiple_windows_session"},
            {"windows_sessions",
             R"([{"name":"Console","qv_client_ip":"","qv_client_name":"","qv_current":"true","qv_has_id":"false","qv_logon_time":"1700000000","qv_state":"0","qv_station":"","qv_user":"","sid":"2"}])"}}},
      {"withdrawn message box", [](UiSessionSink& s) { s.cancel_msgbox("input-2fa"); },
       json{{"name", "cancel_msgbox"}, {"tag", "input-2fa"}}, json{{"name", "cancel_msgbox"}, {"tag", "input-2fa"}}},
      {"switch back", [](UiSessionSink& s) { s.switch_back("123456789"); },
       json{{"name", "switch_back"}, {"peer_id", "123456789"}}, json{{"name", "switch_back"}, {"peer_id", "123456789"}}},
      {"peer below 1.2.0",
       [](UiSessionSink& s) { s.set_peer_info(peer("1.1.9")); },
       peer_info_json, peer_info_json},
  };
  int64_t port = 10;
  for (auto& c : cases) {
    UiSessionSink sink;
    const int64_t pa = ++port, pb = ++port;
    add_view(sink, a, pa);
    add_view(sink, b, pb);
    c.raise(sink);
    auto ea = events(pa), eb = events(pb);
    EXPECT_EQ(ea.size(), c.to_a ? 1u : 0u) << c.name;
    EXPECT_EQ(eb.size(), c.to_b ? 1u : 0u) << c.name;
    if (c.to_a && !ea.empty()) { EXPECT_EQ(ea[0], *c.to_a) << c.name; }
    if (c.to_b && !eb.empty()) { EXPECT_EQ(eb[0], *c.to_b) << c.name; }
  }
}

TEST_F(UiSinkTest, TerminalAnswersAndQualityStatusKeepTheirShapes) {
  auto terminal = [](const std::function<void(zqh::TerminalResponse&)>& fill) {
    zqh::TerminalResponse r;
    fill(r);
    return r;
  };
  const std::string output = "ls\r\nfile.txt\r\n";
  const auto packed = zqh_common::compress_frame(std::span(reinterpret_cast<const uint8_t*>(output.data()), output.size()));
  const json quality_all_empty = {{"name", "update_quality_status"}, {"speed", ""}, {"fps", "{}"}, {"delay", ""},
                                  {"target_bitrate", ""}, {"codec_format", ""}, {"chroma", ""}};
  struct Case {
    const char* name;
    std::function<void(UiSessionSink&)> raise;
    std::optional<json> want;  // nothing: no event
  } cases[] = {
      {"opened", [&](UiSessionSink& s) { s.handle_terminal_response(terminal([](auto& r) {
         auto* o = r.mutable_opened();
         o->set_terminal_id(2); o->set_success(true); o->set_message("ok"); o->set_pid(77);
         o->set_service_id("svc"); o->add_persistent_sessions(1); o->add_persistent_sessions(3);
       })); },
       json{{"name", "terminal_response"}, {"type", "opened"}, {"terminal_id", 2}, {"success", true}, {"message", "ok"},
            {"pid", 77}, {"service_id", "svc"}, {"replay_terminal_output", false}, {"persistent_sessions", {1, 3}}}},
      {"opened without sessions", [&](UiSessionSink& s) { s.handle_terminal_response(terminal([](auto& r) {
         r.mutable_opened()->set_terminal_id(1);
       })); },
       json{{"name", "terminal_response"}, {"type", "opened"}, {"terminal_id", 1}, {"success", false}, {"message", ""},
            {"pid", 0}, {"service_id", ""}, {"replay_terminal_output", false}}},
      {"closed", [&](UiSessionSink& s) { s.handle_terminal_response(terminal([](auto& r) {
         r.mutable_closed()->set_terminal_id(2); r.mutable_closed()->set_exit_code(-1);
       })); },
       json{{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", 2}, {"exit_code", -1}}},
      {"error", [&](UiSessionSink& s) { s.handle_terminal_response(terminal([](auto& r) {
         r.mutable_error()->set_terminal_id(4); r.mutable_error()->set_message("no shell");
       })); },
       json{{"name", "terminal_response"}, {"type", "error"}, {"terminal_id", 4}, {"message", "no shell"}}},
      {"plain data", [&](UiSessionSink& s) { s.handle_terminal_response(terminal([&](auto& r) {
         r.mutable_data()->set_terminal_id(2); r.mutable_data()->set_data(output);
       })); },
       json{{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", 2}, {"data", "bHMNCmZpbGUudHh0DQo="}}},
      {"compressed data", [&](UiSessionSink& s) { s.handle_terminal_response(terminal([&](auto& r) {
         r.mutable_data()->set_terminal_id(2);
         r.mutable_data()->set_data(std::string(packed.begin(), packed.end()));
         r.mutable_data()->set_compressed(true);
       })); },
       json{{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", 2}, {"data", "bHMNCmZpbGUudHh0DQo="}}},
      {"broken compressed data", [&](UiSessionSink& s) { s.handle_terminal_response(terminal([&](auto& r) {
         r.mutable_data()->set_terminal_id(2); r.mutable_data()->set_data("not zstd"); r.mutable_data()->set_compressed(true);
       })); },
       json{{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", 2}, {"data", ""}}},
      {"no kind", [&](UiSessionSink& s) { s.handle_terminal_response(zqh::TerminalResponse()); }, std::nullopt},
      {"quality from a delay probe", [](UiSessionSink& s) {
         client::QualityStatus q;
         q.delay = 12;
         q.target_bitrate = 3000;
         s.push_event("update_quality_status", client::quality_status_fields(q));
       },
       json{{"name", "update_quality_status"}, {"speed", ""}, {"fps", "{}"}, {"delay", "12"}, {"target_bitrate", "3000"},
            {"codec_format", ""}, {"chroma", ""}}},
      {"quality report", [](UiSessionSink& s) {
         client::QualityStatus q;
         q.speed = "1.2MB/s";
         q.fps = {{1, 25}, {0, 30}};
         q.codec_format = "VP9";
         q.chroma = "4:2:0";
         s.push_event("update_quality_status", client::quality_status_fields(q));
       },
       json{{"name", "update_quality_status"}, {"speed", "1.2MB/s"}, {"fps", R"({"0":30,"1":25})"}, {"delay", ""},
            {"target_bitrate", ""}, {"codec_format", "VP9"}, {"chroma", "4:2:0"}}},
      {"empty quality", [](UiSessionSink& s) {
         s.push_event("update_quality_status", client::quality_status_fields({}));
       },
       quality_all_empty},
  };
  int64_t port = 300;
  for (const auto& c : cases) {
    UiSessionSink sink;
    add_view(sink, id_of(0x30), ++port);
    c.raise(sink);
    auto got = events(port);
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0], *c.want) << c.name;
  }
}

TEST_F(UiSinkTest, OneViewFollowsTheDisplayAndViewsWithoutStreamsAreSkipped) {
  UiSessionSink sink;
  add_view(sink, id_of(1), 300);
  sink.write_views([](ViewMap& v) { v[id_of(2)] = SessionView{}; });
  EXPECT_EQ(sink.view_count(), 2u);
  sink.write_views([](ViewMap& v) { v.erase(id_of(2)); });
  sink.follow_current_display(2);
  EXPECT_EQ(events(300), (std::vector<json>{json{{"name", "follow_current_display"}, {"display_idx", "2"}}}));
}

TEST_F(UiSinkTest, PeerVersionSetsTheViewsMultiDisplayFlag) {
  for (auto [version, multi] : {std::pair{"1.2.3", false}, {"1.2.4", true}, {"1.5.3", true}}) {
    UiSessionSink sink;
    add_view(sink, id_of(1), 301);
    add_view(sink, id_of(2), 302);
    sink.set_peer_info(peer(version));
    sink.read_views([&](const ViewMap& views) {
      for (auto& [id, v] : views) EXPECT_EQ(v.renderer->multi_display(), multi) << version;
    });
    ASSERT_TRUE(sink.peer_info());
    EXPECT_EQ(sink.peer_info()->version(), version);
  }
}

TEST_F(UiSinkTest, CursorImagesReachEveryViewAsTheirOwnItem) {
  UiSessionSink sink;
  add_view(sink, id_of(1), 310);
  sink.set_cursor_data(client::DecodedCursor{42, 1, 2, 1, 1, std::string("\x10\x20\x30\xff", 4)});
  EXPECT_EQ(notices(310, 3), (std::vector<json>{json::array({3, "42", 1, 2, 1, 1, json::array({16, 32, 48, 255})})}));
}

// One view showing display 0: a stored picture is lent until it is given back; pictures that
// arrive meanwhile are dropped without a notice.
TEST_F(UiSinkTest, ALentPictureIsNeverOverwritten) {
  UiSessionSink sink;
  const SessionId v = id_of(3);
  add_view(sink, v, 320);
  EXPECT_EQ(sink.get_rgba(v, 0), nullptr) << "no picture yet";
  auto first = picture(4, 2, 0x11);
  sink.on_rgba(0, first);
  const uint8_t* lent = sink.get_rgba(v, 0);
  ASSERT_NE(lent, nullptr);
  EXPECT_EQ(lent[0], 0x11);
  EXPECT_EQ(sink.get_rgba_size(0), 32u);
  auto second = picture(4, 2, 0x22);
  sink.on_rgba(0, second);
  EXPECT_EQ(lent[0], 0x11) << "the lent picture changed";
  EXPECT_EQ(notices(320, 1).size(), 1u) << "a dropped picture was announced";
  sink.next_rgba(0, v);
  EXPECT_EQ(sink.get_rgba(v, 0), nullptr) << "given back";
  EXPECT_EQ(sink.get_rgba_size(0), 32u) << "the size stays known";
  auto third = picture(4, 2, 0x33);
  sink.on_rgba(0, third);
  EXPECT_EQ(notices(320, 1), (std::vector<json>{json::array({1, 0}), json::array({1, 0})}));
  ASSERT_NE(sink.get_rgba(v, 0), nullptr);
  EXPECT_EQ(sink.get_rgba(v, 0)[0], 0x33);
  EXPECT_EQ(sink.get_rgba(v, 1), nullptr) << "a display without pictures";
}

// Two views show display 0; view B still reads its loan when view A gives the slot back.
TEST_F(UiSinkTest, AnotherViewsReturnDoesNotEndALoan) {
  UiSessionSink sink;
  const SessionId a = id_of(4), b = id_of(5);
  add_view(sink, a, 330, {0});
  add_view(sink, b, 331, {0});
  auto p1 = picture(8, 8, 0x41);
  sink.on_rgba(0, p1);
  EXPECT_EQ(notices(330, 1).size(), 1u);
  EXPECT_EQ(notices(331, 1).size(), 1u);
  const uint8_t* lent_a = sink.get_rgba(a, 0);
  const uint8_t* lent_b = sink.get_rgba(b, 0);
  ASSERT_EQ(lent_a, lent_b);
  sink.next_rgba(0, a);
  auto p2 = picture(8, 8, 0x42);
  sink.on_rgba(0, p2);
  EXPECT_NE(p2.data.data(), lent_b) << "the decoder got a vector that is still lent";
  for (int i = 0; i < 5; ++i) {
    sink.next_rgba(0, a);
    auto more = picture(8, 8, static_cast<uint8_t>(0x50 + i));
    sink.on_rgba(0, more);
    EXPECT_NE(more.data.data(), lent_b);
  }
  EXPECT_EQ(lent_b[0], 0x41) << "a lent picture was written";
  EXPECT_EQ(sink.buffer_count(0), 2u) << "the current picture and B's loan";
  sink.next_rgba(0, b);
  EXPECT_EQ(sink.buffer_count(0), 1u);

  // Switching the rendering path drops the buffers but not a loan.
  auto p3 = picture(8, 8, 0x61);
  sink.on_rgba(0, p3);
  const uint8_t* lent = sink.get_rgba(a, 0);
  ASSERT_NE(lent, nullptr);
  const uint8_t before = lent[0];
  zqh_common::config::LocalConfig::set_option("use-texture-render", "N");
  sink.update_use_texture_render();
  EXPECT_EQ(sink.get_rgba_size(0), 0u);
  EXPECT_EQ(sink.get_rgba(b, 0), nullptr);
  EXPECT_EQ(lent[0], before);
  sink.next_rgba(0, a);
  EXPECT_EQ(sink.buffer_count(0), 0u);
}

// A second window on display 1 is added before its stream is attached: a picture of display 1
// that arrives in between reaches no view, and must not keep the next one from being stored and
// announced once the stream is there.
TEST_F(UiSinkTest, APictureNoViewWasToldOfDoesNotHoldBackTheNext) {
  UiSessionSink sink;
  const SessionId first = id_of(6), second = id_of(7);
  add_view(sink, first, 385, {0});
  sink.write_views([&](ViewMap& views) { views[second].displays = {1}; });
  auto unseen = picture(4, 2, 0x71);
  sink.on_rgba(1, unseen);
  EXPECT_TRUE(notices(385, 1).empty());
  sink.write_views([&](ViewMap& views) { views[second].stream = ui_ffi::PortSink{386}; });
  auto shown = picture(4, 2, 0x72);
  sink.on_rgba(1, shown);
  EXPECT_EQ(notices(386, 1), (std::vector<json>{json::array({1, 1})}));
  const uint8_t* lent = sink.get_rgba(second, 1);
  ASSERT_NE(lent, nullptr);
  EXPECT_EQ(lent[0], 0x72);
}

TEST_F(UiSinkTest, TexturesReceiveFramesThroughThePluginSymbol) {
  {
    std::lock_guard lock(g_plugin_mutex);
    g_plugin_calls.clear();
  }
  testkit::LogCapture logs;
  VideoRenderer r;  // finds the symbol this program exports
  const std::vector<uint8_t> bgra(2 * 2 * 4, 0x7f);
  const DecodedFrame frame{bgra.data(), bgra.size(), 2, 2, 64};
  EXPECT_FALSE(r.on_rgba(0, frame)) << "no texture";
  r.register_texture(0, 0x1000);
  EXPECT_TRUE(r.on_rgba(0, frame)) << "first frame";
  EXPECT_FALSE(r.on_rgba(0, frame));
  r.register_texture(0, 0x1000);
  EXPECT_EQ(logs.count("texture_rgba_ptr is not null"), 0u);
  r.register_texture(0, 0x2000);
  EXPECT_EQ(logs.count("texture_rgba_ptr is not null and not equal to ptr, replace 4096 to 8192"), 1u);
  EXPECT_TRUE(r.on_rgba(0, frame)) << "a new texture shows a first frame again";
  r.set_size(0, 3, 3);
  EXPECT_FALSE(r.on_rgba(0, frame)) << "a frame of another size than the UI expects";
  EXPECT_EQ(logs.count("width/height mismatch: (3, 3) != (2, 2)"), 1u);
  r.set_size(0, 2, 2);
  EXPECT_TRUE(r.on_rgba(0, frame));
  r.reset_rendered();
  EXPECT_TRUE(r.on_rgba(0, frame));
  // Without the multi-display flag any display's frames go to the one texture.
  EXPECT_FALSE(r.on_rgba(5, frame));
  r.set_multi_display(true);
  EXPECT_FALSE(r.on_rgba(5, frame)) << "display 5 has no texture";
  r.register_texture(0, 0);
  EXPECT_FALSE(r.on_rgba(0, frame)) << "removed";
  std::lock_guard lock(g_plugin_mutex);
  ASSERT_EQ(g_plugin_calls.size(), 6u);
  EXPECT_EQ(g_plugin_calls[0].texture, 0x1000u);
  EXPECT_EQ(g_plugin_calls[2].texture, 0x2000u);
  EXPECT_EQ(g_plugin_calls[0].pixels, bgra);
  EXPECT_EQ(g_plugin_calls[0].align, 64);
}

TEST_F(UiSinkTest, TextureRenderingTellsTheViewOnceAndLendsNothing) {
  zqh_common::config::LocalConfig::set_option("use-texture-render", "Y");
  UiSessionSink sink;
  EXPECT_TRUE(sink.use_texture_render());
  const SessionId v = id_of(6);
  add_view(sink, v, 340);
  sink.read_views([](const ViewMap& views) { views.begin()->second.renderer->register_texture(0, 0x3000); });
  for (int i = 0; i < 3; ++i) {
    auto p = picture(2, 2, 1);
    sink.on_rgba(0, p);
  }
  EXPECT_EQ(notices(340, 2), (std::vector<json>{json::array({2, 0, false})}));
  EXPECT_TRUE(notices(340, 1).empty());
  EXPECT_EQ(sink.get_rgba(v, 0), nullptr);
  zqh_common::config::LocalConfig::set_option("use-texture-render", "");
}

// A decoder at 240 frames a second and two UI views borrowing, reading slowly and giving back,
// while the rendering path is switched now and then: no borrowed picture ever changes, and the
// session never holds more than the current picture and one loan per view.
TEST_F(UiSinkTest, LentPicturesStayUnchangedUnderLoad) {
  UiSessionSink sink;
  const SessionId a = id_of(0x71), b = id_of(0x72);
  add_view(sink, a, 370, {0});
  add_view(sink, b, 371, {0});
  std::atomic<bool> stop{false};
  std::atomic<int> changed{0}, borrowed{0};
  std::atomic<size_t> most_buffers{0};
  std::thread decoder([&] {
    auto image = picture(64, 64, 0);
    for (int frame = 1; !stop.load(); ++frame) {
      image.data.assign(64 * 64 * 4, static_cast<uint8_t>(frame));
      image.width = image.height = 64;
      sink.on_rgba(0, image);
      size_t n = sink.buffer_count(0), seen = most_buffers.load();
      while (n > seen && !most_buffers.compare_exchange_weak(seen, n)) {}
      std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / 240));
    }
  });
  auto ui = [&](SessionId view, int hold_us) {
    while (!stop.load()) {
      const uint8_t* p = sink.get_rgba(view, 0);
      if (!p) {
        std::this_thread::sleep_for(200us);
        continue;
      }
      const uint8_t first = p[0];
      std::this_thread::sleep_for(std::chrono::microseconds(hold_us));
      for (size_t i = 0; i < 64 * 64 * 4; i += 97)
        if (p[i] != first) changed.fetch_add(1);
      borrowed.fetch_add(1);
      sink.next_rgba(0, view);
    }
  };
  std::thread ui_a(ui, a, 3000), ui_b(ui, b, 9000);
  std::thread toggler([&] {
    for (int i = 0; i < 10 && !stop.load(); ++i) {
      std::this_thread::sleep_for(70ms);
      zqh_common::config::LocalConfig::set_option("use-texture-render", i % 2 ? "" : "Y");
      sink.update_use_texture_render();
    }
  });
  std::this_thread::sleep_for(1500ms);
  stop.store(true);
  for (auto* t : {&decoder, &ui_a, &ui_b, &toggler}) t->join();
  zqh_common::config::LocalConfig::set_option("use-texture-render", "");
  EXPECT_EQ(changed.load(), 0) << "a borrowed picture changed";
  EXPECT_GT(borrowed.load(), 10);
  EXPECT_LE(most_buffers.load(), 3u) << "the current picture plus one loan per view";
}

class RegistryTest : public UiSinkTest {
 protected:
  AddSession add(SessionId id, std::string peer) {
    AddSession a;
    a.session_id = id;
    a.peer_id = std::move(peer);
    return a;
  }
};

TEST_F(RegistryTest, ViewsOfOnePeerShareASessionPerConnectionType) {
  const SessionId a = id_of(0x21), b = id_of(0x22), c = id_of(0x23);
  auto first = session_add(add(a, "reg-peer-1"));
  ASSERT_TRUE(first);
  auto second = session_add(add(b, "reg-peer-1"));
  ASSERT_TRUE(second);
  EXPECT_EQ(first->session, second->session);
  EXPECT_EQ(peer_get_sessions_count("reg-peer-1", zqh::DEFAULT_CONN), 2u);
  EXPECT_EQ(peer_get_sessions_count("reg-peer-1", 9), 2u) << "an unknown type counts as the desktop";
  auto files = add(c, "reg-peer-1");
  files.file_transfer = true;
  auto third = session_add(files);
  ASSERT_TRUE(third);
  EXPECT_NE(third->session, first->session);
  EXPECT_EQ(peer_get_sessions_count("reg-peer-1", zqh::FILE_TRANSFER), 1u);
  EXPECT_EQ(zqh_common::config::LocalConfig::get_remote_id(), "reg-peer-1");

  auto again = session_add(add(a, "reg-peer-other"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "same session id is found");
  auto as_files = add(a, "reg-peer-1");
  as_files.file_transfer = true;
  EXPECT_EQ(session_add(as_files).error().message, "same session id is found with different conn type?");

  EXPECT_EQ(get_session_by_session_id(b)->session, first->session);
  EXPECT_FALSE(get_session_by_session_id(id_of(0x29)));

  // Current view.
  EXPECT_FALSE(set_cur_session_id(id_of(0x29)));
  EXPECT_TRUE(set_cur_session_id(c));
  EXPECT_EQ(get_cur_session_peer_id(), "") << "the current view is a file transfer";
  EXPECT_TRUE(set_cur_session_id(a));
  EXPECT_EQ(get_cur_session_peer_id(), "reg-peer-1");

  // Closing: the first of two views keeps the session, the last removes it and says "close".
  first->sink->write_views([&](ViewMap& v) { v[b].stream = ui_ffi::PortSink{350}; });
  EXPECT_TRUE(session_close(a));
  EXPECT_EQ(peer_get_sessions_count("reg-peer-1", zqh::DEFAULT_CONN), 1u);
  EXPECT_TRUE(events(350).empty());
  EXPECT_TRUE(session_close(b));
  EXPECT_EQ(peer_get_sessions_count("reg-peer-1", zqh::DEFAULT_CONN), 0u);
  EXPECT_EQ(events(350), std::vector<json>{json("close")});
  EXPECT_FALSE(get_session_by_session_id(b));
  EXPECT_FALSE(session_close(b));
  EXPECT_TRUE(session_close(c));
}

TEST_F(RegistryTest, AStreamForAnUnknownViewIsRefusedAndAReplacedStreamIsClosed) {
  auto r = session_start_with_stream(id_of(0x31), "nobody", ui_ffi::PortSink{360});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No session with peer id nobody, session id: 31313131-3131-3131-3131-313131313131");

  // A second view added to a present session starts no connection; re-attaching replaces.
  auto ref = session_add(add(id_of(0x32), "reg-peer-2"));
  ASSERT_TRUE(ref);
  ref->sink->write_views([](ViewMap& v) { v[id_of(0x32)].stream = ui_ffi::PortSink{363}; });
  session_add_existed("reg-peer-2", id_of(0x33), {1}, zqh::DEFAULT_CONN);
  session_add_existed("reg-peer-absent", id_of(0x34), {1}, zqh::DEFAULT_CONN);
  EXPECT_EQ(peer_get_sessions_count("reg-peer-2", 0), 2u);
  EXPECT_FALSE(get_session_by_session_id(id_of(0x34)));
  ASSERT_TRUE(session_start_with_stream(id_of(0x33), "reg-peer-2", ui_ffi::PortSink{361}));
  ASSERT_TRUE(session_start_with_stream(id_of(0x33), "reg-peer-2", ui_ffi::PortSink{362}));
  EXPECT_EQ(events(361), std::vector<json>{json("close")});
  EXPECT_EQ(ref->session->connection_state(), client::ConnectionState::Disconnected) << "no connection was started";
  session_close(id_of(0x32));
  session_close(id_of(0x33));
}

// Eight UI threads adding views to a few peers, starting some, looking them up, pushing to
// them and closing them, all at once: every view ends closed and no session is left.
TEST_F(RegistryTest, ManyThreadsAddStartLookUpPushAndClose) {
  const uint16_t closed_port = vantor::testing::refusing_endpoint(boost::asio::ip::address_v4::loopback()).port();
  const std::string peers[] = {"127.0.0.1:" + std::to_string(closed_port), "stress-peer-b", "stress-peer-c"};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        SessionId id = SessionId::random();
        const std::string& peer = peers[(t + i) % 3];
        auto ref = session_add(add(id, peer));
        if (!ref) {
          failures.fetch_add(1);
          continue;
        }
        if (i % 8 == 0 && peer == peers[0]) {
          (void)session_start_with_stream(id, peer, ui_ffi::PortSink{5000 + t});
        }
        if (!get_session_by_session_id(id)) failures.fetch_add(1);
        ref->sink->push_event("cursor_id", {{"id", std::to_string(i)}});
        (void)peer_get_sessions_count(peer, 0);
        (void)get_sessions();
        if (!session_close(id)) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (auto& peer : peers) EXPECT_EQ(peer_get_sessions_count(peer, 0), 0u) << peer;
}

// The server process hears the number of sessions after every add and every close, also
// when an add joins a present session or a close finds no view.
TEST_F(RegistryTest, TheServerProcessHearsTheSessionCount) {
  testkit::IpcResponder server([](const ipc::Data&) { return testkit::IpcAnswer{}; });
  const SessionId a = id_of(0x41), b = id_of(0x42), c = id_of(0x43);
  ASSERT_TRUE(session_add(add(a, "count-peer")));
  ASSERT_TRUE(session_add(add(b, "count-peer")));
  auto files = add(c, "count-peer");
  files.file_transfer = true;
  ASSERT_TRUE(session_add(files));
  EXPECT_TRUE(session_close(a));
  EXPECT_TRUE(session_close(b));
  EXPECT_FALSE(session_close(id_of(0x49)));
  EXPECT_TRUE(session_close(c));
  std::vector<uint64_t> counts;
  for (const auto& d : server.received(7)) {
    if (auto* n = std::get_if<ipc::Data::ControllingSessionCount>(&d.value)) counts.push_back(n->value);
  }
  // Each report is a connection of its own: the server may read them in another order.
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<uint64_t>{0, 1, 1, 1, 1, 2, 2}));
}

// A view closed while it holds a frame on loan gives nothing back any more: its loans end with
// it, whether the frame was replaced meanwhile or is still the current one.
TEST_F(RegistryTest, ClosingAViewEndsItsLoans) {
  const SessionId a = id_of(0x51), b = id_of(0x52), c = id_of(0x53);
  auto ref = session_add(add(a, "loan-peer"));
  ASSERT_TRUE(ref);
  ASSERT_TRUE(session_add(add(b, "loan-peer")));
  ASSERT_TRUE(session_add(add(c, "loan-peer")));
  UiSessionSink& sink = *ref->sink;
  // All three windows show display 0 and hear of its pictures.
  sink.write_views([](ViewMap& views) {
    int64_t port = 390;
    for (auto& [id, view] : views) {
      view.displays = {0};
      view.stream = ui_ffi::PortSink{port++};
    }
  });
  auto store = [&](uint8_t fill) {
    auto p = picture(8, 8, fill);
    sink.on_rgba(0, p);
  };
  store(1);
  ASSERT_NE(sink.get_rgba(a, 0), nullptr);
  sink.next_rgba(0, b);
  store(2);
  ASSERT_EQ(sink.buffer_count(0), 2u) << "the current frame and A's loan";
  EXPECT_TRUE(session_close(a));
  EXPECT_EQ(sink.buffer_count(0), 1u) << "the closed view's replaced frame is kept";

  ASSERT_NE(sink.get_rgba(c, 0), nullptr);
  EXPECT_TRUE(session_close(c));
  sink.next_rgba(0, b);
  store(3);
  EXPECT_EQ(sink.buffer_count(0), 1u) << "the frame the closed view held was set aside";
  EXPECT_TRUE(session_close(b));
}

// Two windows of one peer opened at once: both views join one session before either stream is
// attached. The first attachment starts the connection, the second joins it.
TEST_F(RegistryTest, TheFirstStreamOfTwoFreshViewsStartsTheConnection) {
  const std::string peer =
      "127.0.0.1:" +
      std::to_string(vantor::testing::refusing_endpoint(boost::asio::ip::address_v4::loopback()).port());
  const SessionId a = id_of(0x56), b = id_of(0x57);
  auto ref = session_add(add(a, peer));
  ASSERT_TRUE(ref);
  ASSERT_TRUE(session_add(add(b, peer)));
  ASSERT_TRUE(session_start_with_stream(a, peer, ui_ffi::PortSink{381}));
  EXPECT_EQ(ref->session->round(), 1u) << "no connection was started for either window";
  ASSERT_TRUE(session_start_with_stream(b, peer, ui_ffi::PortSink{382}));
  EXPECT_EQ(ref->session->round(), 1u) << "the second window started a connection of its own";
  EXPECT_TRUE(session_close(a));
  EXPECT_TRUE(session_close(b));
}

// The close of a session's only view that runs while its stream is being attached removes the
// session: the attachment then starts no connection that nothing would end.
TEST_F(RegistryTest, AStartRacingTheCloseOfTheLastViewStartsNothing) {
  const SessionId id = id_of(0x55);
  auto ref = session_add(add(id, "127.0.0.1:9"));
  ASSERT_TRUE(ref);
  // The close runs on the attaching thread itself, at the start's log line; nothing else logs
  // meanwhile (the outputs' lock is held).
  class CloseOnStart : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
   public:
    explicit CloseOnStart(SessionId id) : id_(id) {}
    std::atomic<bool> closed{false};

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (std::string_view(msg.payload.data(), msg.payload.size()).find(" start, use texture render") ==
          std::string_view::npos)
        return;
      if (!closed.exchange(true)) session_close(id_);
    }
    void flush_() override {}

   private:
    SessionId id_;
  };
  auto closer = std::make_shared<CloseOnStart>(id);
  zqh_common::log::set_filter(*zqh_common::log::parse_filter("off,vantor::ui_session_interface=info"));
  zqh_common::log::add_sink(closer);
  const auto started = session_start_with_stream(id, "127.0.0.1:9", ui_ffi::PortSink{380});
  zqh_common::log::remove_sink(closer);
  zqh_common::log::set_filter(*zqh_common::log::parse_filter("debug"));
  EXPECT_TRUE(started);
  ASSERT_TRUE(closer->closed.load()) << "the start logged nothing";
  EXPECT_FALSE(get_session_by_session_id(id));
  EXPECT_EQ(ref->session->round(), 0u) << "the removed session was started";
  EXPECT_EQ(ref->session->connection_state(), client::ConnectionState::Disconnected);
  ref->session->close();
}

// A session outside the registry, for what it answers and stores of itself.
std::shared_ptr<client::Session> lone_session(const std::string& peer, std::shared_ptr<UiSessionSink> sink = nullptr) {
  client::SessionConfig config;
  config.peer_id = peer;
  config.sink = sink ? std::move(sink) : std::make_shared<UiSessionSink>();
  return client::Session::create(std::move(config));
}

TEST(RemoteDir, OneDirectoryPerRemoteUserInOneMap) {
  struct Read {
    const char* stored;
    const char* user;
    const char* want;
  } reads[] = {
      {"", "ann", ""}, {"not json", "ann", ""}, {"[1]", "ann", ""}, {R"({"ann":3})", "ann", ""},
      {R"({"ann":"/a"})", "ann", "/a"}, {R"({"ann":"/a"})", "bob", ""},
  };
  for (const auto& r : reads) EXPECT_EQ(remote_dir_of(r.stored, r.user), r.want) << r.stored << " " << r.user;
  struct Write {
    const char* stored;
    const char* user;
    const char* dir;
    json want;
  } writes[] = {
      {"", "ann", "/a", {{"ann", "/a"}}},
      {"broken", "ann", "/a", {{"ann", "/a"}}},
      {R"({"bob":"/b","ann":"/old"})", "ann", "C:\\Users\\ann", {{"ann", "C:\\Users\\ann"}, {"bob", "/b"}}},
  };
  for (const auto& w : writes) EXPECT_EQ(json::parse(with_remote_dir(w.stored, w.user, w.dir)), w.want) << w.stored;

  testkit::TempConfigHome home;
  auto session = lone_session("dir-peer");
  // The remote user as a login records it in the peer's profile.
  auto user = [&](const char* name) {
    session->write([&](client::SessionLoginState& s) {
      s.update_profile([&](zqh_common::config::PeerProfile& p) { p.info.username = name; });
    });
  };
  user("ann");
  set_option(*session, "remote_dir", "/home/ann");
  user("bob");
  EXPECT_EQ(get_option(*session, "remote_dir"), "") << "bob has no directory yet";
  set_option(*session, "remote_dir", "/home/bob");
  EXPECT_EQ(get_option(*session, "remote_dir"), "/home/bob");
  user("ann");
  EXPECT_EQ(get_option(*session, "remote_dir"), "/home/ann");
  const auto stored = zqh_common::config::PeerProfile::load("dir-peer").options.at("remote_dir");
  EXPECT_EQ(json::parse(stored), (json{{"ann", "/home/ann"}, {"bob", "/home/bob"}}));
  set_option(*session, "custom-fps", "30");
  EXPECT_EQ(get_option(*session, "custom-fps"), "30") << "other options are stored as given";
}

TEST(SessionPlatform, OnlyTheExactWindowsTextSeparatesWithABackslash) {
  testkit::TempConfigHome home;
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"Windows", "\\"}, {"windows", "/"}, {"Linux", "/"}, {"Mac OS", "/"}, {std::nullopt, "/"}};
  for (const auto& c : cases) {
    const auto& platform = c.first;
    const char* sep = c.second;
    auto session = lone_session("platform-peer");
    if (platform) session->write([&](client::SessionLoginState& s) { s.peer_info.emplace().set_platform(*platform); });
    EXPECT_EQ(get_path_sep(*session, true), sep) << platform.value_or("none");
    EXPECT_EQ(get_platform(*session, true), platform.value_or("")) << platform.value_or("none");
    EXPECT_EQ(get_path_sep(*session, false), "/");
    EXPECT_EQ(get_platform(*session, false), "Linux");
  }
}

// A display switch answers the resolution this session asked for within 14 s: the size is
// remembered for that display; any other switch of that display forgets it, and a switch of
// another display leaves it.
TEST_F(UiSinkTest, DisplaySwitchesKeepTheCustomResolution) {
  using zqh_common::config::PeerProfile;
  using zqh_common::config::Resolution;
  const Resolution kept{640, 480};
  struct Case {
    const char* name;
    std::optional<std::tuple<int32_t, int32_t, int32_t>> asked;  // display, width, height
    std::chrono::seconds later;
    int32_t display, width, height;
    bool original_1080p;  // the switch reports an original resolution of 1920 x 1080
    std::optional<Resolution> want;  // of display 0
  } cases[] = {
      {"the answer 14 s later", std::tuple{0, 1024, 768}, 14s, 0, 1024, 768, true, Resolution{1024, 768}},
      {"the answer 15 s later", std::tuple{0, 1024, 768}, 15s, 0, 1024, 768, true, std::nullopt},
      {"another size", std::tuple{0, 1024, 768}, 1s, 0, 1280, 720, true, std::nullopt},
      {"the original size", std::tuple{0, 1920, 1080}, 1s, 0, 1920, 1080, true, std::nullopt},
      {"no original resolution", std::tuple{0, 1024, 768}, 1s, 0, 1024, 768, false, Resolution{1024, 768}},
      {"a switch of another display", std::tuple{1, 1024, 768}, 1s, 0, 1024, 768, true, kept},
      {"nothing asked yet", std::nullopt, 0s, 0, 0, 0, true, std::nullopt},
  };
  int64_t port = 600;
  for (const auto& c : cases) {
    zqh_common::ManualClock clock;
    zqh_common::ScopedClock scoped(clock);
    const std::string peer = std::string("resolution-peer-") + std::to_string(port);
    auto stored = PeerProfile::load(peer);
    stored.custom_resolutions["0"] = kept;
    PeerProfile::store(stored, peer);
    auto sink = std::make_shared<UiSessionSink>();
    add_view(*sink, id_of(1), ++port);
    auto session = lone_session(peer, sink);
    if (c.asked) change_resolution(*session, std::get<0>(*c.asked), std::get<1>(*c.asked), std::get<2>(*c.asked));
    clock.advance(c.later);
    zqh::SwitchDisplay sd;
    sd.set_display(c.display);
    sd.set_width(c.width);
    sd.set_height(c.height);
    if (c.original_1080p) {
      sd.mutable_original_resolution()->set_width(1920);
      sd.mutable_original_resolution()->set_height(1080);
    }
    handle_switch_display(*session, sd);
    const auto saved = PeerProfile::load(peer).custom_resolutions;
    auto it = saved.find("0");
    EXPECT_EQ(it == saved.end() ? std::nullopt : std::optional<Resolution>(it->second), c.want) << c.name;
    auto got = events(port);
    ASSERT_EQ(got.size(), 1u) << c.name;
    json want = client::switch_display_fields(sd);
    want["name"] = "switch_display";
    EXPECT_EQ(got[0], want) << c.name;
  }
}

// A peer with several OS sessions: the user is offered them, unless the session chosen before
// (a reconnect) is still the peer's current one, which is taken again.
TEST_F(UiSinkTest, PeerOsSessionsAreOfferedUnlessTheChosenOneIsCurrent) {
  struct Case {
    const char* name;
    std::optional<uint32_t> chosen;
    bool offered;
  } cases[] = {{"nothing chosen", std::nullopt, true}, {"another one chosen", 3, true}, {"the current one chosen", 2, false}};
  int64_t port = 700;
  for (const auto& c : cases) {
    auto sink = std::make_shared<UiSessionSink>();
    add_view(*sink, id_of(1), ++port);
    auto session = lone_session("os-sessions-peer", sink);
    session->write([&](client::SessionLoginState& s) { s.selected_windows_session_id = c.chosen; });
    zqh::PeerInfo info = peer("1.5.3");
    info.mutable_windows_sessions()->set_current_sid(2);
    info.mutable_windows_sessions()->add_sessions()->set_sid(2);
    info.mutable_windows_sessions()->add_sessions()->set_sid(3);
    session->handle_peer_info(info);
    size_t offers = 0, ready_boxes = 0;
    for (const auto& e : events(port)) {
      if (e["name"] == "set_multiple_windows_session") {
        ++offers;
        json want = client::windows_sessions_fields(info.windows_sessions());
        want["name"] = "set_multiple_windows_session";
        EXPECT_EQ(e, want) << c.name;
      }
      if (e["name"] == "msgbox" && e["text"] == "Connected, waiting for image...") ++ready_boxes;
    }
    EXPECT_EQ(offers, c.offered ? 1u : 0u) << c.name;
    EXPECT_EQ(ready_boxes, c.offered ? 1u : 2u) << c.name << ": taking the chosen session confirms it";
  }
}

TEST_F(UiSinkTest, GlobalStreamsAreKeptByWindowType) {
  testkit::LogCapture logs;
  start_global_event_stream({400}, "main");
  start_global_event_stream({401}, "main");
  EXPECT_EQ(logs.count("Global event stream of type main is started before, but now removed"), 1u);
  EXPECT_EQ(push_global_event("main", "hello"), std::optional<bool>(true));
  EXPECT_TRUE(PortCapture::instance().posts(400).empty());
  EXPECT_EQ(PortCapture::instance().posts(401), std::vector<json>{json::array({0, "hello"})});
  stop_global_event_stream("main");
  EXPECT_EQ(push_global_event("main", "x"), std::nullopt);

  start_global_event_stream({410}, "remote,1");
  start_global_event_stream({411}, "remote,2");
  auto keys = global_event_stream_keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "remote"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "remote,2"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "remote,1"), keys.end());
  // The first window's stream goes with it, not left behind under "remote".
  stop_global_event_stream("remote,1");
  EXPECT_EQ(push_global_event("remote", "x"), std::nullopt);
  EXPECT_EQ(push_global_event("remote,2", "y"), std::optional<bool>(true));
  stop_global_event_stream("remote,2");

  ::testing::internal::CaptureStdout();
  push_cm_event("add_connection", {{"client", "{}"}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Push event add_connection failed. No cm event stream found.\n");
  start_global_event_stream({420}, "cm");
  push_cm_event("on_client_remove", {{"id", "3"}, {"close", "false"}});
  auto cm = PortCapture::instance().posts(420);
  ASSERT_EQ(cm.size(), 1u);
  EXPECT_EQ(json::parse(cm[0][1].get<std::string>()), (json{{"name", "on_client_remove"}, {"id", "3"}, {"close", "false"}}));
  stop_global_event_stream("cm");
}

TEST_F(UiSinkTest, ASavedPasswordIsOfferedToTheMainWindowOnly) {
  UiSessionSink sink;
  add_view(sink, id_of(7), 431);
  start_global_event_stream({430}, "main");
  sink.sync_peer_hash_password("123456789", "c2FsdGVk");
  auto posts = PortCapture::instance().posts(430);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0][1].get<std::string>()),
            (json{{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "123456789"}, {"hash", "c2FsdGVk"}}));
  EXPECT_TRUE(PortCapture::instance().posts(431).empty()) << "the session's own view got the password";
  stop_global_event_stream("main");
}

}  // namespace
}  // namespace vantor::ui_session_interface
