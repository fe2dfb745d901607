// test-label: client clipboard
// What the session loop does with the peer's file-clipboard steps: offers reach the process's
// file-clipboard context only from the session of the window the user works in, and requests
// are answered only from peers at 1.3.8 or later and while the session takes part in file copy
// and paste. A scripted peer on 127.0.0.1 sends the steps and then a delay probe, whose echo
// marks that everything before it was handled. Sessions are opened through the session registry
// as the UI opens them, and a view is made current as when the pointer enters its image.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <mutex>

#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/clipboard_file/clipboard_file.h"
#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/opened_session.h"
#include "tests/fixtures/scripted_controlled_side.h"
#include "tests/fixtures/xvfb.h"
#include "tests/fixtures/eventually.h"

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedControlledSide;
using K = ::clipboard::ClipboardFile::Kind;
namespace cf = vantor::clipboard_file;

// Records what reaches the process's file-clipboard context.
class RecordingContext : public ::clipboard::FileClipboardContext {
 public:
  explicit RecordingContext(std::shared_ptr<std::vector<K>> seen, std::shared_ptr<std::atomic<int>> empties = nullptr)
      : seen_(std::move(seen)), empties_(std::move(empties)) {}
  bool empty_clipboard(int32_t) override {
    if (empties_) ++*empties_;
    return true;
  }
  std::optional<::clipboard::CliprdrError> handle_clip_file_message(int32_t, ::clipboard::ClipboardFile msg) override {
    seen_->push_back(msg.kind);
    return std::nullopt;
  }
  std::optional<::clipboard::PasteProgress> paste_task_progress() override { return std::nullopt; }
  void cancel_paste_task() override {}
  void stop(int32_t) override {}

 private:
  std::shared_ptr<std::vector<K>> seen_;
  std::shared_ptr<std::atomic<int>> empties_;
};

using vantor::testkit::eventually;

namespace usi = vantor::ui_session_interface;
using testkit::OpenedSession;
using testkit::view_id;

struct Case {
  const char* name;
  const char* peer_version;
  bool file_copy_paste;
  bool routed;
};

TEST(SessionFileClipboard, PeerStepsFollowTheVersionAndTheSessionsFileCopyOption) {
  testkit::TempConfigHome home;
  testkit::XvfbServer x{320, 240};
  ASSERT_TRUE(x.running());
  testkit::DisplayEnv display(x.name());
  for (const auto& c : {Case{"current peer", "1.4.1", true, true}, Case{"old peer", "1.3.7", true, false},
                        Case{"file copy off", "1.4.1", false, false}}) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<std::vector<K>>();
    auto previous = cf::set_context_factory([seen]() -> ::clipboard::CliprdrResult<std::unique_ptr<::clipboard::FileClipboardContext>> {
      return std::unique_ptr<::clipboard::FileClipboardContext>(std::make_unique<RecordingContext>(seen));
    });
    std::promise<std::vector<zqh::Message>> replies;
    zqh::PeerInfo info;
    info.set_platform("Linux");
    info.set_version(c.peer_version);
    info.add_displays()->set_width(800);
    ScriptedControlledSide side(info, [&](std::shared_ptr<ScriptedControlledSide::Stream> stream, zqh::LoginRequest) -> zqh_common::Task<void> {
      zqh::Message offer;
      *offer.mutable_cliprdr() = cf::new_file_format_list().cliprdr;
      (void)co_await stream->send(offer);
      zqh::Message ask;
      ask.mutable_cliprdr()->mutable_format_data_request()->set_requested_format_id(::clipboard::kFileDescriptorFormatId);
      (void)co_await stream->send(ask);
      zqh::Message probe;
      probe.mutable_test_delay()->set_time(7);
      (void)co_await stream->send(probe);
      std::vector<zqh::Message> got;
      for (;;) {
        auto msg = co_await ScriptedControlledSide::next_message(*stream);
        if (!msg) break;
        if (msg->has_test_delay() && msg->test_delay().time() == 7) break;
        if (msg->has_cliprdr()) got.push_back(std::move(*msg));
      }
      replies.set_value(std::move(got));
      for (;;) {
        if (!co_await ScriptedControlledSide::next_message(*stream)) co_return;
      }
    });

    // Stored in the peer's profile, as the toggle does: the login reads the profile again.
    OpenedSession session(side.address(), 0x41, true, [&](SessionLoginState& s) {
      s.update_profile([&](zqh_common::config::PeerProfile& p) { p.enable_file_copy_paste = c.file_copy_paste; });
    });
    auto answered = replies.get_future();
    ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
    const auto got = answered.get();
    if (c.routed) {
      EXPECT_EQ(*seen, std::vector<K>{K::FormatList});
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0].cliprdr().has_format_data_response());
    } else {
      EXPECT_TRUE(seen->empty());
      EXPECT_TRUE(got.empty());
    }
    session.close();
    cf::drop_file_clipboard_context();
    cf::set_context_factory(std::move(previous));
  }
}

