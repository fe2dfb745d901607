// test-label: wire
// The shared protocol rules: peer file names, job JSON, port-forward windows, login texts,
// audio format, voice-call messages and session options.
#include "libs/base/src/wire/file_job_json.h"
#include "libs/base/src/wire/file_names.h"
#include "libs/base/src/wire/input_rules.h"
#include "libs/base/src/wire/login_rules.h"
#include "libs/base/src/wire/media_rules.h"
#include "libs/base/src/wire/port_forward_rules.h"
#include "libs/base/src/wire/session_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

using namespace std::string_literals;

TEST(PeerFileNames, SingleNames) {
  for (const auto& bad : {""s, "."s, ".."s, "a/b"s, "/etc"s, "a\\b"s, "..\\x"s, "C:"s, "c:x"s,
                          "a\0b"s}) {
    EXPECT_FALSE(is_safe_peer_file_name(bad)) << bad;
  }
  for (const auto& good : {"a"s, "..."s, ".hidden"s, "report..pdf"s, "é.txt"s, "-x"s}) {
    EXPECT_TRUE(is_safe_peer_file_name(good)) << good;
  }
}

TEST(PeerFileNames, JobListsAndListings) {
  EXPECT_TRUE(is_safe_job_entry_name("", 1));
  EXPECT_FALSE(is_safe_job_entry_name("", 2));
  EXPECT_TRUE(is_safe_job_entry_name("dir/sub/file.txt", 3));
  EXPECT_TRUE(is_safe_job_entry_name("dir/..x/file", 3));
  for (const auto& bad : {"/abs"s, "\\abs"s, "C:\\x"s, "../x"s, "a/../b"s, "a\\..\\b"s, "a/.."s,
                          "a\0b"s}) {
    EXPECT_FALSE(is_safe_job_entry_name(bad, 3)) << bad;
  }
  zqh::FileDirectory list;
  list.add_entries()->set_name("ok");
  list.add_entries()->set_name("../escape");
  EXPECT_FALSE(is_safe_job_file_list(list));

  EXPECT_TRUE(is_safe_listing_name("C:", zqh::DirDrive, true));
  EXPECT_FALSE(is_safe_listing_name("C:", zqh::Dir, true));
  EXPECT_FALSE(is_safe_listing_name("a\\b", zqh::File, true));
  EXPECT_TRUE(is_safe_listing_name("a\\b", zqh::File, false));
  EXPECT_FALSE(is_safe_listing_name("a/b", zqh::File, false));
  EXPECT_FALSE(is_safe_listing_name("..", zqh::Dir, false));
}

TEST(PeerFileNames, CompressibleExtensions) {
  EXPECT_TRUE(is_compressible_file_name("photo.JPG"));
  EXPECT_FALSE(is_compressible_file_name("photo.jpg"));
  EXPECT_FALSE(is_compressible_file_name("a.tar.gz"));
  EXPECT_TRUE(is_compressible_file_name("a.gz.txt"));
  EXPECT_TRUE(is_compressible_file_name("Makefile"));
}

TEST(PeerFileNames, IdenticalDestination) {
  EXPECT_TRUE(is_identical_destination(10, 1700000000, 0, 10, 1700000000));
  EXPECT_FALSE(is_identical_destination(10, 1700000000, 1, 10, 1700000000));
  EXPECT_FALSE(is_identical_destination(11, 1700000000, 0, 10, 1700000000));
  EXPECT_FALSE(is_identical_destination(10, 1700000001, 0, 10, 1700000000));
}

TEST(FileJobJson, KeysInOrderAndRoundTrip) {
  FileJobRecord job;
  job.id = 7;
  job.remote = "/home/a";
  job.total_size = 10;
  job.printer = true;
  const nlohmann::json object = to_json(job);
  EXPECT_EQ(object.dump(),
            R"({"connId":0,"dataSource":"","defaultOverwriteStrategy":null,)"
            R"("enableOverwriteDetection":false,"fileConfirmed":false,"fileIsWaiting":false,)"
            R"("fileNum":0,"fileSkipped":false,"finishedSize":0,"id":7,"isLastJob":false,)"
            R"("isRemote":false,"isResume":false,"remote":"/home/a","showHidden":false,)"
            R"("totalSize":10,"transferred":0,"type":"Printer"})");
  job.default_overwrite_strategy = false;
  auto back = file_job_from_json(to_json(job));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->default_overwrite_strategy, std::optional<bool>(false));
  EXPECT_TRUE(back->printer);
  EXPECT_EQ(back->remote, "/home/a");

  const auto status = to_status_json(job, false, true, "skipped");
  EXPECT_EQ(status["done"], true);
  EXPECT_EQ(status["error"], "skipped");
  EXPECT_FALSE(file_job_from_json(nlohmann::json::object()).has_value());
}

