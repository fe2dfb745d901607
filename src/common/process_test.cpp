// test-label: rendezvous
#include "src/common/process.h"

#include "tests/fixtures/program_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace vantor::common {
namespace {

TEST(ProcessHelpers, HostAndUserNames) {
  const std::pair<const char*, const char*> hosts[] = {
      {"Office-Mac.local", "office-mac"}, {"box.local.local", "box"}, {"BOX.LOCAL", "box"}, {"plain", "plain"}};
  for (auto [raw, clean] : hosts) EXPECT_EQ(normalize_hostname(raw), clean) << raw;
  EXPECT_EQ(clean_username(std::string("alice\0\0", 7)), "alice");
  EXPECT_FALSE(get_os_username().empty());
  EXPECT_FALSE(get_hostname().empty());
}

TEST(ProcessHelpers, IdentityStrings) {
  EXPECT_EQ(get_app_name(), "Vantor");
  EXPECT_EQ(get_uri_prefix(), "vantor://");
  EXPECT_EQ(get_app_identifier(), "org.vantor.Vantor");
}

TEST(ProcessHelpers, TemplatesNameThisApplication) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"no family text: /opt/vantor/service --x", "no family text: /opt/vantor/service --x"},
      {"com.mervale.lumeo_service.service", "org.vantor.Vantor_service.service"},
      {"/etc/lumeo/Lumeo.toml and /etc/lumeo/Lumeo2.toml", "/etc/vantor/Vantor.toml and /etc/vantor/Vantor2.toml"},
      // The identifier goes first: its "lumeo" is not lower-cased into "org.vantor.vantor".
      {"com.mervale.lumeo com.mervale.lumeo", "org.vantor.Vantor org.vantor.Vantor"},
      {"LUMEO lumeolumeo", "LUMEO vantorvantor"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(replace_app_identifiers(in), out) << in;
}

TEST(ProcessHelpers, InstanceSlotIsTheValueAfterTheFirstSlotFlag) {
  using Args = std::vector<std::string>;
  const std::vector<std::pair<Args, std::optional<std::string>>> cases = {
      {{}, std::nullopt},
      {{"--server"}, std::nullopt},
      {{"--qv-slot", "2", "--server"}, "2"},
      {{"--server", "--qv-slot", "3", "--qv-slot", "4"}, "3"},
      {{"--server", "--qv-slot"}, std::nullopt},
      {{"--qv-slot", ""}, std::nullopt},
  };
  for (const auto& [args, slot] : cases) EXPECT_EQ(instance_slot_of(args), slot) << testing::PrintToString(args);
}

TEST(ProcessHelpers, SameFileThroughALink) {
  auto dir = std::filesystem::temp_directory_path() / ("vantor-same-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a") << "12345";
  std::ofstream(dir / "b") << "12345";
  std::filesystem::create_symlink(dir / "a", dir / "link");
  EXPECT_TRUE(is_same_file(dir / "a", dir / "link"));
  EXPECT_TRUE(is_same_file(dir / "a", dir / "a"));
  EXPECT_FALSE(is_same_file(dir / "a", dir / "b"));
  EXPECT_FALSE(is_same_file(dir / "a", dir / "missing"));
  std::filesystem::remove_all(dir);
}

TEST(ProcessHelpers, PeerExePathOfThisProcess) {
  auto self = peer_exe_path(static_cast<uint32_t>(getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, std::filesystem::canonical("/proc/self/exe"));
  auto missing = peer_exe_path(0x7FFFFFF0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to query peer process path from pid 2147483632");
}

TEST(ProcessHelpers, RunMeStartsThisExecutable) {
  // The child is this test program; a filter that matches nothing makes it exit at once.
  auto pid = run_me({"--gtest_filter=NothingMatchesThis"});
  ASSERT_TRUE(pid);
  int status = 0;
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Run by the test below as the child, from a copy of this program that it replaces first, as a
// package update replaces the file of a running program: starting itself must still work.
TEST(ProcessHelpers, DISABLED_RunMeAfterTheProgramWasReplaced) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  const auto fresh = self.string() + ".new";
  std::filesystem::copy_file(self, fresh, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::filesystem::rename(fresh, self, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto pid = run_me({"--gtest_filter=NothingMatchesThis"});
  ASSERT_TRUE(pid) << pid.error().message;
  int status = 0;
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcessHelpers, RunMeStartsTheProgramThatReplacedThisOne) {
  EXPECT_EQ(testkit::run_test_from_program_copy("ProcessHelpers.DISABLED_RunMeAfterTheProgramWasReplaced", "program"), 0)
      << "the replaced program could not start itself";
}

// Run by the test below as the child: fails when the descriptor it names is open.
TEST(ProcessHelpers, DISABLED_DescriptorIsNotInherited) {
  const char* fd = std::getenv("VANTOR_TEST_INHERITED_FD");
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(::fcntl(std::atoi(fd), F_GETFD), -1) << "descriptor " << fd << " was inherited";
}

TEST(ProcessHelpers, RunMeKeepsOurDescriptorsToItself) {
  // A socket as the network library opens it: without close-on-exec.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 3);
  ::setenv("VANTOR_TEST_INHERITED_FD", std::to_string(sock).c_str(), 1);
  auto pid = run_me({"--gtest_filter=ProcessHelpers.DISABLED_DescriptorIsNotInherited", "--gtest_also_run_disabled_tests"});
  ::unsetenv("VANTOR_TEST_INHERITED_FD");
  ::close(sock);
  ASSERT_TRUE(pid);
  int status = 0;
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child saw our socket";
}

TEST(ProcessHelpers, SpawnThreadRunsTheRoutine) {
  std::atomic<bool> ran{false};
  spawn_thread([&] { ran = true; });
  for (int i = 0; i < 1000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ran);
}

TEST(ProcessHelpers, MainProcessRule) {
  EXPECT_TRUE(is_main_argument(nullptr));
  EXPECT_TRUE(is_main_argument("-"));
  EXPECT_TRUE(is_main_argument("vantor://connect/123"));
  EXPECT_FALSE(is_main_argument("--server"));
  EXPECT_FALSE(is_server_process());
}

}  // namespace
}  // namespace vantor::common
