#include "src/common/process.h"

#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/log.h"

#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantor::common {
namespace {

std::atomic<size_t> cached_stack_size{0};  // the size plus one, 0 while unknown

size_t thread_stack_size() {
  if (size_t cached = cached_stack_size.load()) return cached - 1;
  size_t size = 2 * 1024 * 1024;
  if (const char* env = std::getenv("VANTOR_MIN_STACK")) {
    size_t parsed = 0;
    std::string_view text(env);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec == std::errc() && end == text.data() + text.size()) size = parsed;
  }
  cached_stack_size.store(size + 1);
  return size;
}

}  // namespace

std::vector<std::string> process_arguments() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  std::getline(cmdline, arg, '\0');
  while (std::getline(cmdline, arg, '\0')) args.push_back(arg);
  return args;
}

namespace {

void replace_every(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

}  // namespace

std::string first_argument() {
  auto args = process_arguments();
  return args.empty() ? std::string() : args.front();
}

std::optional<std::string> instance_slot_of(const std::vector<std::string>& args) {
  auto flag = std::find(args.begin(), args.end(), "--qv-slot");
  if (flag == args.end() || std::next(flag) == args.end() || std::next(flag)->empty()) return std::nullopt;
  return *std::next(flag);
}

void spawn_thread(std::function<void()> routine) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max<size_t>(thread_stack_size(), PTHREAD_STACK_MIN));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* owned = new std::function<void()>(std::move(routine));
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
        (*fn)();
        return nullptr;
      },
      owned);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete owned;
    throw std::runtime_error("failed to spawn thread");
  }
}

void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

zqh_common::Result<std::filesystem::path> own_executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return zqh_common::Error::other(ec.message());
  constexpr std::string_view kReplaced = " (deleted)";
  const std::string text = exe.string();
  if (text.ends_with(kReplaced) && !std::filesystem::exists(exe, ec))
    return std::filesystem::path(text.substr(0, text.size() - kReplaced.size()));
  return exe;
}

zqh_common::Result<pid_t> run_me(const std::vector<std::string>& args) {
  auto exe = own_executable_path();
  if (!exe) return exe.error();
  std::vector<char*> argv;
  std::string program = exe->string();
  argv.push_back(program.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Sockets and files opened without close-on-exec (the network library's are) stay ours: a
  // child holding a peer's connection would keep it open after we close it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::string error = std::error_code(rc, std::generic_category()).message();
    zqh_common::log::target("vantor::common")->error("run_me: {}", error);
    return zqh_common::Error::other(error);
  }
  return pid;
}

std::string get_app_name() { return std::string(zqh_common::config::kAppName); }

std::string lower_app_name() {
  // The name is ASCII; lower-casing its letters is its full lower-case form.
  std::string name = get_app_name();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

std::string get_uri_prefix() { return lower_app_name() + "://"; }

std::string get_app_identifier() { return std::string(kOrgName) + "." + get_app_name(); }

std::string replace_app_identifiers(std::string text) {
  replace_every(text, "com.mervale.lumeo", get_app_identifier());
  replace_every(text, "lumeo", lower_app_name());
  replace_every(text, "Lumeo", get_app_name());
  return text;
}

std::string clean_username(std::string raw) {
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  return raw;
}

std::string get_os_username() {
  std::vector<char> buf(16'384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name ||
      !*found->pw_name)
    return "Unknown";
  return clean_username(found->pw_name);
}

std::string normalize_hostname(std::string raw) {
  std::transform(raw.begin(), raw.end(), raw.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  while (raw.ends_with(".local")) raw.resize(raw.size() - 6);
  return raw;
}

std::string get_hostname() {
  char buf[256] = {};
  if (gethostname(buf, 255) != 0) return "localhost";
  return normalize_hostname(buf);
}

zqh_common::Result<std::filesystem::path> peer_exe_path(uint32_t pid) {
  std::error_code ec;
  auto link = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || link.empty())
    return zqh_common::Error::other("Failed to query peer process path from pid " + std::to_string(pid));
  auto canonical = std::filesystem::canonical(link, ec);
  if (ec)
    return zqh_common::Error::other("Failed to canonicalize peer executable path '" + link.string() +
                                    "': " + ec.message());
  return canonical;
}

bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return static_cast<uint32_t>(sa.st_dev) == static_cast<uint32_t>(sb.st_dev) && sa.st_ino == sb.st_ino;
}

bool is_main_argument(const char* first_arg) {
  if (!first_arg) return true;
  std::string_view arg(first_arg);
  return arg.size() < 2 || !arg.starts_with("--");
}

bool is_main_process() {
  static const bool main = [] {
    std::string first = first_argument();
    return is_main_argument(first.empty() ? nullptr : first.c_str());
  }();
  return main;
}

bool is_server_process() {
  static const bool server = first_argument() == "--server";
  return server;
}

bool is_cm_process() {
  static const bool cm = first_argument() == "--cm";
  return cm;
}

}  // namespace vantor::common
