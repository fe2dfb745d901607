// test-label: session
// The session loop against a scripted controlled side on 127.0.0.1: how a session ends when
// the peer goes away, stops answering or says why it closes, and how a bad handshake is
// reported; cursor shapes and a screenshot answer from the peer, and what the first video frame
// turns on again. Also the address rule of the connect path and the retry rule of error boxes.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <future>

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/compress.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "libs/zqh_common/src/wire/password_proof.h"
#include "src/client/connect.h"
#include "src/client/headless_sink.h"
#include "src/client/screenshot/screenshot.h"
#include "src/client/session.h"
#include "src/common/ipc_services.h"
#include "src/qv_sessions/session_marks.h"
#include "src/server/accept.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/loopback.h"

namespace vantor::client {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using zqh_common::Task;

constexpr const char* kPassword = "pw-for-the-script";

enum class After {
  Close,
  CloseOnCloseReason,
  StaySilent,
  CloseReason,
  BadFirstMessage,
  CursorsAndScreenshot,
  PortableService,
  Redirects,
  Notices,
  VideoToAVirtualDisplayPeer,
  LoginAnswerAgain
};

// A peer box whose text makes its frame about `size` bytes long.
zqh::Message big_box(size_t size) {
  zqh::Message m;
  m.mutable_message_box()->set_msgtype("custom-big");
  m.mutable_message_box()->set_text(std::string(size, 'x'));
  return m;
}

// A 4x4 cursor whose pixels are compressed as a peer sends them.
zqh::CursorData peer_cursor(uint64_t id, int32_t hotx) {
  std::string rgba(64, '\x5a');
  auto frame = zqh_common::compress_frame(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rgba.data()), rgba.size()));
  zqh::CursorData c;
  c.set_id(id);
  c.set_width(4);
  c.set_height(4);
  c.set_hotx(hotx);
  c.set_colors(std::string(frame.begin(), frame.end()));
  return c;
}

