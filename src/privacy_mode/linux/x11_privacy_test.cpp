// test-label: platform
#include "src/privacy_mode/linux/x11_privacy.h"

#include "libs/grabix/src/x11/connection.h"
#include "src/ipc/handle.h"
#include "src/privacy_mode/linux/gamma.h"
#include "src/privacy_mode/linux/install.h"
#include "src/privacy_mode/linux/saved_state.h"
#include "src/privacy_mode/linux/watchdog.h"

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/xvfb.h"
#include "tests/fixtures/eventually.h"

#include <gtest/gtest.h>

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <mutex>
#include <thread>

namespace vantor::privacy_mode::linux_x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vantor::testkit::eventually;

// A test's own connection to the private server.
struct XConnection {
  explicit XConnection(const std::string& name) : display(grabix::open_connection(name.c_str())) {}
  ~XConnection() {
    grabix::close_connection(display);
  }
  ::Display* display;
};

// Xvfb starts with zeroed ramps: give every CRTC a ramp whose three channels differ, so that
// a restore that mixes or rounds them shows.
std::vector<CrtcGamma> set_distinct_ramps(::Display* display) {
  std::vector<CrtcGamma> out;
  for (unsigned long crtc : active_crtcs(display)) {
    const int n = XRRGetCrtcGammaSize(display, crtc);
    CrtcGamma g{crtc, {}, {}, {}};
    for (int i = 0; i < n; ++i) {
      const double x = n > 1 ? double(i) / (n - 1) : 1.0;
      g.red.push_back(static_cast<uint16_t>(x * 65535));
      g.green.push_back(static_cast<uint16_t>(x * 60001));
      g.blue.push_back(static_cast<uint16_t>(x * x * 50003));
    }
    EXPECT_TRUE(write_gamma(display, g));
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<CrtcGamma> current_ramps(::Display* display) {
  std::vector<CrtcGamma> out;
  for (unsigned long crtc : active_crtcs(display)) {
    if (auto g = read_gamma(display, crtc)) out.push_back(std::move(*g));
  }
  return out;
}

bool all_black(const std::vector<CrtcGamma>& ramps) {
  auto zero = [](const std::vector<uint16_t>& v) { return std::all_of(v.begin(), v.end(), [](uint16_t x) { return x == 0; }); };
  return !ramps.empty() && std::all_of(ramps.begin(), ramps.end(), [&](const CrtcGamma& g) {
           return zero(g.red) && zero(g.green) && zero(g.blue);
         });
}

// The enabled devices that are not XTest devices, as the server lists them.
std::vector<std::string> physical_names(::Display* display) {
  std::vector<std::string> out;
  for (const auto& d : physical_enabled(make_xinput_devices(display)->list())) out.push_back(d.name);
  return out;
}

// The recording layer: a device list the test edits, and every change privacy mode makes.
struct RecordingDevices {
  struct Layer final : InputDevices {
    explicit Layer(RecordingDevices* owner) : owner_(owner) {}
    std::vector<InputDevice> list() override {
      std::lock_guard lock(owner_->mutex);
      return owner_->devices;
    }
    bool set_enabled(int id, bool enabled) override {
      std::lock_guard lock(owner_->mutex);
      owner_->calls.push_back((enabled ? "enable " : "disable ") + std::to_string(id));
      if (!enabled && id == owner_->refused_id) return false;
      if (enabled && id == owner_->refused_enable_id) return false;
      for (auto& d : owner_->devices) {
        if (d.id == id) d.enabled = enabled;
      }
      return true;
    }
    RecordingDevices* owner_;
  };

  InputDevicesFactory factory() {
    return [this](::Display*) { return std::make_unique<Layer>(this); };
  }
  std::vector<std::string> taken_calls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  void edit(const std::function<void(std::vector<InputDevice>&)>& f) {
    std::lock_guard lock(mutex);
    f(devices);
  }

  std::mutex mutex;
  std::vector<InputDevice> devices{{4, "Virtual core XTEST keyboard", true, true},
                                   {8, "AT keyboard", true, false},
                                   {9, "USB mouse", true, false},
                                   {10, "Pen tablet", false, false}};
  std::vector<std::string> calls;
  int refused_id = -1;
  int refused_enable_id = -1;
};

// Adds a master device pair on the server: the hierarchy change privacy mode watches.
void add_master(::Display* display, const char* name) {
  XIAddMasterInfo add{XIAddMaster, const_cast<char*>(name), True, True};
  XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
  XSync(display, False);
}

class X11PrivacyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.running());
    ASSERT_NE(x.display, nullptr);
    original = set_distinct_ramps(x.display);
    ASSERT_FALSE(original.empty());
    char pattern[] = "/tmp/vantor-privacy-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  X11PrivacyOptions options(InputDevicesFactory devices) {
    return {xvfb.name(), dir / "privacy_mode.json", VANTOR_PRIVACY_WATCHDOG_PROGRAM, std::move(devices), {}};
  }

  testkit::XvfbServer xvfb{640, 480};
  XConnection x{xvfb.name()};
  std::vector<CrtcGamma> original;
  fs::path dir;
};

