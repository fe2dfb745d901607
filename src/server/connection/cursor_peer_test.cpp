// test-label: server
// The cursor feeds through a real connection: a scripted peer logs in for a remote desktop on a
// private Xvfb screen, receives the cursor, asks for a shape by id, and leaves.

#include "src/server/input_service/cursor_services.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/x_pointer.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::server {
namespace {

using testing::ControlledSide;
namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

TEST_F(ControlledSide, RemoteDesktopPeerGetsTheCursorAndItsShapeOnRequest) {
  testkit::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  testkit::XPointer pointer(xvfb.name());
  pointer.warp(50, 50);
  pointer.set_root_cursor(16, 5, 5, 0x5A);
  auto cursor = new_cursor_service();
  server->write([&](Server& s) { s.add_service(cursor); });

  cfg::update_temporary_password();
  auto [peer, response] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  // The services are subscribed once the login is answered.
  for (int i = 0; i < 300 && !input_service::cursor_pos_polling(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(input_service::cursor_pos_polling());

  const zqh::CursorData* shape = nullptr;
  for (int i = 0; i < 20 && !shape; ++i) {
    ASSERT_TRUE(send_and_sync(*peer, zqh::Message()));
    for (const auto& m : peer->seen) {
      if (m.has_cursor_data()) shape = &m.cursor_data();
    }
    if (!shape) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->width(), 16);
  const uint64_t id = shape->id();

  zqh::Message request;
  request.mutable_misc()->set_request_cursor_data(id);
  peer->seen.clear();
  ASSERT_TRUE(send_and_sync(*peer, request));
  bool answered = false;
  for (const auto& m : peer->seen) answered |= m.has_cursor_data() && m.cursor_data().id() == id;
  EXPECT_TRUE(answered);

  // The last remote-desktop connection ends: the pointer is no longer polled.
  peer.reset();
  for (int i = 0; i < 300 && input_service::cursor_pos_polling(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(input_service::cursor_pos_polling());
  cursor->join();
}

}  // namespace
}  // namespace vantor::server
