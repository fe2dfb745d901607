// test-label: client
// The lines the headless session prints: the round trip stays known between probes, and
// message boxes show their English texts.
#include "src/client/headless_report.h"
#include "src/client/ui_events.h"

#include <gtest/gtest.h>

namespace vantor::client {
namespace {

// The once-a-second quality report of the session loop (it carries no round trip).
void quality_report(HeadlessSink& sink, const std::string& speed) {
  QualityStatus status;
  status.speed = speed;
  status.fps = {{0, 30}};
  status.codec_format = "VP9";
  status.chroma = "4:2:0";
  sink.push_event("update_quality_status", quality_status_fields(status));
}
// A probe of the controlled side came back after `ms`: the event has every field, only the
// delay and the bitrate filled.
void round_trip(HeadlessSink& sink, uint32_t ms) {
  QualityStatus status;
  status.delay = ms;
  status.target_bitrate = 2000;
  sink.push_event("update_quality_status", quality_status_fields(status));
}

TEST(HeadlessReport, RoundTripStaysUntilTheNextProbe) {
  HeadlessSink sink;
  HeadlessReport report(sink);
  quality_report(sink, "1.00kB/s");
  EXPECT_EQ(report.next(1),
            std::vector<std::string>{R"(t=1s fps={"0":30} bytes_per_s=1.00kB/s round_trip_ms=- codec=VP9 frames=0)"});
  quality_report(sink, "2.00kB/s");
  round_trip(sink, 12);  // after the second's report: the report stays on the line
  EXPECT_EQ(report.next(2).back(), R"(t=2s fps={"0":30} bytes_per_s=2.00kB/s round_trip_ms=12 codec=VP9 frames=0)");
  quality_report(sink, "3.00kB/s");  // the report after the probe has no round trip: the last one stays
  EXPECT_EQ(report.next(3).back(), R"(t=3s fps={"0":30} bytes_per_s=3.00kB/s round_trip_ms=12 codec=VP9 frames=0)");
  round_trip(sink, 15);
  EXPECT_EQ(report.next(4).back(), "t=4s fps=- bytes_per_s=- round_trip_ms=15 codec=- frames=0");
  grabix::RgbImage picture{std::vector<uint8_t>(8 * 2 * 4), 8, 2, grabix::RgbLayout::Bgra, 1};
  sink.on_rgba(0, picture);
  sink.on_rgba(0, picture);
  EXPECT_EQ(report.next(5).back(), "t=5s fps=- bytes_per_s=- round_trip_ms=15 codec=- frames=2 size=8x2");
}

TEST(HeadlessReport, MessageBoxesShowTheirTextsAndErrorsEndTheSession) {
  struct Case {
    const char* type;
    const char* title;
    const char* text;
    std::string line;
    bool failed;
  };
  const Case cases[] = {
      {"insecure-connection-nocancel-hasclose", "Insecure Connection", "conn-e2ee-unavailable-tip",
       "message insecure-connection-nocancel-hasclose: Insecure Connection - End-to-end encryption is not available "
       "for this connection: the identity of the remote device cannot be verified. Continue only if you trust the "
       "network between you and that device.",
       false},
      {"success", "Successful", "Connected, waiting for image...",
       "message success: Successful - Connected, waiting for image...", false},
      {"input-password", "Password Required", "", "message input-password: Password Required", true},
      {"input-2fa", "2FA Required", "", "message input-2fa: 2FA Required", true},
      {"wait-remote-accept-nook", "Prompt", "Please wait for the remote side to accept your session request...",
       "message wait-remote-accept-nook: Prompt - Please wait for the remote side to accept your session request...",
       false},
      {"error", "Connection Error", "Reset by the peer", "message error: Connection Error - Reset by the peer", true},
  };
  for (const Case& c : cases) {
    HeadlessSink sink;
    HeadlessReport report(sink);
    sink.msgbox(c.type, c.title, c.text, "", false);
    const auto lines = report.next(1);
    ASSERT_EQ(lines.size(), 2u) << c.type;
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(report.failed(), c.failed) << c.type;
  }
}

}  // namespace
}  // namespace vantor::client