TEST_F(X11PrivacyTest, BlacksOutEveryDisplayAndRestoresItsRampExactly) {
  RecordingDevices devices;
  X11Privacy privacy(options(devices.factory()));
  ASSERT_TRUE(privacy.set_privacy(true));
  EXPECT_TRUE(privacy.active());
  EXPECT_TRUE(all_black(current_ramps(x.display)));

  // The saved state is on file, private, before anything is put back.
  const auto state_path = dir / "privacy_mode.json";
  struct stat st {};
  ASSERT_EQ(::stat(state_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto saved = load_state(state_path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->display, xvfb.name());
  EXPECT_EQ(saved->gamma, original);

  EXPECT_TRUE(privacy.set_privacy(true));  // already on
  ASSERT_TRUE(privacy.set_privacy(false));
  EXPECT_FALSE(privacy.active());
  EXPECT_EQ(current_ramps(x.display), original);
  EXPECT_FALSE(fs::exists(state_path));
}

TEST_F(X11PrivacyTest, RealDevicesAreDisabledWhileXTestStillInjects) {
  auto real = make_xinput_devices(x.display);
  const auto listed = real->list();
  for (const auto& d : listed) {
    if (d.name.find("XTEST") != std::string::npos) { EXPECT_TRUE(d.xtest) << d.name; }
  }
  const auto physical = physical_names(x.display);
  ASSERT_EQ(physical, (std::vector<std::string>{"Xvfb mouse", "Xvfb keyboard"}));

  X11Privacy privacy(options(make_xinput_devices));
  ASSERT_TRUE(privacy.set_privacy(true));
  EXPECT_TRUE(physical_names(x.display).empty());
  for (const auto& d : real->list()) {
    if (d.xtest) { EXPECT_TRUE(d.enabled) << d.name; }
  }
  XTestFakeMotionEvent(x.display, 0, 123, 45, CurrentTime);
  XSync(x.display, False);
  Window root, child;
  int rx = 0, ry = 0, wx, wy;
  unsigned mask;
  XQueryPointer(x.display, DefaultRootWindow(x.display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(rx, 123);
  EXPECT_EQ(ry, 45);

  ASSERT_TRUE(privacy.set_privacy(false));
  EXPECT_EQ(physical_names(x.display), physical);
}

TEST_F(X11PrivacyTest, PhysicalDevicesAreDisabledAlsoWhenTheyAppearAndEnabledAgainAtTheEnd) {
  RecordingDevices devices;
  X11Privacy privacy(options(devices.factory()));
  ASSERT_TRUE(privacy.set_privacy(true));
  EXPECT_EQ(devices.taken_calls(), (std::vector<std::string>{"disable 8", "disable 9"}));

  // A keyboard is plugged in, and someone enables the disabled one again.
  devices.edit([](auto& list) {
    list.push_back({11, "USB keyboard", true, false});
    list[1].enabled = true;
  });
  add_master(x.display, "plugged");
  std::vector<std::string> seen;
  EXPECT_TRUE(eventually([&] {
    for (auto& c : devices.taken_calls()) seen.push_back(c);
    return seen.size() >= 2;
  }));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"disable 11", "disable 8"}));
  auto saved = load_state(dir / "privacy_mode.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->disabled_devices, (std::vector<int>{8, 9, 11}));

  ASSERT_TRUE(privacy.set_privacy(false));
  EXPECT_EQ(devices.taken_calls(), (std::vector<std::string>{"enable 8", "enable 9", "enable 11"}));
}

TEST_F(X11PrivacyTest, ANewDeviceThatCannotBeDisabledEndsPrivacyModeAndTellsTheRegistry) {
  RecordingDevices devices;
  std::atomic<int> ended{0};
  auto o = options(devices.factory());
  o.on_ended = [&] { ++ended; };
  X11Privacy privacy(std::move(o));
  ASSERT_TRUE(privacy.set_privacy(true));
  devices.taken_calls();
  devices.refused_id = 12;
  devices.edit([](auto& list) { list.push_back({12, "Stubborn keyboard", true, false}); });
  add_master(x.display, "stubborn");
  EXPECT_TRUE(eventually([&] { return ended == 1; }));
  EXPECT_FALSE(privacy.active());
  EXPECT_EQ(current_ramps(x.display), original);
  EXPECT_EQ(devices.taken_calls(), (std::vector<std::string>{"disable 12", "enable 8", "enable 9", "enable 12"}));
  EXPECT_FALSE(fs::exists(dir / "privacy_mode.json"));
  EXPECT_TRUE(privacy.set_privacy(false));  // the owner's turn-off then succeeds at once
}

// Someone at the machine must get the keyboard back: a turn-off that left a device disabled
// is not taken as done by the next one.
TEST_F(X11PrivacyTest, ATurnOffThatCouldNotPutEverythingBackIsTriedAgainUntilItCan) {
  RecordingDevices devices;
  X11Privacy privacy(options(devices.factory()));
  const auto state_path = dir / "privacy_mode.json";
  ASSERT_TRUE(privacy.set_privacy(true));
  devices.taken_calls();
  devices.refused_enable_id = 9;

  EXPECT_FALSE(privacy.set_privacy(false));
  EXPECT_FALSE(privacy.active());
  EXPECT_EQ(current_ramps(x.display), original);
  EXPECT_TRUE(fs::exists(state_path));
  EXPECT_EQ(devices.taken_calls(), (std::vector<std::string>{"enable 8", "enable 9"}));

  // Still refused: the owner's next turn-off tries again and says that it failed again.
  EXPECT_FALSE(privacy.set_privacy(false));
  EXPECT_EQ(devices.taken_calls(), (std::vector<std::string>{"enable 8", "enable 9"}));
  EXPECT_TRUE(fs::exists(state_path));
  // Turning on again puts back what is left first, and refuses while it cannot.
  EXPECT_FALSE(privacy.set_privacy(true));
  EXPECT_FALSE(privacy.active());
  devices.taken_calls();

  devices.refused_enable_id = -1;
  EXPECT_TRUE(privacy.set_privacy(false));
  EXPECT_EQ(devices.taken_calls(), (std::vector<std::string>{"enable 8", "enable 9"}));
  devices.edit([](auto& list) {
    for (const auto& d : list) { EXPECT_TRUE(d.enabled || d.id == 10) << d.name; }
  });
  EXPECT_FALSE(fs::exists(state_path));
  EXPECT_TRUE(privacy.set_privacy(false));
  EXPECT_TRUE(devices.taken_calls().empty());
}

TEST_F(X11PrivacyTest, AnXServerThatGoesAwayEndsPrivacyModeAndNotTheProcess) {
  auto own = std::make_unique<testkit::XvfbServer>(320, 240);
  ASSERT_TRUE(own->running());
  {
    XConnection c(own->name());
    ASSERT_NE(c.display, nullptr);
    set_distinct_ramps(c.display);
  }
  RecordingDevices devices;
  std::atomic<int> ended{0};
  auto o = options(devices.factory());
  o.display = own->name();
  o.on_ended = [&] { ++ended; };
  X11Privacy privacy(std::move(o));
  ASSERT_TRUE(privacy.set_privacy(true));
  own.reset();
  EXPECT_TRUE(eventually([&] { return ended == 1; }));
  EXPECT_FALSE(privacy.active());
  EXPECT_FALSE(fs::exists(dir / "privacy_mode.json"));
  EXPECT_FALSE(privacy.set_privacy(true));
  EXPECT_TRUE(privacy.set_privacy(false));
}

// An X server that takes connections on loopback TCP and never answers them.
struct SilentXServer {
  SilentXServer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    name = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);  // X's TCP ports start at 6000
  }
  ~SilentXServer() { ::close(fd); }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string name;
};

