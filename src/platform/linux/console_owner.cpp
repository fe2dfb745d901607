#include "src/platform/linux/console_owner.h"

#include "src/common/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

extern char** environ;

namespace vantor::platform {
namespace {

using zqh_common::Error;
using zqh_common::Result;

struct FreeC {
  void operator()(void* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeC>;

std::string take(char* raw) {
  CText owned(raw);
  return owned ? std::string(owned.get()) : std::string();
}

// The session's leader pid over the bus; 0 when it cannot be read.
pid_t session_leader(const std::string& session) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_system(&raw) < 0) return 0;
  std::unique_ptr<sd_bus, decltype(&sd_bus_unref)> bus(raw, sd_bus_unref);
  char* path_raw = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/login1/session", session.c_str(), &path_raw) < 0) return 0;
  CText path(path_raw);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  uint32_t leader = 0;
  const int r = sd_bus_get_property_trivial(bus.get(), "org.freedesktop.login1", path.get(),
                                            "org.freedesktop.login1.Session", "Leader", &error, 'u', &leader);
  sd_bus_error_free(&error);
  return r >= 0 ? static_cast<pid_t>(leader) : 0;
}

std::optional<SeatSession> logind_seat0_session() {
  char* session_raw = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active("seat0", &session_raw, &uid) < 0 || !session_raw) {
    std::free(session_raw);
    return std::nullopt;
  }
  SeatSession s;
  s.id = take(session_raw);
  s.uid = uid;
  char* text = nullptr;
  if (sd_session_get_class(s.id.c_str(), &text) >= 0) s.session_class = take(text);
  text = nullptr;
  if (sd_session_get_type(s.id.c_str(), &text) >= 0) s.type = take(text);
  text = nullptr;
  if (sd_session_get_display(s.id.c_str(), &text) >= 0) s.display = take(text);
  s.leader = session_leader(s.id);
  return s;
}

std::mutex g_query_mu;
SeatQuery g_query;

// Who may be a console user: not a system account (below 1000), a service's dynamic user or
// "nobody" (61184-65535), nor the invalid uid. Users of the home-directory manager (60001 on)
// and of directory services (LDAP, SSSD: often far above 65535) are people at the screen too.
bool is_person(uid_t uid) {
  constexpr uid_t kFirstNormal = 1000;
  constexpr uid_t kFirstDynamic = 61184, kLast16Bit = 65535;
  return uid >= kFirstNormal && !(uid >= kFirstDynamic && uid <= kLast16Bit) && uid != static_cast<uid_t>(-1);
}

bool graphical(const std::string& type) { return type == "x11" || type == "wayland" || type == "mir"; }

std::optional<passwd> lookup_user(uid_t uid, std::vector<char>& buf) {
  buf.assign(16'384, 0);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return std::nullopt;
  return entry;
}

// NAME=value entries of a process's environment; empty when it cannot be read.
std::map<std::string, std::string> environment_of(pid_t pid) {
  std::map<std::string, std::string> out;
  if (pid <= 0) return out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    if (auto eq = entry.find('='); eq != std::string::npos && eq > 0) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<SeatSession> active_seat0_session() {
  SeatQuery query;
  {
    std::lock_guard lock(g_query_mu);
    query = g_query;
  }
  return query ? query() : logind_seat0_session();
}

void set_seat0_query(SeatQuery query) {
  std::lock_guard lock(g_query_mu);
  g_query = std::move(query);
}

std::optional<uid_t> console_owner_uid(const std::optional<SeatSession>& session) {
  if (!session) return std::nullopt;
  if (session->session_class == "greeter") return 0;
  if (!graphical(session->type)) return std::nullopt;
  if (!is_person(session->uid)) return std::nullopt;
  return session->uid;
}

std::string get_console_owner(std::string_view flag) {
  if (flag != "-n" && flag != "-l") return {};
  const auto uid = console_owner_uid(active_seat0_session());
  if (!uid) return {};
  if (flag == "-n") return std::to_string(*uid);
  std::vector<char> buf;
  auto user = lookup_user(*uid, buf);
  return user ? std::string(user->pw_name) : std::string();
}

bool is_console_owner_root() { return get_console_owner("-n") == "0"; }

Result<pid_t> run_as_console_user(const std::vector<std::string>& args) {
  auto session = active_seat0_session();
  const auto uid = console_owner_uid(session);
  if (!uid) return Error::other("no console user");
  if (*uid == 0) return Error::other("no console user: the login screen shows");
  auto exe = common::own_executable_path();
  if (!exe) return Error::other("Failed to find the running executable: " + exe.error().message);
  return run_in_session(*session, exe->string(), args);
}

Result<pid_t> run_in_session(const SeatSession& session, const std::string& program,
                             const std::vector<std::string>& args) {
  // Everything the child needs is gathered here: between fork and exec only async-signal-safe
  // calls are made.
  std::vector<char> buf;
  auto user = lookup_user(session.uid, buf);
  if (!user) return Error::other("Failed to look up the user of uid " + std::to_string(session.uid));
  const uid_t uid = user->pw_uid;
  const gid_t gid = user->pw_gid;
  const std::string name = user->pw_name;
  const std::string home = user->pw_dir ? user->pw_dir : "/";
  int count = 64;
  std::vector<gid_t> groups(count);
  while (getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) groups.resize(count *= 2);
  groups.resize(count);

  auto leader_env = environment_of(session.leader);
  if (!leader_env.count("DISPLAY") && !session.display.empty()) leader_env["DISPLAY"] = session.display;
  // This process's environment belongs to its own user: what names a user or a session is replaced.
  static const char* const kReplaced[] = {"DISPLAY", "XDG_RUNTIME_DIR", "XAUTHORITY", "HOME", "USER", "LOGNAME",
                                          "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                                          "DBUS_SESSION_BUS_ADDRESS"};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const char* r : kReplaced) {
      const std::string_view key(r);
      if (entry.size() > key.size() && entry.substr(0, key.size()) == key && entry[key.size()] == '=') replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back("USER=" + name);
  env.push_back("LOGNAME=" + name);
  for (const char* key : {"DISPLAY", "XDG_RUNTIME_DIR", "XAUTHORITY"}) {
    if (auto it = leader_env.find(key); it != leader_env.end()) env.push_back(std::string(key) + "=" + it->second);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const bool switch_user = ::geteuid() != uid;

  // The child reports a failed set-up or exec through this pipe; a clean exec closes it empty.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::other(std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return Error::other(std::string("fork: ") + std::strerror(e));
  }
  if (pid == 0) {
    ::close(fds[0]);
    int step = 0;
    if (switch_user) {
      if (::setgroups(groups.size(), groups.data()) != 0) step = 1;
      else if (::setgid(gid) != 0) step = 2;
      else if (::setuid(uid) != 0) step = 3;
    }
    if (step == 0) {
      if (::chdir(home.c_str()) != 0) (void)::chdir("/");
      // Nothing of ours beyond the standard streams reaches the user's program.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(program.c_str(), argv.data(), envp.data());
      step = 4;
    }
    const int report[2] = {step, errno};
    (void)!::write(fds[1], report, sizeof report);
    ::_exit(127);
  }
  ::close(fds[1]);
  int report[2] = {0, 0};
  ssize_t got;
  do {
    got = ::read(fds[0], report, sizeof report);
  } while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  if (got <= 0) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  static const char* const kStep[] = {"", "setgroups", "setgid", "setuid", "exec "};
  std::string what = kStep[report[0] >= 1 && report[0] <= 4 ? report[0] : 4];
  if (report[0] == 4) what += program;
  return Error::other("Failed to start as " + name + ": " + what + ": " + std::strerror(report[1]));
}

}  // namespace vantor::platform