TEST(FileJobJson, DigestForms) {
  EXPECT_EQ(file_digest_text({5, 1700000000}), R"({"size":5,"modified":1700000000})");
  for (const char* text : {R"({"size":5,"modified":9})", R"({"modified":9,"size":5})", "[5,9]"}) {
    auto digest = parse_file_digest(text);
    ASSERT_TRUE(digest.has_value()) << text;
    EXPECT_EQ(digest->size, 5u);
    EXPECT_EQ(digest->modified, 9u);
  }
  for (const char* text : {"", "[5]", R"({"size":-1,"modified":9})", R"({"size":5})", "\"x\""}) {
    std::string error;
    EXPECT_FALSE(parse_file_digest(text, &error).has_value()) << text;
    EXPECT_NE(error.find("struct FileDigest"), std::string::npos) << error;
  }
}

TEST(PortForwardRules, TargetsAndTexts) {
  using namespace port_forward;
  EXPECT_EQ(target_text(normalize_target("RDP", 0)), "localhost:3389");
  EXPECT_EQ(target_text(normalize_target("RDP", 22)), "RDP:22");
  EXPECT_EQ(target_text(normalize_target("", 8080)), "localhost:8080");
  EXPECT_EQ(target_text(normalize_target("example.org", 0)), "example.org:0");
  EXPECT_EQ(failed_to_access_text(normalize_target("RDP", 0)),
            "Failed to access remote RDP. Please make sure it is reachable/open.");
  EXPECT_EQ(failed_to_access_text(normalize_target("h", 1)),
            "Failed to access remote h:1. Please make sure it is reachable/open.");
}

TEST(PortForwardRules, Windows) {
  using namespace port_forward;
  EXPECT_EQ(SendWindow::for_acceptor(0).bytes(), 65536u);
  EXPECT_EQ(SendWindow::for_acceptor(1'000'000).bytes(), 262144u);

  SendWindow opener;
  opener.on_opened(65536);
  EXPECT_EQ(opener.bytes(), 65536u);
  opener.on_opened(262144);
  EXPECT_EQ(opener.bytes(), 262144u);
  opener.grow(1'000'000);
  EXPECT_EQ(opener.bytes(), 262144u);

  SendWindow small = SendWindow::for_acceptor(0);
  small.spend(65536 - 63);
  EXPECT_EQ(small.bytes(), 63u);
  EXPECT_EQ(small.readable(), 0u);
  small.grow(1);
  EXPECT_EQ(small.readable(), 64u);
  small.spend(1);  // one byte costs 64
  EXPECT_EQ(small.bytes(), 0u);

  ReceiveWindow receiver = ReceiveWindow::for_opener();
  std::optional<std::uint32_t> update;
  int messages = 0;
  while (!update) {
    ASSERT_TRUE(receiver.receive(1));
    update = receiver.consumed(1);
    ++messages;
  }
  EXPECT_EQ(messages, 2048);
  EXPECT_EQ(*update, 131072u);

  ReceiveWindow acceptor = ReceiveWindow::for_acceptor();
  EXPECT_TRUE(acceptor.receive(65536));
  EXPECT_FALSE(acceptor.receive(1));  // beyond the initial window before Opened was sent
  acceptor.on_opened_sent();
  EXPECT_TRUE(acceptor.receive(196608));
  EXPECT_FALSE(acceptor.receive(1));
}