TEST_F(X11PrivacyTest, ADisplayThatNeverAnswersFailsTurningOnInsteadOfHoldingTheCaller) {
  SilentXServer silent;
  ASSERT_FALSE(silent.name.empty());
  RecordingDevices devices;
  auto o = options(devices.factory());
  o.display = silent.name;
  auto privacy = std::make_unique<X11Privacy>(std::move(o));
  auto answer = std::make_shared<std::promise<bool>>();
  auto answered = answer->get_future();
  std::thread([p = privacy.get(), answer] { answer->set_value(p->set_privacy(true)); }).detach();
  if (answered.wait_for(30s) != std::future_status::ready) {
    (void)privacy.release();  // its thread is still held by the display
    FAIL() << "turning on still waits for the display after 30 s";
  }
  EXPECT_FALSE(answered.get());
  EXPECT_FALSE(privacy->active());
  EXPECT_TRUE(privacy->set_privacy(false));
  EXPECT_TRUE(devices.taken_calls().empty());
  EXPECT_FALSE(fs::exists(dir / "privacy_mode.json"));
}

TEST_F(X11PrivacyTest, TurningOnFailsAndChangesNothingWhenAnythingCannotBeDone) {
  {
    SCOPED_TRACE("the state cannot be saved first");
    RecordingDevices devices;
    auto o = options(devices.factory());
    o.state_path = "/proc/vantor-no-such-folder/privacy_mode.json";
    X11Privacy privacy(std::move(o));
    EXPECT_FALSE(privacy.set_privacy(true));
    EXPECT_FALSE(privacy.active());
    EXPECT_TRUE(devices.taken_calls().empty());
    EXPECT_EQ(current_ramps(x.display), original);
  }
  {
    SCOPED_TRACE("an earlier state cannot be restored");
    RecordingDevices devices;
    std::ofstream(dir / "privacy_mode.json") << "{";
    X11Privacy privacy(options(devices.factory()));
    EXPECT_FALSE(privacy.set_privacy(true));
    EXPECT_TRUE(devices.taken_calls().empty());
    EXPECT_EQ(current_ramps(x.display), original);
    fs::remove(dir / "privacy_mode.json");
  }
  {
    SCOPED_TRACE("a device refuses to be disabled");
    RecordingDevices devices;
    devices.refused_id = 9;
    X11Privacy privacy(options(devices.factory()));
    EXPECT_FALSE(privacy.set_privacy(true));
    EXPECT_FALSE(privacy.active());
    EXPECT_EQ(devices.taken_calls(), (std::vector<std::string>{"disable 8", "disable 9", "enable 8", "enable 9"}));
    EXPECT_EQ(current_ramps(x.display), original);
    EXPECT_FALSE(fs::exists(dir / "privacy_mode.json"));
  }
  {
    SCOPED_TRACE("the X server has no RandR to black its screen out with");
    testkit::XvfbServer without_randr(320, 240, false);
    ASSERT_TRUE(without_randr.running());
    RecordingDevices devices;
    auto o = options(devices.factory());
    o.display = without_randr.name();
    X11Privacy privacy(std::move(o));
    EXPECT_FALSE(privacy.set_privacy(true));
    EXPECT_FALSE(privacy.active());
    EXPECT_TRUE(devices.taken_calls().empty());
    EXPECT_FALSE(fs::exists(dir / "privacy_mode.json"));
  }
  {
    SCOPED_TRACE("the watchdog cannot start");
    RecordingDevices devices;
    auto o = options(devices.factory());
    o.watchdog_program = dir / "missing-watchdog";
    X11Privacy privacy(std::move(o));
    EXPECT_FALSE(privacy.set_privacy(true));
    EXPECT_TRUE(devices.taken_calls().empty());
    EXPECT_EQ(current_ramps(x.display), original);
    EXPECT_FALSE(fs::exists(dir / "privacy_mode.json"));
  }
}

