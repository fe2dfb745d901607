// The controlled side's resident memory over loopback at 1920x1080: `Vantor --server` captures a
// private Xvfb screen while this program runs headless controlling sessions against it. Prints
// the server's resident memory before any session, after one session of 60 s with the screen
// changing, and after that many more sessions opened and closed one after another (1,000 by
// default; VANTOR_BENCH_SESSIONS sets it, VANTOR_BENCH_SECONDS the first session's length), each
// one until its first picture; VANTOR_BENCH_CODEC names the codec the sessions prefer (without
// it the server chooses as for any viewer: AV1 when its start-up speed trial passed, else VP9).
// Each figure comes with its parts (anonymous, mapped files, shared memory) and the server's
// thread count; then the server's largest resident mappings. Prints "name value unit" lines.

#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/desktop_image.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/x_painter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantor::client::HeadlessSink;
namespace fs = std::filesystem;

constexpr unsigned kWidth = 1920, kHeight = 1080;
constexpr const char* kPassword = "bench-password-1";

unsigned setting(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<unsigned>(std::stoul(text)) : fallback;
}

// The number on a line of a process's status ("VmRSS:  1234 kB" gives 1234).
double status_value(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

// A "Vm..." or "Rss..." line of a process's status, in MiB.
double status_mib(pid_t pid, const std::string& key) { return status_value(pid, key) / 1024.0; }

// Resident memory and its three parts: the process's own (anonymous: heap, allocator arenas,
// thread stacks), mapped files (the program and its libraries) and shared memory (the capture's
// XShm images).
double print_resident(pid_t pid, const std::string& name) {
  const double resident = status_mib(pid, "VmRSS");
  std::printf("server_resident_%s %.1f MiB\n", name.c_str(), resident);
  std::printf("server_resident_anonymous_%s %.1f MiB\n", name.c_str(), status_mib(pid, "RssAnon"));
  std::printf("server_resident_files_%s %.1f MiB\n", name.c_str(), status_mib(pid, "RssFile"));
  std::printf("server_resident_shared_%s %.1f MiB\n", name.c_str(), status_mib(pid, "RssShmem"));
  std::printf("server_threads_%s %.0f threads\n", name.c_str(), status_value(pid, "Threads"));
  std::fflush(stdout);
  return resident;
}

// The process's mappings by resident size, largest first: "start-end name rss_kib".
void print_largest_mappings(pid_t pid, size_t count) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  struct Mapping {
    std::string head;
    long rss_kib = 0;
  };
  std::vector<Mapping> mappings;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(' ') < line.find(':')) {
      mappings.push_back({line});
    } else if (line.starts_with("Rss:") && !mappings.empty()) {
      mappings.back().rss_kib = std::stol(line.substr(4));
    }
  }
  std::sort(mappings.begin(), mappings.end(), [](const Mapping& a, const Mapping& b) { return a.rss_kib > b.rss_kib; });
  for (size_t i = 0; i < std::min(count, mappings.size()); ++i) {
    std::istringstream fields(mappings[i].head);
    std::string range, perms, offset, device, inode, name;
    fields >> range >> perms >> offset >> device >> inode >> name;
    std::printf("server_mapping_%zu %.1f MiB (%s %s %s)\n", i + 1, mappings[i].rss_kib / 1024.0, range.c_str(),
                perms.c_str(), name.empty() ? "[anonymous]" : name.c_str());
  }
}

// The controlled side's programs, beside this one in the build.
vantor::testkit::UiPeer::Options controlled_side() {
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  return {build / "runner" / "Vantor", build / "tools" / "vantor_config", kPassword, kWidth, kHeight};
}

struct Connected {
  std::shared_ptr<HeadlessSink> sink;
  std::shared_ptr<vantor::client::Session> session;
};

// A session to the peer that has shown its first picture, else one whose session is null.
Connected connect(const std::string& address) {
  auto sink = std::make_shared<HeadlessSink>();
  vantor::client::SessionConfig config;
  config.peer_id = address;
  config.password = kPassword;
  if (const char* codec = std::getenv("VANTOR_BENCH_CODEC")) config.options["codec-preference"] = codec;
  config.sink = sink;
  auto session = vantor::client::Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();
  if (!sink->wait_for(20s, [](const HeadlessSink& s) { return s.picture(0).has_value(); })) {
    session->close();
    return {};
  }
  return {sink, session};
}

}  // namespace

int main() {
  const unsigned seconds = setting("VANTOR_BENCH_SECONDS", 60);
  const unsigned sessions = setting("VANTOR_BENCH_SESSIONS", 1000);
  const fs::path dir = fs::temp_directory_path() / ("vantor-bench-memory-" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("VANTOR_CONFIG_DIR", (dir / "client").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);

  vantor::testkit::UiPeer controlled(controlled_side());
  if (!controlled.failure().empty()) {
    std::fprintf(stderr, "%s\n", controlled.failure().c_str());
    std::printf("server_memory_failed 1 flag\n");
    return 1;
  }
  vantor::testkit::XPainter& painter = controlled.painter();
  const auto desktop = vantor::testkit::make_desktop(kWidth, kHeight, 0);
  painter.put_bgra(0, 0, kWidth, kHeight, desktop.pixels.data());
  std::this_thread::sleep_for(1s);
  print_resident(controlled.pid(), "idle");

  // One session while the screen changes: a 64x64 square of a new colour every 100 ms.
  Connected first = connect(controlled.address());
  if (!first.session) {
    std::printf("server_memory_failed 1 flag\n");
    return 1;
  }
  const auto start = Clock::now();
  for (unsigned i = 0; Clock::now() - start < std::chrono::seconds(seconds); ++i) {
    painter.fill(static_cast<int>(64 * (i % 28)), static_cast<int>(64 * (i / 28 % 16)), 64, 64,
                 0x102030u * (1 + i % 7));
    std::this_thread::sleep_for(100ms);
  }
  const double one_session = print_resident(controlled.pid(), "one_session_" + std::to_string(seconds) + "s");
  first.session->close();  // waits for the session's thread
  std::this_thread::sleep_for(2s);
  print_resident(controlled.pid(), "after_first_closed");

  unsigned opened = 0;
  const auto many_start = Clock::now();
  for (unsigned i = 0; i < sessions; ++i) {
    painter.fill(static_cast<int>(64 * (i % 28)), 0, 64, 64, 0x203040u * (1 + i % 5));
    Connected next = connect(controlled.address());
    if (!next.session) continue;
    ++opened;
    next.session->close();
  }
  std::this_thread::sleep_for(2s);
  std::printf("server_sessions_opened %u of %u\n", opened, sessions);
  std::printf("server_sessions_seconds %.1f s\n", std::chrono::duration<double>(Clock::now() - many_start).count());
  const double after_many = print_resident(controlled.pid(), "after_sessions");
  std::printf("server_resident_after_sessions_vs_one_session %.3f ratio\n", after_many / one_session);
  print_largest_mappings(controlled.pid(), 8);
  std::fflush(stdout);
  fs::remove_all(dir);
  return 0;
}
