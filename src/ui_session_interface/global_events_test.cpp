// test-label: api
// The broadcast to the sub-windows: every registered stream but the main window's and the
// connection manager's gets the event, as one JSON object of texts.
#include "src/ui_session_interface/global_events.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

namespace vantor::ui_session_interface {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using namespace std::chrono_literals;

TEST(SubWindowEvents, EveryStreamButMainAndCm) {
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  struct Stream {
    int64_t port;
    const char* type;
    bool gets;
  } streams[] = {{17001, "main", false}, {17002, "cm", false}, {17003, "remote,7", true}, {17004, "remote,9", true}};
  for (const auto& s : streams) start_global_event_stream(ui_ffi::PortSink{s.port}, s.type);

  push_event_to_sub_windows({{"name", "theme"}, {"dark", "Y"}});
  push_event_to_sub_windows({{"name", "language"}, {"lang", "\xff"}});  // not UTF-8: an empty event

  for (const auto& s : streams) {
    if (!s.gets) continue;
    ASSERT_TRUE(PortCapture::instance().wait(s.port, 5s, [](auto& p) { return p.size() >= 2; })) << s.type;
  }
  for (const auto& s : streams) {
    const auto posts = PortCapture::instance().posts(s.port);
    if (!s.gets) {
      EXPECT_TRUE(posts.empty()) << s.type << ": " << json(posts);
      continue;
    }
    ASSERT_EQ(posts.size(), 2u) << s.type;
    EXPECT_EQ(json::parse(posts[0].at(1).get<std::string>()), json({{"name", "theme"}, {"dark", "Y"}})) << s.type;
    EXPECT_EQ(posts[1].at(1), "") << s.type;
  }
  for (const auto& s : streams) stop_global_event_stream(s.type);
}

}  // namespace
}  // namespace vantor::ui_session_interface
