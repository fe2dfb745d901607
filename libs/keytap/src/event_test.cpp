// test-label: input
// The key of an event and the printed form of events in logs.
#include "libs/keytap/src/event.h"

#include <gtest/gtest.h>

namespace keytap {
namespace {

TEST(Event, KeyOfEachKind) {
  Event e;
  e.event_type = KeyPress{ListenerKey::KeyA};
  EXPECT_EQ(event_key(e), ListenerKey(ListenerKey::KeyA));
  EXPECT_TRUE(is_key_press(e));
  e.event_type = KeyRelease{ListenerKey::unknown(300)};
  EXPECT_EQ(event_key(e), ListenerKey::unknown(300));
  EXPECT_TRUE(is_key_release(e));
  for (ListenerEventKind other : {ListenerEventKind{ButtonPress{}}, ListenerEventKind{ButtonRelease{}},
                                  ListenerEventKind{MouseMove{1, 2}}, ListenerEventKind{Wheel{0, -1}}}) {
    e.event_type = other;
    EXPECT_EQ(event_key(e), std::nullopt);
  }
}

TEST(Event, PrintedForm) {
  Event e;
  e.time = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'000'000'042));
  e.unicode = UnicodeInfo{"\xC3\xA9", {0xE9}, false};
  e.event_type = KeyPress{ListenerKey::KeyE};
  e.platform_code = 26;
  EXPECT_EQ(to_string(e),
            "Event { time: 1700000000.000000042, unicode: UnicodeInfo { name: \"\xC3\xA9\", unicode: [233], "
            "is_dead: false }, event_type: KeyPress(KeyE), platform_code: 26, position_code: 0, usb_hid: 0, "
            "extra_data: 0 }");
  e.unicode.reset();
  e.event_type = ButtonRelease{ListenerButton{ListenerButton::Unknown, 8}};
  EXPECT_NE(to_string(e).find("unicode: none, event_type: ButtonRelease(Unknown(8))"), std::string::npos);
  e.event_type = Wheel{-3, 0};
  EXPECT_NE(to_string(e).find("Wheel { delta_x: -3, delta_y: 0 }"), std::string::npos);
}

}  // namespace
}  // namespace keytap