// A display replugged while privacy mode is on may come back with a ramp of another size.
TEST_F(X11PrivacyTest, ARampSavedAtAnotherSizeIsFittedToTheDisplaysSize) {
  const auto& display_ramp = original.front();
  const size_t size = display_ramp.red.size();
  ASSERT_GT(size, 2u);
  for (size_t saved_size : {size_t{2}, 2 * size - 1}) {
    SCOPED_TRACE(saved_size);
    CrtcGamma saved{display_ramp.crtc, {}, {}, {}};
    for (size_t i = 0; i < saved_size; ++i) {
      const double x = double(i) / (saved_size - 1);
      saved.red.push_back(static_cast<uint16_t>(x * 65535));
      saved.green.push_back(static_cast<uint16_t>(x * 60001));
      saved.blue.push_back(static_cast<uint16_t>(x * 50003));
    }
    ASSERT_TRUE(black_out(x.display, display_ramp.crtc));
    RecordingDevices devices;
    EXPECT_TRUE(restore(x.display, *devices.factory()(x.display), {xvfb.name(), {saved}, {}}));
    const auto restored = read_gamma(x.display, display_ramp.crtc);
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->red.size(), size);
    for (size_t i = 0; i < size; ++i) {
      EXPECT_NEAR(restored->red[i], display_ramp.red[i], 2) << i;
      EXPECT_NEAR(restored->green[i], display_ramp.green[i], 2) << i;
    }
    EXPECT_EQ(restored->blue.front(), 0);
    EXPECT_EQ(restored->blue.back(), 50003);
  }
}