// A controlled side that runs the real handshake and login exchange, then follows its script.
class ScriptedPeer {
 public:
  // `box_before_login` and `box_after_login`: the size of a box sent before the challenge or
  // right after the login answer (0: none).
  explicit ScriptedPeer(After after, std::string version = "1.5.3", size_t box_before_login = 0,
                        size_t box_after_login = 0)
      : after_(after),
        version_(std::move(version)),
        box_before_login_(box_before_login),
        box_after_login_(box_after_login),
        acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ScriptedPeer() {
    io_.stop();
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::atomic<bool> login_ok{false};
  std::atomic<int32_t> screenshot_display{-1};
  std::atomic<bool> redirects_released{false};
  std::atomic<bool> second_mark_placed{false};
  std::atomic<int> virtual_display_toggles{0};
  std::atomic<int> os_logins{0};
  // A frame of display 0 before the login challenge, as a peer that does not wait for the login.
  std::atomic<bool> video_before_login{false};

 private:
  Task<void> serve() {
    tcp::socket socket(io_);
    co_await acceptor_.async_accept(socket, asio::use_awaitable);
    auto local = socket.local_endpoint();
    stream_ = std::make_unique<zqh_common::PacketStream>(std::make_unique<zqh_common::TcpByteStream>(std::move(socket)), local);
    if (after_ == After::BadFirstMessage) {
      zqh::Message hash;
      hash.mutable_hash()->set_salt("s");
      co_await stream_->send(hash);
      co_return;
    }
    if (!co_await server::secure_accepted_stream(*stream_)) co_return;
    if (box_before_login_) co_await stream_->send(big_box(box_before_login_));
    if (video_before_login) co_await stream_->send(video_frame());
    zqh::Message hash;
    hash.mutable_hash()->set_salt("salt123");
    hash.mutable_hash()->set_challenge("chal42");
    co_await stream_->send(hash);
    for (;;) {
      auto frame = co_await stream_->next();
      if (!frame || !*frame) co_return;
      zqh::Message msg;
      if (base::parse_into(**frame, msg)) continue;
      if (after_ == After::CloseOnCloseReason && msg.has_misc() && msg.misc().has_close_reason()) {
        stream_->close();
        co_return;
      }
      if (!msg.has_login_request()) continue;
      const auto expected = zqh_common::password_proof(zqh_common::password_hash(kPassword, "salt123"), "chal42");
      login_ok = msg.login_request().password() == expected && msg.login_request().username() == address();
      break;
    }
    zqh::Message response;
    auto* info = response.mutable_login_response()->mutable_peer_info();
    info->set_platform("Linux");
    info->set_version(version_);
    if (after_ == After::VideoToAVirtualDisplayPeer) {
      info->set_platform("Windows");
      info->set_platform_additions(R"({"is_installed":true,"idd_impl":"lumeo_idd"})");
    }
    if (after_ == After::LoginAnswerAgain) {
      info->set_platform("Windows");  // whose OS login the session may type
      info->set_username("user");     // files need a console user
    }
    auto* d = info->add_displays();
    d->set_width(800);
    d->set_height(600);
    co_await stream_->send(response);
    if (box_after_login_) co_await stream_->send(big_box(box_after_login_));
    switch (after_) {
      case After::Close:
        stream_->close();
        break;
      case After::CloseReason: {
        zqh::Message bye;
        bye.mutable_misc()->set_close_reason("Closed manually by the peer");
        co_await stream_->send(bye);
        break;
      }
      case After::CursorsAndScreenshot:
        co_await send_cursors_and_answer_screenshot();
        break;
      case After::PortableService:
        co_await announce_portable_service();
        break;
      case After::Redirects:
        co_await send_redirects();
        break;
      case After::Notices:
        co_await send_notices();
        break;
      case After::VideoToAVirtualDisplayPeer:
        co_await send_video_and_count_toggles();
        break;
      case After::LoginAnswerAgain:
        co_await repeat_login_answer(response);
        break;
      default:
        break;  // stays open and silent
    }
  }

  // The login answer three times more, then a chat line; counts the OS logins the session sends.
  Task<void> repeat_login_answer(const zqh::Message& response) {
    for (int i = 0; i < 3; ++i) co_await stream_->send(response);
    zqh::Message said;
    said.mutable_misc()->mutable_chat_message()->set_text("end of answers");
    co_await stream_->send(said);
    for (;;) {
      auto frame = co_await stream_->next();
      if (!frame || !*frame) co_return;
      zqh::Message msg;
      if (base::parse_into(**frame, msg) || !msg.has_os_login()) continue;
      ++os_logins;
    }
  }

  // Once the test has marked the session (`redirects_released`): two well-formed redirects;
  // once it has marked it again (`second_mark_placed`), a malformed one; a close reason ends it.
  Task<void> send_redirects() {
    asio::steady_timer wait(io_);
    auto until = [&](std::atomic<bool>& flag) -> Task<void> {
      while (!flag) {
        wait.expires_after(5ms);
        co_await wait.async_wait(asio::use_awaitable);
      }
    };
    auto redirect = [](const char* id) {
      zqh::Message m;
      m.mutable_misc()->mutable_qv_session_redirect()->set_id(id);
      return m;
    };
    co_await until(redirects_released);
    for (const char* id : {"12345678", "87654321"}) {
      auto m = redirect(id);
      co_await stream_->send(m);
    }
    co_await until(second_mark_placed);
    auto malformed = redirect("1234a678");
    co_await stream_->send(malformed);
    zqh::Message bye;
    bye.mutable_misc()->set_close_reason("end of redirects");
    co_await stream_->send(bye);
  }

  // Ids 7 and 9 carry the same shape, 8 a hotspot outside the image; then the peer points at
  // 9 by id, and answers the first screenshot request.
  Task<void> send_cursors_and_answer_screenshot() {
    for (auto [id, hotx] : {std::pair<uint64_t, int32_t>{7, 1}, {9, 1}, {8, 4}}) {
      zqh::Message m;
      *m.mutable_cursor_data() = peer_cursor(id, hotx);
      co_await stream_->send(m);
    }
    zqh::Message point;
    point.set_cursor_id(9);
    co_await stream_->send(point);
    for (;;) {
      auto frame = co_await stream_->next();
      if (!frame || !*frame) co_return;
      zqh::Message msg;
      if (base::parse_into(**frame, msg) || !msg.has_screenshot_request()) continue;
      screenshot_display = msg.screenshot_request().display();
      zqh::Message answer;
      answer.mutable_screenshot_response()->set_sid(msg.screenshot_request().sid());
      answer.mutable_screenshot_response()->set_data("png-of-display");
      co_await stream_->send(answer);
    }
  }

  static zqh::Message video_frame() {
    zqh::Message m;
    m.mutable_video_frame()->set_display(0);
    return m;
  }

  // Two frames of display 0, then counts the virtual displays the session turns on.
  Task<void> send_video_and_count_toggles() {
    for (int i = 0; i < 2; ++i) co_await stream_->send(video_frame());
    for (;;) {
      auto frame = co_await stream_->next();
      if (!frame || !*frame) co_return;
      zqh::Message msg;
      if (base::parse_into(**frame, msg) || !msg.has_misc() || !msg.misc().has_toggle_virtual_display()) continue;
      ++virtual_display_toggles;
    }
  }

  // The portable service runs: once unasked, then once after each elevation request.
  Task<void> announce_portable_service() {
    zqh::Message running;
    running.mutable_misc()->set_portable_service_running(true);
    co_await stream_->send(running);
    for (;;) {
      auto frame = co_await stream_->next();
      if (!frame || !*frame) co_return;
      zqh::Message msg;
      if (base::parse_into(**frame, msg) || !msg.has_misc() || !msg.misc().has_elevation_request()) continue;
      co_await stream_->send(running);
    }
  }

  // A box of its own with a link of its choosing, then privacy mode taken by another
  // connection, which ends the session; the stream stays open.
  Task<void> send_notices() {
    zqh::Message box;
    box.mutable_message_box()->set_msgtype("custom-nook");
    box.mutable_message_box()->set_title("Notice");
    box.mutable_message_box()->set_text("Read this");
    box.mutable_message_box()->set_link("https://example.invalid/");
    co_await stream_->send(box);
    zqh::Message taken;
    taken.mutable_misc()->mutable_back_notification()->set_privacy_mode_state(zqh::BackNotification::PrvOnByOther);
    co_await stream_->send(taken);
  }

  After after_;
  std::string version_;
  size_t box_before_login_;
  size_t box_after_login_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<zqh_common::PacketStream> stream_;
  std::thread thread_;
};

class SessionEnd : public ::testing::Test {
 protected:
  std::shared_ptr<Session> connect(const std::string& address, const std::function<void(SessionLoginState&)>& prepare = {}) {
    SessionConfig config;
    config.peer_id = address;
    config.password = kPassword;
    config.sink = sink;
    auto s = Session::create(std::move(config));
    if (prepare) s->write(prepare);
    sink->accept_insecure(s);
    s->start();
    return s;
  }
  // The session's loop ends by itself within `limit`.
  static bool ends_within(Session& session, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (session.connection_state() == ConnectionState::Disconnected) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  testkit::TempConfigHome home;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
};

TEST_F(SessionEnd, PeerGoneMidSessionShowsResetByThePeer) {
  ScriptedPeer peer(After::Close);
  auto session = connect(peer.address());
  ASSERT_TRUE(sink->wait_event("peer_info", 10s));
  EXPECT_TRUE(peer.login_ok);
  auto box = sink->wait_box("error", 10s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Connection Error");
  EXPECT_EQ(box->text, "Reset by the peer");
  EXPECT_TRUE(box->retry);
  EXPECT_TRUE(ends_within(*session, 5s));
  session->join();
}

TEST_F(SessionEnd, PeerThatStopsAnsweringTimesOutAfterThirtySeconds) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  ScriptedPeer peer(After::StaySilent);
  auto session = connect(peer.address());
  ASSERT_TRUE(sink->wait_event("peer_info", 10s));

  clock.advance(29s);
  EXPECT_FALSE(sink->wait_box("error", 200ms));
  clock.advance(2s);
  auto box = sink->wait_box("error", 10s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Connection Error");
  EXPECT_EQ(box->text, "Timeout");
  EXPECT_TRUE(ends_within(*session, 5s));
  session->join();
}

TEST_F(SessionEnd, RequestedRestartWithoutAFrameForMoreThanFourSecondsShowsRestarting) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  ScriptedPeer peer(After::StaySilent);
  auto session = connect(peer.address());
  ASSERT_TRUE(sink->wait_event("peer_info", 10s));
  session->write([](SessionLoginState& s) { s.restart_requested = std::chrono::steady_clock::now(); });
  auto reports = [&] {
    size_t n = 0;
    for (const auto& e : sink->events()) n += e.name == "update_quality_status";
    return n;
  };

  // 4 whole seconds of silence are tolerated: the tick reports as usual.
  clock.advance(4s);
  ASSERT_TRUE(sink->wait_for(5s, [&](const HeadlessSink&) { return reports() == 1; }));
  auto report = sink->events().back();
  EXPECT_TRUE(report.fields["speed"].get<std::string>().ends_with("kB/s"));
  EXPECT_EQ(report.fields["fps"], "{}");
  EXPECT_EQ(report.fields["chroma"], "-");
  EXPECT_EQ(report.fields["codec_format"], "");
  EXPECT_FALSE(sink->wait_box("restarting-show", 100ms));

  clock.advance(1s);
  auto box = sink->wait_box("restarting-show", 5s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Restarting remote device");
  EXPECT_EQ(box->text, "Connection in progress. Please wait.");
  EXPECT_TRUE(ends_within(*session, 5s));
  session->join();
}

// A peer that stops reading fills the socket and the stream's send queue, and the loop waits in
// a send. The user's close still ends the session at once, without an error box.
TEST_F(SessionEnd, CloseEndsTheSessionOfAPeerThatStoppedReading) {
  auto peer = std::make_unique<ScriptedPeer>(After::StaySilent);
  auto session = connect(peer->address());
  ASSERT_TRUE(sink->wait_event("peer_info", 10s));
  // Far more than the socket buffers and the stream's queue take together.
  for (int i = 0; i < 48; ++i) session->send_message(big_box(1 << 20));
  auto closed = std::async(std::launch::async, [&] { session->close(); });
  const bool prompt = closed.wait_for(10s) == std::future_status::ready;
  if (!prompt) peer.reset();  // the peer's end fails the send, so the close can finish
  closed.get();
  EXPECT_TRUE(prompt) << "the close waited for the peer to read";
  EXPECT_EQ(session->connection_state(), ConnectionState::Disconnected);
  EXPECT_FALSE(sink->wait_box("error", 0ms)) << sink->wait_box("error", 0ms)->text;
}

TEST_F(SessionEnd, CloseReasonFromThePeerIsShownWithoutRetry) {
  ScriptedPeer peer(After::CloseReason);
  auto session = connect(peer.address());
  auto box = sink->wait_box("error", 10s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "Closed manually by the peer");
  EXPECT_FALSE(box->retry);  // "manually" is not cured by another attempt
  EXPECT_TRUE(ends_within(*session, 5s));
  session->join();
}

TEST_F(SessionEnd, PeerBoxesLoseTheirLinkAndPrivacyModeTakenByAnotherEndsTheSession) {
  ScriptedPeer peer(After::Notices);
  auto session = connect(peer.address());
  auto notice = sink->wait_box("custom-nook", 10s);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text, "Read this");
  EXPECT_EQ(notice->link, "");
  auto taken = sink->wait_box("error", 10s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->text, "Someone turns on privacy mode, exit");
  EXPECT_TRUE(ends_within(*session, 5s)) << "the peer's stream is still open: the notice ended the loop";
  session->join();
}

// Before its login answer a peer sends only small messages; after it a frame may hold up to
// 64 MiB. A larger frame ends the session instead of being buffered.
TEST_F(SessionEnd, OversizedPeerFramesEndTheSession) {
  struct Case {
    const char* name;
    size_t before_login, after_login;
    bool shown;
  };
  const Case cases[] = {
      {"small box before login", 1000, 0, true},
      {"300 KiB box before login", 300 * 1024, 0, false},
      {"1 MiB box after login", 0, 1 << 20, true},
      {"65 MiB box after login", 0, 65 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink = std::make_shared<HeadlessSink>();
    ScriptedPeer peer(After::StaySilent, "1.5.3", c.before_login, c.after_login);
    auto session = connect(peer.address());
    if (c.shown) {
      EXPECT_TRUE(sink->wait_box("custom-big", 10s));
      EXPECT_FALSE(sink->wait_box("error", 100ms));
      session->close();
      continue;
    }
    auto box = sink->wait_box("error", 10s);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Connection Error");
    EXPECT_NE(box->text.find("Too big packet"), std::string::npos) << box->text;
    EXPECT_FALSE(sink->wait_box("custom-big", 100ms));
    EXPECT_TRUE(ends_within(*session, 5s));
    session->join();
  }
}

// The virtual display the user had on is turned on again with the first frame after the
// login, once; a frame that comes before the login does not use that turn up.
TEST_F(SessionEnd, FirstFrameAfterTheLoginRestoresTheVirtualDisplays) {
  for (bool early : {false, true}) {
    SCOPED_TRACE(early ? "a frame before the login" : "frames after the login only");
    sink = std::make_shared<HeadlessSink>();
    ScriptedPeer peer(After::VideoToAVirtualDisplayPeer);
    peer.video_before_login = early;
    auto session = connect(peer.address(), [](SessionLoginState& s) { s.save_option("virtual-display", "0"); });
    ASSERT_TRUE(sink->wait_event("peer_info", 10s));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (peer.virtual_display_toggles == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer.virtual_display_toggles, 1);
    session->close();
  }
}

// An incoming-only installation may only connect for a switch of sides. When the local server
// process takes back the switch by the time the peer challenges the login, the session ends
// with the incoming-only box instead of waiting for the peer to hang up.
TEST_F(SessionEnd, IncomingOnlyInstallationWhoseSwitchIsNotTakenEndsWithItsOwnBox) {
  struct SwitchNotTaken final : common::IpcServices {
    zqh_common::Task<std::map<std::string, std::string>> get_options_async() override {
      co_return std::map<std::string, std::string>{};
    }
    zqh_common::Task<zqh_common::Result<void>> send_url_scheme(std::string) override {
      co_return zqh_common::Result<void>{};
    }
    zqh_common::Task<bool> confirm_switch_sides_uuid(std::string, std::string, bool accept) override {
      co_return !accept;
    }
  } server_process;
  common::set_ipc_services(&server_process);
  zqh_common::config::HARD_SETTINGS.set("conn-type", "incoming");
  ScriptedPeer peer(After::CloseOnCloseReason);
  SessionConfig config;
  config.peer_id = peer.address();
  config.switch_uuid = "123e4567-e89b-12d3-a456-426614174000";
  config.sink = sink;
  auto session = Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();
  auto box = sink->wait_box("error", 10s);
  EXPECT_TRUE(ends_within(*session, 5s));
  std::this_thread::sleep_for(300ms);
  zqh_common::config::HARD_SETTINGS.clear();
  common::set_ipc_services(nullptr);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "Incoming only mode");
  EXPECT_FALSE(box->retry);
  std::vector<std::string> errors;
  for (const auto& b : sink->boxes())
    if (b.type == "error") errors.push_back(b.text);
  EXPECT_EQ(errors, std::vector<std::string>{"Incoming only mode"});
  session->join();
}

TEST_F(SessionEnd, PeerWithoutKeyExchangeIsRefused) {
  ScriptedPeer peer(After::BadFirstMessage);
  auto session = connect(peer.address());
  auto box = sink->wait_box("error", 10s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Connection Error");
  EXPECT_NE(box->text.find("Handshake failed"), std::string::npos) << box->text;
  EXPECT_FALSE(sink->wait_event("connection_ready", 100ms));
  EXPECT_TRUE(ends_within(*session, 5s));
  session->join();
}

TEST_F(SessionEnd, NothingListeningFailsAndRetryIsOffered) {
  const tcp::endpoint refusing = vantor::testing::refusing_endpoint(asio::ip::address_v4::loopback());
  auto session = connect("127.0.0.1:" + std::to_string(refusing.port()));
  auto box = sink->wait_box("error", 20s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Connection Error");
  EXPECT_TRUE(ends_within(*session, 5s));
  session->join();
}

TEST_F(SessionEnd, CursorsAndScreenshotFromACurrentPeer) {
  ScriptedPeer peer(After::CursorsAndScreenshot);
  auto session = connect(peer.address());
  ASSERT_TRUE(sink->wait_event("peer_info", 10s));
  auto cursor_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& e : sink->events())
      if (e.name == "cursor_id") ids.push_back(e.fields.at("id").get<std::string>());
    return ids;
  };
  ASSERT_TRUE(sink->wait_for(10s, [&](const HeadlessSink&) { return cursor_ids().size() == 2; }));
  EXPECT_EQ(cursor_ids(), (std::vector<std::string>{"8", "9"}));  // the rejected shape, then the pointer
  ASSERT_EQ(sink->cursors().size(), 2u);
  EXPECT_EQ(sink->cursors()[0].id, 7u);
  EXPECT_EQ(sink->cursors()[1].id, 9u);
  EXPECT_TRUE(cursor_shape(session->cursor_cache, "9"));
  EXPECT_FALSE(cursor_shape(session->cursor_cache, "8"));

  const std::string sid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  session->send(request::TakeScreenshot{1, sid});
  auto shot = sink->wait_event("screenshot", 10s);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->view, sid);
  EXPECT_EQ(shot->fields.at("msg"), "");
  EXPECT_EQ(peer.screenshot_display, 1);
  const auto path = home.root() / "shot.png";
  EXPECT_EQ(handle_screenshot_action("0:" + path.string(), [](const zqh::Clipboard&) {}), "");
  EXPECT_EQ(testkit::read_file(path), "png-of-display");
  session->close();
}

TEST_F(SessionEnd, CursorsOfAPeerBeforeOneFiveZeroAreKnownByContent) {
  ScriptedPeer peer(After::CursorsAndScreenshot, "1.4.2");
  auto session = connect(peer.address());
  const uint64_t hash = cursor_content_hash(peer_cursor(7, 1));
  const uint64_t rejected = cursor_content_hash(peer_cursor(8, 4));
  auto cursor_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& e : sink->events())
      if (e.name == "cursor_id") ids.push_back(e.fields.at("id").get<std::string>());
    return ids;
  };
  ASSERT_TRUE(sink->wait_for(10s, [&](const HeadlessSink&) { return cursor_ids().size() == 3; }));
  // 9 repeats 7's shape: no second decode, the hash again; 8 is rejected; 9 by id is the hash.
  EXPECT_EQ(cursor_ids(), (std::vector<std::string>{std::to_string(hash), std::to_string(rejected), std::to_string(hash)}));
  ASSERT_EQ(sink->cursors().size(), 1u);
  EXPECT_EQ(sink->cursors()[0].id, hash);
  EXPECT_TRUE(cursor_shape(session->cursor_cache, std::to_string(hash)));
  session->close();
}

