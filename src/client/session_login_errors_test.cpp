// test-label: client
// The peer's login errors: the box each one shows and whether the session stays open for
// another attempt.
#include "src/client/headless_sink.h"
#include "src/client/session.h"

#include <gtest/gtest.h>

#include "tests/fixtures/config_home.h"

namespace vantor::client {
namespace {

// Each row calls handle_login_error directly on a session that is created but never started, so
// the return value, the box and the stored password are checked without a connection.
TEST(LoginErrors, BoxesAndWhetherTheSessionStaysOpen) {
  // The error text is matched with its case: "No Password Access" shows a waiting box and keeps
  // the session open, while "no password access" gets the general "Login Error" box, with the
  // error itself as its text, and ends the session.
  struct Case {
    const char* error;
    const char* type;
    const char* title;
    const char* text;
    bool stays_open, clears_password;
  } cases[] = {
      {"Empty Password", "input-password", "Password Required", "", true, true},
      {"Wrong Password", "re-input-password", "Wrong Password", "Do you want to enter again?", true, true},
      {"2FA Required", "input-2fa", "2FA Required", "", true, false},
      {"Wrong 2FA Code", "input-2fa", "Wrong 2FA Code", "", true, false},
      {"Wayland login screen is not supported", "error", "Login Error", "Login screen using Wayland is not supported",
       true, false},
      {"No Password Access", "wait-remote-accept-nook", "Prompt",
       "Please wait for the remote side to accept your session request...", true, false},
      {"no password access", "error", "Login Error", "no password access", false, false},
      {"Session is locked", "error", "Login Error", "Session is locked", false, false},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    auto sink = std::make_shared<HeadlessSink>();
    SessionConfig config;
    config.peer_id = "123456789";
    config.sink = sink;
    auto session = Session::create(std::move(config));
    // A password must be present beforehand, or clears_password could not tell a cleared one from
    // one never set. The 2FA rows expect it to survive.
    session->write([](SessionLoginState& s) { s.password = std::string(32, 'p'); });
    EXPECT_EQ(session->handle_login_error(c.error), c.stays_open) << c.error;
    const auto boxes = sink->boxes();
    // Exactly one box per error; the assertion also guards the boxes[0] accesses below.
    ASSERT_EQ(boxes.size(), 1u) << c.error;
    EXPECT_EQ(boxes[0].type, c.type) << c.error;
    EXPECT_EQ(boxes[0].title, c.title) << c.error;
    EXPECT_EQ(boxes[0].text, c.text) << c.error;
    EXPECT_EQ(boxes[0].link, "") << c.error;
    EXPECT_FALSE(boxes[0].retry) << c.error;
    EXPECT_EQ(session->read([](const SessionLoginState& s) { return s.password.empty(); }), c.clears_password)
        << c.error;
  }
}

}  // namespace
}  // namespace vantor::client