// With two remote windows, only the peer of the window the user works in may put files on the
// local clipboard: an offer from the peer in the background is dropped.
TEST(SessionFileClipboard, OnlyThePeerOfTheCurrentWindowReplacesTheFileClipboard) {
  testkit::TempConfigHome home;
  testkit::XvfbServer x{320, 240};
  ASSERT_TRUE(x.running());
  testkit::DisplayEnv display(x.name());
  auto seen = std::make_shared<std::vector<K>>();
  auto previous = cf::set_context_factory([seen]() -> ::clipboard::CliprdrResult<std::unique_ptr<::clipboard::FileClipboardContext>> {
    return std::unique_ptr<::clipboard::FileClipboardContext>(std::make_unique<RecordingContext>(seen));
  });
  zqh::PeerInfo info;
  info.set_platform("Linux");
  info.set_version("1.4.1");
  info.add_displays()->set_width(800);
  // Each side offers files when told to and reports once its probe came back.
  struct Offerer {
    std::promise<void> go, handled;
  };
  auto script = [](Offerer& o) {
    return [&o](std::shared_ptr<ScriptedControlledSide::Stream> stream, zqh::LoginRequest) -> zqh_common::Task<void> {
      auto go = o.go.get_future();
      while (go.wait_for(0s) != std::future_status::ready) co_await zqh_common::sleep_for(10ms);
      zqh::Message offer;
      *offer.mutable_cliprdr() = cf::new_file_format_list().cliprdr;
      (void)co_await stream->send(offer);
      zqh::Message probe;
      probe.mutable_test_delay()->set_time(7);
      (void)co_await stream->send(probe);
      for (;;) {
        auto msg = co_await ScriptedControlledSide::next_message(*stream);
        if (!msg) co_return;
        if (msg->has_test_delay() && msg->test_delay().time() == 7) o.handled.set_value();
      }
    };
  };
  Offerer front_peer, back_peer;
  ScriptedControlledSide front_side(info, script(front_peer));
  ScriptedControlledSide back_side(info, script(back_peer));
  OpenedSession front(front_side.address(), 0x51, false);
  OpenedSession back(back_side.address(), 0x52, false);
  ASSERT_TRUE(usi::set_cur_session_id(view_id(0x51)));

  back_peer.go.set_value();
  ASSERT_EQ(back_peer.handled.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(seen->empty()) << "the background peer replaced the file clipboard";
  front_peer.go.set_value();
  ASSERT_EQ(front_peer.handled.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(*seen, std::vector<K>{K::FormatList});

  front.close();
  back.close();
  cf::drop_file_clipboard_context();
  cf::set_context_factory(std::move(previous));
}

// The offer this session put on the local clipboard goes when view-only is turned on or file
// copy and paste is turned off (the peer is told), and again when the session ends.
TEST(SessionFileClipboard, TurningTheFileClipboardOffAndEndingTheSessionEmptyTheOffer) {
  struct Case {
    const char* toggle;
    bool (*told_peer)(const zqh::OptionMessage&);
  };
  const Case cases[] = {
      {"view-only", [](const zqh::OptionMessage& o) { return o.disable_keyboard() == zqh::OptionMessage::Yes; }},
      {"enable-file-copy-paste",
       [](const zqh::OptionMessage& o) { return o.enable_file_transfer() == zqh::OptionMessage::No; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toggle);
    testkit::TempConfigHome home;
    testkit::XvfbServer x{320, 240};
    ASSERT_TRUE(x.running());
    testkit::DisplayEnv display(x.name());
    auto seen = std::make_shared<std::vector<K>>();
    auto empties = std::make_shared<std::atomic<int>>(0);
    auto previous = cf::set_context_factory([=]() -> ::clipboard::CliprdrResult<std::unique_ptr<::clipboard::FileClipboardContext>> {
      return std::unique_ptr<::clipboard::FileClipboardContext>(std::make_unique<RecordingContext>(seen, empties));
    });
    std::promise<void> offered;
    std::atomic<bool> peer_told{false};
    zqh::PeerInfo info;
    info.set_platform("Linux");
    info.set_version("1.4.1");
    info.add_displays()->set_width(800);
    ScriptedControlledSide side(info, [&](std::shared_ptr<ScriptedControlledSide::Stream> stream, zqh::LoginRequest) -> zqh_common::Task<void> {
      zqh::Message offer;
      *offer.mutable_cliprdr() = cf::new_file_format_list().cliprdr;
      (void)co_await stream->send(offer);
      zqh::Message probe;
      probe.mutable_test_delay()->set_time(7);
      (void)co_await stream->send(probe);
      bool told = false;
      for (;;) {
        auto msg = co_await ScriptedControlledSide::next_message(*stream);
        if (!msg) co_return;
        if (!told && msg->has_test_delay() && msg->test_delay().time() == 7) {
          told = true;
          offered.set_value();
        }
        if (msg->has_misc() && msg->misc().has_option() && c.told_peer(msg->misc().option())) peer_told = true;
      }
    });
    OpenedSession session(side.address(), 0x42, true);
    ASSERT_EQ(offered.get_future().wait_for(20s), std::future_status::ready);
    ASSERT_EQ(*seen, std::vector<K>{K::FormatList});
    EXPECT_EQ(empties->load(), 0);

    auto toggled = session->write([&](SessionLoginState& s) { return s.toggle_option(c.toggle); });
    ASSERT_TRUE(toggled);
    session->send_message(std::move(*toggled));
    EXPECT_TRUE(eventually([&] { return empties->load() == 1; }));
    EXPECT_TRUE(eventually([&] { return peer_told.load(); }));

    session.close();
    EXPECT_TRUE(eventually([&] { return empties->load() == 2; }));
    cf::drop_file_clipboard_context();
    cf::set_context_factory(std::move(previous));
  }
}

// A notice of the local file clipboard (what a copy or paste here ran into) is the user's to see,
// before the login as after it, and never goes to the peer.
TEST(SessionFileClipboard, LocalNoticesAreShownHereAndNotSentToThePeer) {
  testkit::TempConfigHome home;
  auto sink = std::make_shared<HeadlessSink>();
  auto notify = [](const std::string& peer_id, const char* type) {
    const auto conn_id = ::clipboard::find_client_conn_id(peer_id);
    ASSERT_TRUE(conn_id);
    EXPECT_FALSE(::clipboard::send_clip_data_to_channel(
        *conn_id, ::clipboard::ClipboardFile::notice(type, "Clipboard", std::string(type) + " text")));
  };
  std::promise<std::vector<zqh::Message>> after_login;
  ScriptedControlledSide side(
      ScriptedControlledSide::linux_peer(),
      [&](std::shared_ptr<ScriptedControlledSide::Stream> stream, zqh::LoginRequest) -> zqh_common::Task<void> {
        // The echo of the first probe: the login answer was handled.
        zqh::Message probe;
        probe.mutable_test_delay()->set_time(7);
        (void)co_await stream->send(probe);
        std::vector<zqh::Message> got;
        bool notified = false;
        for (;;) {
          auto msg = co_await ScriptedControlledSide::next_message(*stream);
          if (!msg) break;
          if (msg->has_test_delay() && msg->test_delay().time() == 7 && !notified) {
            notified = true;
            notify(side.address(), "notice-after-login");
            sink->wait_box("notice-after-login", 3s);
            probe.mutable_test_delay()->set_time(8);
            (void)co_await stream->send(probe);
            continue;
          }
          if (msg->has_test_delay() && msg->test_delay().time() == 8) break;
          if (notified) got.push_back(std::move(*msg));
        }
        after_login.set_value(std::move(got));
        while (co_await ScriptedControlledSide::next_message(*stream)) {
        }
      },
      [&](const zqh::LoginRequest&, zqh::LoginResponse&) {
        notify(side.address(), "notice-before-login");
        sink->wait_box("notice-before-login", 3s);
      });
  SessionConfig config;
  config.peer_id = side.address();
  config.password = "any";
  config.sink = sink;
  auto session = Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();

  auto answered = after_login.get_future();
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
  for (const auto& msg : answered.get()) EXPECT_FALSE(msg.has_message_box()) << "a local notice reached the peer";
  for (const char* type : {"notice-before-login", "notice-after-login"}) {
    SCOPED_TRACE(type);
    auto box = sink->wait_box(type, 0s);
    EXPECT_TRUE(box) << "the notice was not shown";
    if (!box) continue;
    EXPECT_EQ(box->title, "Clipboard");
    EXPECT_EQ(box->text, std::string(type) + " text");
    EXPECT_EQ(box->link, "");
  }
  session->close();
}

}  // namespace
}  // namespace vantor::client
