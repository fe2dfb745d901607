// test-label: api
// test-resource: desktop_user
// The UI's side of the C boundary without a UI: the library is opened with dlopen(), every
// export is resolved by the names and types of vantor_wire.h, and a capturing post routine
// stands in for the UI engine. It drives a session to `Vantor --server` on a virtual display
// of its own: the insecure-connection prompt, a wrong and then the right password, the peer's
// description, lent frames that show what the controlled screen shows, a second view of the
// same connection, a screenshot saved and another copied, and the close of both. A file
// transfer session moves a folder to the peer's desktop user and back.
#include <gtest/gtest.h>

#include "src/ui_ffi/vantor_wire.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/port_capture.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/x_input_recorder.h"
#include "tests/fixtures/x_painter.h"
#include "tests/fixtures/xvfb.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::PortCapture;

constexpr const char* kPassword = "Harness-Secret-7";

// The exports the harness uses, resolved from the opened library.
struct Wire {
  void* lib = dlopen("libvantor.so", RTLD_NOW | RTLD_GLOBAL);
  template <class F>
  F* get(const char* name) {
    return reinterpret_cast<F*>(dlsym(lib, name));
  }
#define VANTOR_RESOLVE(name) decltype(&::name) name = get<std::remove_pointer_t<decltype(&::name)>>(#name)
  VANTOR_RESOLVE(vantor_set_post_routine);
  VANTOR_RESOLVE(new_uint_8_list_0);
  VANTOR_RESOLVE(new_int_32_list_0);
  VANTOR_RESOLVE(free_WireSyncReturn);
  VANTOR_RESOLVE(session_get_rgba);
  VANTOR_RESOLVE(wire_session_add_sync);
  VANTOR_RESOLVE(wire_session_start);
  VANTOR_RESOLVE(wire_session_login);
  VANTOR_RESOLVE(wire_session_set_common);
  VANTOR_RESOLVE(wire_session_get_rgba_size);
  VANTOR_RESOLVE(wire_session_next_rgba);
  VANTOR_RESOLVE(wire_peer_get_sessions_count);
  VANTOR_RESOLVE(wire_will_session_close_close_session);
  VANTOR_RESOLVE(wire_session_close);
  VANTOR_RESOLVE(wire_session_send_mouse);
  VANTOR_RESOLVE(wire_session_input_key);
  VANTOR_RESOLVE(wire_session_switch_display);
  VANTOR_RESOLVE(wire_session_reconnect);
  VANTOR_RESOLVE(wire_session_take_screenshot);
  VANTOR_RESOLVE(wire_session_handle_screenshot);
  VANTOR_RESOLVE(wire_session_send_files);
  VANTOR_RESOLVE(wire_session_read_remote_dir);
#undef VANTOR_RESOLVE

  wire_uint_8_list* text(const std::string& s) {
    auto* l = new_uint_8_list_0(static_cast<int32_t>(s.size()));
    if (!s.empty()) std::memcpy(l->ptr, s.data(), s.size());
    return l;
  }
  wire_uint_8_list* uuid(const std::array<uint8_t, 16>& id) {
    auto* l = new_uint_8_list_0(16);
    std::memcpy(l->ptr, id.data(), 16);
    return l;
  }
  json sync(WireSyncReturn r) {
    json j = PortCapture::to_json(*r);
    free_WireSyncReturn(r);
    return j;
  }
};

std::string uuid_text(const std::array<uint8_t, 16>& id) {
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0], id[1],
                id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
  return out;
}

// The JSON UI events among a stream's items.
std::vector<json> events_of(const std::vector<json>& posts) {
  std::vector<json> out;
  for (auto& p : posts) {
    if (p[0] != 0 || !p[1].is_array() || p[1][0] != 0) continue;
    const std::string t = p[1][1];
    out.push_back(t == "close" ? json("close") : json::parse(t));
  }
  return out;
}
std::vector<json> events(int64_t port) { return events_of(PortCapture::instance().posts(port)); }