TEST(PortForwardRules, OpenChecksAndIds) {
  using namespace port_forward;
  const Target tunnel = normalize_target("", 5900);
  EXPECT_EQ(decide_open(false, 0, normalize_target("localhost", 5900), tunnel).kind, OpenDecision::kAccept);
  EXPECT_EQ(decide_open(false, 0, normalize_target("", 5900), tunnel).kind, OpenDecision::kAccept);
  EXPECT_EQ(decide_open(true, 256, normalize_target("x", 1), tunnel).kind, OpenDecision::kIgnore);
  auto full = decide_open(false, 256, normalize_target("", 5900), tunnel);
  EXPECT_EQ(full.kind, OpenDecision::kRefuse);
  EXPECT_EQ(full.refusal, "Too many port forward channels");
  auto other = decide_open(false, 3, normalize_target("127.0.0.1", 5900), tunnel);
  EXPECT_EQ(other.refusal, "Port forward target not authorized");

  std::uint32_t counter = 0;
  auto live = [](std::int32_t id) { return id == 2 || id == 3; };
  EXPECT_EQ(next_channel_id(counter, live), 1);
  EXPECT_EQ(next_channel_id(counter, live), 4);
  counter = 0xFFFFFFFFu;
  EXPECT_EQ(next_channel_id(counter, live), 0);
}

TEST(LoginRules, RetryWaitText) {
  using std::chrono::milliseconds;
  EXPECT_EQ(login::retry_wait_text(milliseconds(1)), "Please try again in 1 second.");
  EXPECT_EQ(login::retry_wait_text(milliseconds(1000)), "Please try again in 1 second.");
  EXPECT_EQ(login::retry_wait_text(milliseconds(1001)), "Please try again in 2 seconds.");
  EXPECT_EQ(login::retry_wait_text(milliseconds(0)), "Please try again in 1 second.");
  EXPECT_EQ(login::ipv6_prefix_blocked_text(64), "Too many wrong attempts for IPv6 prefix /64");
}

TEST(MediaRules, AudioFormatAndSilence) {
  const struct {
    std::uint32_t channels, rate, want_channels, want_rate;
  } cases[] = {{2, 44100, 2, 24000}, {1, 11025, 1, 8000}, {6, 96000, 2, 48000},
               {0, 12000, 1, 12000}, {2, 16000, 2, 16000}, {2, 47999, 2, 24000}};
  for (const auto& c : cases) {
    auto format = media::audio_format_for_device(c.channels, c.rate);
    EXPECT_EQ(format.channels(), c.want_channels) << c.rate;
    EXPECT_EQ(format.sample_rate(), c.want_rate) << c.rate;
  }

  media::SilenceGate gate;
  const std::vector<float> silence(480, 0.0f);
  std::vector<float> sound(480, 0.0f);
  sound[3] = 0.25f;
  for (int i = 0; i < 801; ++i) ASSERT_TRUE(gate.pass(silence)) << i;
  EXPECT_FALSE(gate.pass(silence));
  EXPECT_TRUE(gate.dropping_started());
  EXPECT_FALSE(gate.pass(silence));
  EXPECT_FALSE(gate.dropping_started());
  EXPECT_TRUE(gate.pass(sound));
  EXPECT_TRUE(gate.pass(silence));
}

TEST(MediaRules, VoiceCallMessages) {
  using namespace std::chrono;
  const auto before_epoch = system_clock::time_point(milliseconds(-5));
  EXPECT_EQ(media::make_voice_call_request(true, before_epoch).voice_call_request().req_timestamp(), 0);
  const auto t = system_clock::time_point(milliseconds(1234));
  auto request = media::make_voice_call_request(true, t);
  EXPECT_TRUE(request.voice_call_request().is_connect());
  EXPECT_EQ(request.voice_call_request().req_timestamp(), 1234);
  auto response = media::make_voice_call_response(1234, true, system_clock::time_point(milliseconds(2000)));
  EXPECT_EQ(response.voice_call_response().req_timestamp(), 1234);
  EXPECT_EQ(response.voice_call_response().ack_timestamp(), 2000);
  EXPECT_TRUE(response.voice_call_response().accepted());
}