// The controlled side answers a login once: answers it repeats change nothing. A file-transfer
// connection offers the jobs the last one left once, and a remote desktop types the peer's OS
// login once (each answer started a thread of its own for it, a thread per message).
TEST_F(SessionEnd, ARepeatedLoginAnswerIsIgnored) {
  for (const auto type : {zqh::FILE_TRANSFER, zqh::DEFAULT_CONN}) {
    SCOPED_TRACE(type);
    sink = std::make_shared<HeadlessSink>();
    ScriptedPeer peer(After::LoginAnswerAgain);
    auto profile = zqh_common::config::PeerProfile::load(peer.address());
    profile.transfer.write_jobs = {R"({"id":2,"is_remote":true})"};
    profile.options["auto-login"] = "Y";
    profile.options["os-password"] = "os-secret";
    profile.lock_after_session_end = true;
    zqh_common::config::PeerProfile::store(profile, peer.address());
    auto session = connect(peer.address(), [&](SessionLoginState& s) { s.conn_type = type; });
    ASSERT_TRUE(sink->wait_event("chat_client_mode", 10s));
    if (type == zqh::FILE_TRANSFER) {
      size_t offered = 0;
      for (const auto& e : sink->events()) offered += e.name == "load_last_job";
      EXPECT_EQ(offered, 1u);
    } else {
      // Each OS login goes out 1.2 s after its answer.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (peer.os_logins == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(peer.os_logins, 1);
    }
    session->close();
    session->join();
  }
}