TEST_F(X11PrivacyTest, TheWatchdogLeavesEverythingAloneAfterACleanTurnOffAndRestoresAfterADeath) {
  const auto state_path = dir / "privacy_mode.json";
  // Writes a state as a server would, blacks out, then ends the pipe with or without the byte.
  auto watch = [&](bool released, RecordingDevices& devices) {
    SavedState state{xvfb.name(), original, {8, 9, 42}};  // 42 went away meanwhile
    ASSERT_TRUE(save_state(state_path, state));
    for (const auto& g : original) ASSERT_TRUE(black_out(x.display, g.crtc));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    if (released) { ASSERT_EQ(::write(fds[1], "r", 1), 1); }
    ::close(fds[1]);
    EXPECT_EQ(run_watchdog(fds[0], state_path, devices.factory()), 0);
    ::close(fds[0]);
  };
  RecordingDevices devices;
  watch(true, devices);
  EXPECT_TRUE(devices.taken_calls().empty());
  EXPECT_TRUE(all_black(current_ramps(x.display)));
  EXPECT_TRUE(fs::exists(state_path));

  watch(false, devices);
  EXPECT_EQ(devices.taken_calls(), (std::vector<std::string>{"enable 8", "enable 9"}));
  EXPECT_EQ(current_ramps(x.display), original);
  EXPECT_FALSE(fs::exists(state_path));
}

// The watchdog outlives the server's sockets: a copy of one in the watchdog would keep a
// connection that the server closed open until privacy mode ends.
TEST(PrivacyWatchdog, KeepsNoDescriptorOfTheServerButItsPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // without close-on-exec, as a peer's socket is
  auto watchdog = Watchdog::start(VANTOR_PRIVACY_WATCHDOG_PROGRAM, fs::temp_directory_path() / "vantor-no-state.json");
  ASSERT_TRUE(watchdog);
  ::close(fds[1]);
  pollfd readable{fds[0], POLLIN, 0};
  EXPECT_EQ(::poll(&readable, 1, 2000), 1) << "the watchdog still holds the write end";
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  watchdog->release();
  ::close(fds[0]);
}