TEST(InputRules, MaskSwapsAndCoordinates) {
  using namespace input;
  EXPECT_EQ(mouse_mask(MouseKind::kDown, MouseButton::kLeft), 9);
  EXPECT_EQ(mouse_mask(MouseKind::kUp, MouseButton::kLeft), 10);
  EXPECT_EQ(mouse_mask(MouseKind::kDown, MouseButton::kRight), 17);
  EXPECT_EQ(mouse_mask(MouseKind::kUp, MouseButton::kRight), 18);
  EXPECT_EQ(mouse_mask(MouseKind::kMove), 0);
  EXPECT_EQ(mouse_kind(24), 0);
  EXPECT_FALSE(mouse_button(24).has_value());  // left and right together press nothing
  EXPECT_FALSE(mouse_button(25).has_value());
  EXPECT_EQ(mouse_button(0x81), MouseButton::kForward);
  EXPECT_EQ(swap_left_right(9), 17);
  EXPECT_EQ(swap_left_right(18), 10);
  EXPECT_EQ(swap_left_right(25), 25);
  EXPECT_EQ(swap_left_right(0x21), 0x21);

  EXPECT_EQ(control_command_swap(zqh::RControl), zqh::Meta);
  EXPECT_EQ(control_command_swap(zqh::RWin), zqh::Control);
  EXPECT_EQ(control_command_swap(zqh::Shift), zqh::Shift);
  EXPECT_EQ(clamp_relative(20000), 10000);
  EXPECT_EQ(clamp_relative(-20000), -10000);

  EXPECT_EQ(keyboard_mode_text(zqh::Translate), "translate");
  EXPECT_EQ(keyboard_mode_from_text("auto"), zqh::Auto);
  EXPECT_FALSE(keyboard_mode_from_text("Auto").has_value());

  zqh::DisplayInfo display;
  display.set_x(-1000);
  display.set_y(0);
  display.set_width(2000);
  display.set_height(1000);
  display.set_scale(2);
  EXPECT_EQ(display_to_desktop({0, 500}, display), (Point{-500, 250}));
  EXPECT_EQ(display_to_desktop({1500, 500}, display), (Point{1500, 500}));  // not on the display
  EXPECT_EQ(desktop_to_display({-500, 250}, display), (Point{0, 500}));
  EXPECT_EQ(desktop_to_display({500, 250}, display), (Point{500, 250}));  // scaled offset too far
  display.set_scale(1);
  EXPECT_EQ(display_to_desktop({0, 500}, display), (Point{0, 500}));
}

TEST(SessionRules, OptionsAndRedirects) {
  using namespace session;
  EXPECT_EQ(bool_option(zqh::OptionMessage::Yes), std::optional<bool>(true));
  EXPECT_EQ(bool_option(zqh::OptionMessage::No), std::optional<bool>(false));
  EXPECT_FALSE(bool_option(zqh::OptionMessage::NotSet).has_value());
  EXPECT_FALSE(bool_option(7).has_value());

  zqh::OptionMessage o;
  o.set_custom_image_quality(12800);
  EXPECT_EQ(quality_choice(o).custom_percent, std::optional<std::int32_t>(50));
  // Only bits 8 to 19 carry the percentage: higher bits and the low byte are not part of it.
  for (std::int32_t carried : {(1 << 20) | 12800, 0x7FF00000 | 12800, 12800 | 0xFF}) {
    o.set_custom_image_quality(carried);
    EXPECT_EQ(quality_choice(o).custom_percent, std::optional<std::int32_t>(50)) << carried;
  }
  o.set_image_quality(zqh::Best);
  EXPECT_EQ(quality_choice(o).preset, std::optional<zqh::ImageQuality>(zqh::Best));
  EXPECT_FALSE(quality_choice(o).custom_percent.has_value());
  o.set_image_quality(static_cast<zqh::ImageQuality>(1));
  EXPECT_FALSE(quality_choice(o).preset || quality_choice(o).custom_percent);

  EXPECT_FALSE(requested_fps(0));
  EXPECT_FALSE(requested_fps(121));
  EXPECT_EQ(requested_fps(1), 1);
  EXPECT_EQ(requested_fps(120), 120);

  EXPECT_TRUE(is_valid_redirect_id("123456"));
  EXPECT_TRUE(is_valid_redirect_id("1234567890123456"));
  EXPECT_FALSE(is_valid_redirect_id("12345"));
  EXPECT_FALSE(is_valid_redirect_id("12345678901234567"));
  EXPECT_FALSE(is_valid_redirect_id("12345a7"));

  EXPECT_TRUE(is_forbidden_peer_box_type("qv-session-redirect"));
  EXPECT_TRUE(is_forbidden_peer_box_type("qv-session-redirect-x"));
  EXPECT_FALSE(is_forbidden_peer_box_type("error"));
}

}  // namespace
}  // namespace base