TEST_F(SessionEnd, ElevationIsConfirmedByThePortableServiceNotice) {
  ScriptedPeer peer(After::PortableService);
  auto session = connect(peer.address());
  auto running_events = [&] {
    size_t n = 0;
    for (const auto& e : sink->events()) n += e.name == "portable_service_running" && e.fields["running"] == "true";
    return n;
  };
  ASSERT_TRUE(sink->wait_for(10s, [&](const HeadlessSink&) { return running_events() == 1; }));
  EXPECT_FALSE(sink->wait_box("custom-nocancel-success", 300ms)) << "confirmed without an elevation request";
  zqh::Message elevate;
  elevate.mutable_misc()->mutable_elevation_request()->set_direct(true);
  session->send_message(std::move(elevate));
  auto box = sink->wait_box("custom-nocancel-success", 10s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Successful");
  EXPECT_EQ(box->text, "Elevate successfully");
  EXPECT_FALSE(box->retry);
  EXPECT_EQ(running_events(), 2u);
  session->close();
}

// A redirect reaches the UI only on a fresh choice mark, once per mark, and with a digit id;
// a malformed one uses its mark up all the same.
TEST_F(SessionEnd, RedirectsNeedARecentChoiceAndAWellFormedId) {
  testkit::LogCapture logs;
  const std::string rejected = "Rejected an unrequested or malformed session redirect";
  ScriptedPeer peer(After::Redirects);
  auto session = connect(peer.address());
  const uint64_t id = session->read([](const SessionLoginState& s) { return s.session_id; });
  qv_sessions::note_session_choice(id);
  peer.redirects_released = true;
  ASSERT_TRUE(sink->wait_box("qv-session-redirect", 10s));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (logs.count(rejected) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(logs.count(rejected), 1u) << "the second redirect found no mark";
  qv_sessions::note_session_choice(id);
  peer.second_mark_placed = true;
  ASSERT_TRUE(sink->wait_box("error", 10s));
  std::vector<std::string> redirects;
  for (const auto& box : sink->boxes())
    if (box.type == "qv-session-redirect") redirects.push_back(box.title + "|" + box.text);
  EXPECT_EQ(redirects, std::vector<std::string>{"|{\"id\":\"12345678\"}"});
  EXPECT_EQ(logs.count(rejected), 2u);
  EXPECT_FALSE(qv_sessions::session_slot_seen_recently(id)) << "the malformed redirect used the mark";
  EXPECT_TRUE(ends_within(*session, 5s));
  session->join();
}

// Choosing an OS session of the peer marks the session for a redirect unless it is the peer's
// current one; the current one is confirmed to the user instead.
TEST(SelectedSessionId, ChoosingAnotherSessionMarksItForARedirect) {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  auto sink = std::make_shared<HeadlessSink>();
  SessionConfig config;
  config.peer_id = "127.0.0.1:1";
  config.sink = sink;
  auto session = Session::create(std::move(config));  // no loop: what it sends is dropped
  const uint64_t id = session->read([](const SessionLoginState& s) { return s.session_id; });
  auto selected = [&] { return session->read([](const SessionLoginState& s) { return s.selected_windows_session_id; }); };

  for (const char* bad : {"", "abc", "2x", "-1", "4294967296"}) {
    SCOPED_TRACE(bad);
    session->send_selected_session_id(bad);
    EXPECT_EQ(selected(), std::nullopt);
    EXPECT_FALSE(qv_sessions::session_slot_seen_recently(id));
  }
  EXPECT_EQ(logs.count("selected invalid sid: "), 5u);

  session->send_selected_session_id("2");  // the peer's current session is not known yet
  EXPECT_EQ(selected(), 2u);
  EXPECT_TRUE(qv_sessions::session_slot_seen_recently(id));

  session->write([](SessionLoginState& s) {
    s.peer_info.emplace();
    s.peer_info->mutable_windows_sessions()->set_current_sid(2);
  });
  session->send_selected_session_id("3");
  EXPECT_EQ(selected(), 3u);
  EXPECT_TRUE(qv_sessions::session_slot_seen_recently(id));
  EXPECT_TRUE(sink->boxes().empty());

  session->send_selected_session_id("2");
  EXPECT_FALSE(qv_sessions::session_slot_seen_recently(id));
  auto box = sink->wait_box("success", 1s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "Connected, waiting for image...");
}

TEST(DirectDialTarget, AddressesAreDialledAndIdsAreNot) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"192.168.1.5", "192.168.1.5:21118"},
      {"192.168.1.5:3000", "192.168.1.5:3000"},
      {"[fe80::1]:3000", "[fe80::1]:3000"},
      {"fe80::1", "[fe80::1]:21118"},
      {"host.example:4000", "host.example:4000"},
      {"host.example", std::nullopt},
      {"123456789", std::nullopt},
      {"256.1.1.1", std::nullopt},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(direct_dial_target(id), want) << id;
}

TEST(ConnectionErrorRetry, OnlyConnectionErrorsThatAnotherAttemptMayCure) {
  struct Case {
    const char* type;
    const char* title;
    const char* text;
    bool direct, received, retry;
  };
  const Case cases[] = {
      {"error", "Connection Error", "Reset by the peer", false, false, true},
      {"error", "Connection Error", "Timeout", true, true, true},
      {"error", "Connection Error", "Peer is offline", false, false, false},
      {"error", "Connection Error", "Failed to connect: Please try later", false, false, false},
      {"error", "Connection Error", "Handshake failed: sign failure", false, false, false},
      {"error", "Connection Error", "os error 104 failed", true, false, true},
      {"error", "Login Error", "Reset by the peer", false, false, false},
      {"re-input-password", "Wrong Password", "Do you want to enter again?", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection_error_retry(c.type, c.title, c.text, c.direct, c.received), c.retry) << c.text;
  }
}

}  // namespace
}  // namespace vantor::client