TEST_F(X11PrivacyTest, TheServerStartRestoresWhatAnEarlierServerLeftAndInstallsPrivacyMode) {
  const char* previous = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = previous ? previous : "";
  ::chmod(dir.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  const auto state_path = dir / "vantor" / "privacy_mode.json";
  ASSERT_EQ(default_state_path(), state_path);
  ASSERT_TRUE(save_state(state_path, {xvfb.name(), original, {}}));
  for (const auto& g : original) ASSERT_TRUE(black_out(x.display, g.crtc));
  {
    testkit::DisplayEnv env(xvfb.name());
    install_privacy_mode();
  }
  EXPECT_EQ(current_ramps(x.display), original);
  EXPECT_FALSE(fs::exists(state_path));
  EXPECT_TRUE(backend()->is_supported());
  EXPECT_EQ(backend()->owner(), 0);
  EXPECT_EQ(backend()->current_impl_key(), kDefaultImplKey);
  set_backend(nullptr);
  ipc::process_hooks().set_privacy_impl_key = {};
  if (previous) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

// Run only as the child of the test below: turns privacy mode on, says so and waits to be killed.
TEST(X11PrivacyChild, HoldsPrivacyModeUntilKilled) {
  const char* display = std::getenv("VANTOR_PRIVACY_CHILD_DISPLAY");
  const char* state = std::getenv("VANTOR_PRIVACY_CHILD_STATE");
  if (!display || !state) GTEST_SKIP() << "started by X11PrivacyTest.AfterTheServerDiesTheWatchdogRestoresDisplaysAndDevices";
  X11Privacy privacy({display, state, VANTOR_PRIVACY_WATCHDOG_PROGRAM, make_xinput_devices, {}});
  ASSERT_TRUE(privacy.set_privacy(true));
  std::printf("privacy-on\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(60s);
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// A server that dies with privacy mode on, killed alone or stopped together with its watchdog
// as a service manager stops every process of the unit: the watchdog puts everything back.
TEST_F(X11PrivacyTest, AfterTheServerDiesTheWatchdogRestoresDisplaysAndDevices) {
  // Xvfb's own mouse and keyboard are the physical devices here.
  const auto physical = physical_names(x.display);
  ASSERT_FALSE(physical.empty());
  const auto state_path = dir / "privacy_mode.json";
  struct Case {
    const char* name;
    int signal;
    bool watchdog_too;
  };
  for (const Case& c : {Case{"killed", SIGKILL, false}, Case{"stopped with its unit", SIGTERM, true}}) {
    SCOPED_TRACE(c.name);
    testkit::ChildProcess child({fs::read_symlink("/proc/self/exe").string(),
                                 "--gtest_filter=X11PrivacyChild.HoldsPrivacyModeUntilKilled"},
                                testkit::ChildProcess::Output::Capture,
                                {{"VANTOR_PRIVACY_CHILD_DISPLAY", xvfb.name()},
                                 {"VANTOR_PRIVACY_CHILD_STATE", state_path.string()}});
    bool on = false;
    std::string output;
    while (auto line = child.read_line(10s)) {
      if (*line == "privacy-on") {
        on = true;
        break;
      }
      output += *line + "\n";
    }
    ASSERT_TRUE(on) << output;
    EXPECT_TRUE(all_black(current_ramps(x.display)));
    EXPECT_TRUE(physical_names(x.display).empty());

    if (c.watchdog_too) {
      const auto watchdogs = children_of(child.pid());
      ASSERT_EQ(watchdogs.size(), 1u);
      ::kill(watchdogs.front(), c.signal);
    }
    ::kill(child.pid(), c.signal);
    child.wait();
    EXPECT_TRUE(eventually([&] { return !fs::exists(state_path); }));
    EXPECT_EQ(current_ramps(x.display), original);
    EXPECT_EQ(physical_names(x.display), physical);
  }
}

}  // namespace
}  // namespace vantor::privacy_mode::linux_x11
