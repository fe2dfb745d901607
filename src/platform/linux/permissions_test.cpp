// test-label: platform
// The desktop's permissions as X servers with and without the extensions they rest on answer
// them, and the administrator check through a recording stand-in for pkcheck.
#include "src/platform/linux/permissions.h"

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantor::platform {
namespace {

// An Xvfb of its own with the named extensions switched off (Xvfb can switch off MIT-SHM and
// XTEST, not XInput); its display name once it runs.
class PartialXvfb {
 public:
  explicit PartialXvfb(const std::vector<std::string>& disabled) {
    auto program = testkit::find_program("Xvfb");
    if (!program) return;
    std::vector<std::string> argv{program->string(), "-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten",
                                  "tcp", "-noreset"};
    for (const auto& name : disabled) argv.insert(argv.end(), {"-extension", name});
    server_ = std::make_unique<testkit::ChildProcess>(argv);
    if (auto number = server_->read_line(std::chrono::seconds(10))) name_ = ":" + *number;
  }
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<testkit::ChildProcess> server_;
  std::string name_;
};

// Environment variables set (or, with nullptr, removed) for the lifetime of the guard.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Permissions, EachRestsOnItsExtensionsAndNoneHoldsUnderWayland) {
  struct Case {
    const char* name;
    std::vector<std::string> disabled;
    const char* session_type;
    bool x_display;
    bool trusted, recording, monitoring;
  };
  const Case cases[] = {
      {"every extension", {}, "x11", true, true, true, true},
      {"no XTEST", {"XTEST"}, "x11", true, false, true, true},
      {"no MIT-SHM", {"MIT-SHM"}, "x11", true, true, false, true},
      {"Wayland session", {}, "wayland", true, false, false, false},
      {"no display", {}, "x11", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartialXvfb xvfb(c.disabled);
    ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
    EnvGuard env;
    env.set("DISPLAY", c.x_display ? xvfb.name().c_str() : nullptr);
    env.set("XDG_SESSION_TYPE", c.session_type);
    env.set("WAYLAND_DISPLAY", nullptr);
    for (bool prompt : {false, true}) {
      EXPECT_EQ(is_process_trusted(prompt), c.trusted);
      EXPECT_EQ(is_can_screen_recording(prompt), c.recording);
      EXPECT_EQ(check_input_monitoring_access(prompt), c.monitoring);
    }
  }
}

TEST(Permissions, AWaylandDisplayAloneMakesAWaylandSession) {
  EnvGuard env;
  env.set("XDG_SESSION_TYPE", nullptr);
  env.set("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_TRUE(is_wayland_session());
  env.set("WAYLAND_DISPLAY", "");
  EXPECT_FALSE(is_wayland_session());
}

// pkcheck's stand-in records its arguments and answers with the status in FAKE_PKCHECK_STATUS.
class AdminAuthorization : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << record_.string() << "\"\nexit $FAKE_PKCHECK_STATUS\n";
    ::chmod(script_.c_str(), 0755);
    set_pkcheck_program(script_.string());
  }
  void TearDown() override { set_pkcheck_program("pkcheck"); }
  std::vector<std::string> recorded() const {
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testkit::TempDir dir_;
  std::filesystem::path script_ = dir_.path() / "pkcheck";
  std::filesystem::path record_ = dir_.path() / "arguments";
};

TEST_F(AdminAuthorization, PolkitsAnswerForThisVeryProcess) {
  struct Case {
    const char* status;
    bool granted;
    std::string printed;
  };
  for (const Case& c : {Case{"0", true, ""}, Case{"1", false, "Failed to authorize\n"},
                        Case{"3", false, "Failed to authorize\n"}}) {
    SCOPED_TRACE(c.status);
    EnvGuard env;
    env.set("FAKE_PKCHECK_STATUS", c.status);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(request_admin_authorization(), c.granted);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    const auto args = recorded();
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "--action-id");
    EXPECT_EQ(args[1], "org.freedesktop.policykit.exec");
    EXPECT_EQ(args[2], "--process");
    EXPECT_EQ(args[4], "--allow-user-interaction");
    // "pid,start-time,uid": a later process that reuses the pid is another subject.
    std::istringstream subject(args[2 + 1]);
    std::string pid, start, uid;
    std::getline(subject, pid, ',');
    std::getline(subject, start, ',');
    std::getline(subject, uid);
    EXPECT_EQ(pid, std::to_string(::getpid()));
    EXPECT_EQ(uid, std::to_string(::getuid()));
    EXPECT_FALSE(start.empty());
    EXPECT_EQ(start.find_first_not_of("0123456789"), std::string::npos) << start;
  }
}

TEST_F(AdminAuthorization, WithoutPkcheckNothingIsGranted) {
  set_pkcheck_program((dir_.path() / "missing").string());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(request_admin_authorization());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to create AuthorizationRef\n");
}

}  // namespace
}  // namespace vantor::platform