bool has_event(const std::vector<json>& posts, const std::function<bool(const json&)>& pred) {
  for (auto& e : events_of(posts))
    if (pred(e)) return true;
  return false;
}

bool is_box(const json& e, const std::string& type) { return e.is_object() && e["name"] == "msgbox" && e["type"] == type; }

TEST(UiWireHarness, DrivesASessionThroughTheCBoundary) {
  testkit::UiPeer controlled({VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 1280, 480, /*two_monitors=*/true});
  ASSERT_TRUE(controlled.failure().empty()) << controlled.failure();
  testkit::XPainter& painter = controlled.painter();
  ASSERT_TRUE(painter.ok());
  painter.fill(0, 0, 640, 480, 0x2050a0);
  painter.fill(640, 0, 640, 480, 0x40a0e0);
  const uint16_t port = controlled.port();

  testkit::TempConfigHome controlling_home;
  // This side's own display, whose clipboard a copied screenshot goes to.
  testkit::XvfbServer controlling_screen{320, 240};
  ASSERT_TRUE(controlling_screen.running());
  testkit::DisplayEnv controlling_display(controlling_screen.name());
  Wire w;
  ASSERT_TRUE(w.lib) << dlerror();
  ASSERT_TRUE(w.wire_session_add_sync && w.session_get_rgba && w.wire_session_close);
  PortCapture::instance().clear();
  w.vantor_set_post_routine(&PortCapture::routine);

  const std::string peer = "127.0.0.1:" + std::to_string(port);
  const std::array<uint8_t, 16> view_a{0x5a, 1, 2, 3, 4, 5, 0x46, 7, 0x88, 9, 10, 11, 12, 13, 14, 15};
  const std::array<uint8_t, 16> view_b{0x5b, 1, 2, 3, 4, 5, 0x46, 7, 0x88, 9, 10, 11, 12, 13, 14, 15};
  constexpr int64_t kStreamA = 7001, kStreamB = 7002;

  EXPECT_EQ(w.sync(w.wire_session_add_sync(w.uuid(view_a), w.text(peer), false, false, false, false, false, w.text(""),
                                           false, w.text("not-the-password"), false, nullptr, w.text(""))),
            json::array({"", true}));
  w.wire_session_start(kStreamA, w.uuid(view_a), w.text(peer));

  // A dialled address has no signing key: the user is asked, and goes on.
  ASSERT_TRUE(PortCapture::instance().wait(kStreamA, 20s, [](auto& p) {
    return has_event(p, [](const json& e) { return is_box(e, "insecure-connection-nocancel-hasclose"); });
  })) << events(kStreamA).size();
  EXPECT_EQ(w.sync(w.wire_session_set_common(w.uuid(view_a), w.text("continue-insecure-connection"), w.text("Y"))),
            json::array({nullptr, true}));

  ASSERT_TRUE(PortCapture::instance().wait(kStreamA, 20s, [](auto& p) {
    return has_event(p, [](const json& e) { return is_box(e, "re-input-password") && e["title"] == "Wrong Password"; });
  }));
  w.wire_session_login(7100, w.uuid(view_a), w.text(""), w.text(""), w.text(kPassword), false);

  ASSERT_TRUE(PortCapture::instance().wait(kStreamA, 20s, [](auto& p) {
    return has_event(p, [](const json& e) { return e.is_object() && e["name"] == "peer_info"; });
  }));
  for (auto& e : events(kStreamA)) {
    if (e.is_object() && e["name"] == "peer_info") {
      EXPECT_EQ(e["version"], "1.5.3");
    }
  }
  ASSERT_TRUE(PortCapture::instance().wait(kStreamA, 20s, [](auto& p) {
    return has_event(p, [](const json& e) {
      return is_box(e, "success") && e["text"] == "Connected, waiting for image...";
    });
  }));

  // Frame notices; the lent pixels are what the controlled screen shows, B,G,R,A.
  auto borrowed_matches = [&](uint8_t b, uint8_t g, uint8_t r, int display = 0) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      const bool notice = PortCapture::instance().wait(kStreamA, 10s, [display](auto& p) {
        for (auto& item : p)
          if (item[1].is_array() && item[1][0] == 1 && item[1][1] == display) return true;
        return false;
      });
      if (!notice) return false;
      const std::string id = uuid_text(view_a);
      const uint8_t* px = w.session_get_rgba(id.c_str(), display);
      const json size = w.sync(w.wire_session_get_rgba_size(w.uuid(view_a), display));
      if (px && size[0].get<int64_t>() >= 640 * 480 * 4) {
        const uint8_t* at = px + (240 * 640 + 320) * 4;
        const bool match = std::abs(at[0] - b) < 24 && std::abs(at[1] - g) < 24 && std::abs(at[2] - r) < 24;
        w.sync(w.wire_session_next_rgba(w.uuid(view_a), display));
        if (match) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  EXPECT_TRUE(borrowed_matches(0xa0, 0x50, 0x20));
  painter.fill(0, 0, 640, 480, 0xc03030);
  EXPECT_TRUE(borrowed_matches(0x30, 0x30, 0xc0));

  // The view switches to the right monitor.
  w.wire_session_switch_display(7050, false, w.uuid(view_a), [&] {
    auto* l = w.new_int_32_list_0(1);
    l->ptr[0] = 1;
    return l;
  }());
  EXPECT_TRUE(borrowed_matches(0xe0, 0xa0, 0x40, 1)) << "display 1 does not show the right monitor";

  // A screenshot of it is saved where the user chose.
  w.wire_session_take_screenshot(7060, w.uuid(view_a), 1);
  EXPECT_TRUE(PortCapture::instance().wait(kStreamA, 20s, [](auto& p) {
    return has_event(p, [](const json& e) { return e.is_object() && e["name"] == "screenshot" && e["msg"] == ""; });
  }));
  const auto shot = controlling_home.root() / "shot.png";
  w.wire_session_handle_screenshot(7061, w.uuid(view_a), w.text("0:" + shot.string()));
  ASSERT_TRUE(PortCapture::instance().wait(7061, 10s, [](auto& p) { return !p.empty(); }));
  EXPECT_EQ(PortCapture::instance().posts(7061), std::vector<json>{json::array({0, ""})});
  EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0, 100u);

  // Another one is copied: the clipboard of this side's display holds it as PNG.
  w.wire_session_take_screenshot(7062, w.uuid(view_a), 1);
  EXPECT_TRUE(PortCapture::instance().wait(kStreamA, 20s, [](auto& p) {
    size_t n = 0;
    for (auto& e : events_of(p)) n += e.is_object() && e["name"] == "screenshot" && e["msg"] == "";
    return n >= 2;
  }));
  w.wire_session_handle_screenshot(7063, w.uuid(view_a), w.text("1"));
  ASSERT_TRUE(PortCapture::instance().wait(7063, 10s, [](auto& p) { return !p.empty(); }));
  EXPECT_EQ(PortCapture::instance().posts(7063), std::vector<json>{json::array({0, ""})});
  const auto pasted_path = controlling_home.root() / "pasted.png";
  std::string pasted;
  for (int i = 0; i < 250 && !pasted.starts_with("\x89PNG"); ++i) {
    std::filesystem::remove(pasted_path);
    controlling_screen.run({"sh", "-c", "xclip -selection clipboard -o -t image/png > " + pasted_path.string() + " 2>/dev/null"});
    pasted = testkit::read_file(pasted_path);
    if (!pasted.starts_with("\x89PNG")) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(pasted.starts_with("\x89PNG")) << "the copied screenshot is not on the clipboard";
  EXPECT_GT(pasted.size(), 100u);

  // A reconnect ends the connection and logs in again with what the session keeps.
  const size_t infos_before = [] {
    size_t n = 0;
    for (auto& e : events(kStreamA)) n += e.is_object() && e["name"] == "peer_info";
    return n;
  }();
  auto count = [](const std::function<bool(const json&)>& pred) {
    size_t n = 0;
    for (auto& e : events(kStreamA)) n += pred(e);
    return n;
  };
  auto insecure = [](const json& e) { return is_box(e, "insecure-connection-nocancel-hasclose"); };
  size_t answered = count(insecure);
  w.wire_session_reconnect(7150, w.uuid(view_a), false);
  bool logged_in = false;
  for (int i = 0; i < 300 && !logged_in; ++i) {
    if (count(insecure) > answered) {
      ++answered;
      w.sync(w.wire_session_set_common(w.uuid(view_a), w.text("continue-insecure-connection"), w.text("Y")));
    }
    logged_in = count([](const json& e) { return e.is_object() && e["name"] == "peer_info"; }) > infos_before;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(logged_in) << "no second login after the reconnect";

  // Mouse and keys reach the controlled screen.
  testkit::XInputRecorder recorder(controlled.screen().name());
  ASSERT_TRUE(recorder.ok());
  w.wire_session_send_mouse(7200, w.uuid(view_a), w.text(R"({"x":"30","y":"30"})"));
  w.wire_session_send_mouse(7201, w.uuid(view_a), w.text(R"({"type":"down","buttons":"left","x":"30","y":"30"})"));
  w.wire_session_send_mouse(7202, w.uuid(view_a), w.text(R"({"type":"up","buttons":"left","x":"30","y":"30"})"));
  EXPECT_TRUE(recorder.wait_for(
      [](const std::vector<testkit::RecordedInput>& in) {
        for (auto& e : in)
          if (e.kind == testkit::RecordedInput::Kind::RawButtonPress && e.detail == 1) return true;
        return false;
      },
      10s))
      << "no left button press reached the controlled screen";
  w.wire_session_input_key(7203, w.uuid(view_a), w.text("a"), true, false, false, false, false, false);
  w.wire_session_input_key(7204, w.uuid(view_a), w.text("a"), false, false, false, false, false, false);
  EXPECT_TRUE(recorder.wait_for(
      [](const std::vector<testkit::RecordedInput>& in) {
        for (auto& e : in)
          if (e.kind == testkit::RecordedInput::Kind::WindowKeyPress && e.text == "a") return true;
        return false;
      },
      10s))
      << "the key did not reach the controlled screen";

  // A second view shares the connection.
  EXPECT_EQ(w.sync(w.wire_session_add_sync(w.uuid(view_b), w.text(peer), false, false, false, false, false, w.text(""),
                                           false, w.text(""), false, nullptr, w.text(""))),
            json::array({"", true}));
  w.wire_session_start(kStreamB, w.uuid(view_b), w.text(peer));
  // The second view shows display 0 too and is told of its pictures once its stream is there.
  w.wire_session_switch_display(7300, true, w.uuid(view_b), [&] {
    auto* l = w.new_int_32_list_0(1);
    l->ptr[0] = 0;
    return l;
  }());
  painter.fill(0, 0, 640, 480, 0x30c050);
  EXPECT_TRUE(PortCapture::instance().wait(kStreamB, 20s, [](auto& p) {
    for (auto& item : p)
      if (item[1].is_array() && item[1][0] == 1) return true;
    return false;
  })) << "the second view heard of no picture";
  EXPECT_EQ(w.sync(w.wire_peer_get_sessions_count(w.text(peer), 0)), json::array({2, true}));
  EXPECT_EQ(w.sync(w.wire_will_session_close_close_session(w.uuid(view_a))), json::array({false, true}));

  // Closing both: the last view's stream hears "close".
  w.wire_session_close(7101, w.uuid(view_a));
  ASSERT_TRUE(PortCapture::instance().wait(7101, 10s, [](auto& p) { return !p.empty(); }));
  EXPECT_EQ(w.sync(w.wire_will_session_close_close_session(w.uuid(view_b))), json::array({true, true}));
  w.wire_session_close(7102, w.uuid(view_b));
  ASSERT_TRUE(PortCapture::instance().wait(7102, 20s, [](auto& p) { return !p.empty(); }));
  EXPECT_EQ(PortCapture::instance().posts(7102), std::vector<json>{json::array({0, nullptr})});
  EXPECT_TRUE(PortCapture::instance().wait(kStreamB, 5s, [](auto& p) {
    return has_event(p, [](const json& e) { return e == json("close"); });
  }));
  EXPECT_EQ(w.sync(w.wire_peer_get_sessions_count(w.text(peer), 0)), json::array({0, true}));
}


// A file-transfer session to a peer whose desktop user's connection manager does the file work,
// logged in through the C boundary on the stream kStream.
class FileSessionToDesktopUser : public ::testing::Test {
 protected:
  static constexpr int64_t kStream = 7401;

  void SetUp() override {
    ASSERT_TRUE(controlled.failure().empty()) << controlled.failure();
    ASSERT_TRUE(w.lib) << dlerror();
    ASSERT_TRUE(w.wire_session_send_files && w.wire_session_read_remote_dir);
    PortCapture::instance().clear();
    w.vantor_set_post_routine(&PortCapture::routine);
    const std::string peer = controlled.address();
    EXPECT_EQ(w.sync(w.wire_session_add_sync(w.uuid(view), w.text(peer), true, false, false, false, false, w.text(""),
                                             false, w.text(kPassword), false, nullptr, w.text(""))),
              json::array({"", true}));
    w.wire_session_start(kStream, w.uuid(view), w.text(peer));
    ASSERT_TRUE(PortCapture::instance().wait(kStream, 20s, [](auto& p) {
      return has_event(p, [](const json& e) { return is_box(e, "insecure-connection-nocancel-hasclose"); });
    }));
    w.sync(w.wire_session_set_common(w.uuid(view), w.text("continue-insecure-connection"), w.text("Y")));
    ASSERT_TRUE(PortCapture::instance().wait(kStream, 20s, [](auto& p) {
      return has_event(p, [](const json& e) { return e.is_object() && e["name"] == "peer_info"; });
    }));
  }

  // A session the test left open goes, so that the next one can use the same view.
  void TearDown() override {
    w.wire_session_close(7499, w.uuid(view));
    PortCapture::instance().wait(7499, 20s, [](auto& p) { return !p.empty(); });
  }

  static testkit::UiPeer::Options peer_options() {
    testkit::UiPeer::Options options{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword};
    options.connection_manager = true;
    return options;
  }

  // The job_done or job_error event of job `id`.
  std::optional<json> job_end(int id) {
    std::optional<json> found;
    PortCapture::instance().wait(kStream, 30s, [&](auto& p) {
      return has_event(p, [&](const json& e) {
        const bool end = e.is_object() && (e["name"] == "job_done" || e["name"] == "job_error") &&
                         e["id"] == std::to_string(id);
        if (end) found = e;
        return end;
      });
    });
    return found;
  }

  testkit::UiPeer controlled{peer_options()};
  testkit::TempConfigHome controlling_home;
  Wire w;
  const std::array<uint8_t, 16> view{0x5c, 1, 2, 3, 4, 5, 0x46, 7, 0x88, 9, 10, 11, 12, 13, 14, 15};
};

// A folder sent arrives as the desktop user's, is listed, and comes back byte-equal.
TEST_F(FileSessionToDesktopUser, MovesFilesToThePeersDesktopUserAndBack) {
  std::string content(200'000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 7));
  const auto offer = controlling_home.root() / "offer";
  std::filesystem::create_directories(offer / "deep");
  testkit::write_file(offer / "deep" / "data.bin", content);

  const auto remote = controlled.home() / "got";
  w.wire_session_send_files(7410, w.uuid(view), 41, w.text(offer.string()), w.text(remote.string()), 0, false, false,
                            true);
  const auto sent = job_end(41);
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["name"], "job_done") << sent->dump();
  EXPECT_TRUE(testkit::read_file(remote / "deep" / "data.bin") == content) << "the sent file differs";
  struct stat owner {};
  ASSERT_EQ(::stat((remote / "deep" / "data.bin").c_str(), &owner), 0);
  EXPECT_EQ(static_cast<int>(owner.st_uid), testkit::UiPeer::desktopUser()) << "not written by the desktop user";

  w.wire_session_read_remote_dir(7411, w.uuid(view), w.text(remote.string()), false);
  EXPECT_TRUE(PortCapture::instance().wait(kStream, 20s, [](auto& p) {
    return has_event(p, [](const json& e) {
      return e.is_object() && e["name"] == "file_dir" && e["is_local"] == "false" &&
             e["value"].get<std::string>().find("\"deep\"") != std::string::npos;
    });
  })) << "the peer's folder was not listed";

  const auto back = controlling_home.root() / "back";
  w.wire_session_send_files(7412, w.uuid(view), 42, w.text(remote.string()), w.text(back.string()), 0, false, true,
                            true);
  const auto fetched = job_end(42);
  ASSERT_TRUE(fetched);
  EXPECT_EQ((*fetched)["name"], "job_done") << fetched->dump();
  EXPECT_TRUE(testkit::read_file(back / "deep" / "data.bin") == content) << "the fetched file differs";

  w.wire_session_close(7413, w.uuid(view));
  ASSERT_TRUE(PortCapture::instance().wait(7413, 20s, [](auto& p) { return !p.empty(); }));
  EXPECT_TRUE(PortCapture::instance().wait(kStream, 5s, [](auto& p) {
    return has_event(p, [](const json& e) { return e == json("close"); });
  }));
}

// A folder that the peer's desktop user may not use, either way: the job ends with why, and no
// file is left behind (sending into a folder it cannot write to: that folder could not be made;
// fetching a folder it cannot read: nothing to send is not a finished job).
TEST_F(FileSessionToDesktopUser, AFolderTheDesktopUserMayNotUseFailsTheJobWithWhy) {
  const auto offer = controlling_home.root() / "offer";
  testkit::write_file(offer / "a.txt", "payload");
  const auto locked = controlled.home() / "locked";  // the user's, read-only
  std::filesystem::create_directories(locked);
  ASSERT_EQ(::chown(locked.c_str(), testkit::UiPeer::desktopUser(), testkit::UiPeer::desktopUser()), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  const auto closed = controlled.home() / "closed";  // root's, private
  testkit::write_file(closed / "secret.txt", "secret");
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);

  struct Case {
    const char* what;
    int job;
    std::filesystem::path from, to, left_empty;
    bool is_remote;
  };
  const Case cases[] = {
      {"sending into a folder it cannot write to", 43, offer, locked / "in", locked, false},
      {"fetching a folder it cannot read", 44, closed, controlling_home.root() / "fetched", controlling_home.root(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = std::distance(std::filesystem::directory_iterator(c.left_empty), {});
    w.wire_session_send_files(7420 + c.job, w.uuid(view), c.job, w.text(c.from.string()), w.text(c.to.string()), 0,
                              false, c.is_remote, true);
    const auto end = job_end(c.job);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["name"], "job_error") << end->dump();
    EXPECT_NE((*end)["err"].get<std::string>().find(std::strerror(EACCES)), std::string::npos) << end->dump();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.left_empty), {}), before);
  }
}

}  // namespace
}  // namespace vantor

