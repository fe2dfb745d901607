#include "src/common/utils.h"

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/ipc_services.h"
#include "src/common/process.h"
#include "src/platform/linux/process_table.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace vantor::common {
namespace {

namespace fs = std::filesystem;

struct ProcessInfo {
  pid_t pid;
  fs::path exe;
  std::vector<std::string> args;  // without the program path
  std::optional<uid_t> uid;
};

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

std::vector<ProcessInfo> process_snapshot() {
  std::vector<ProcessInfo> out;
  for (auto& entry : platform::process_snapshot()) {
    ProcessInfo info{entry.pid, std::move(entry.exe), {}, entry.uid};
    if (!entry.cmdline.empty()) {
      if (info.exe.empty()) info.exe = entry.cmdline.front();
      info.args.assign(entry.cmdline.begin() + 1, entry.cmdline.end());
    }
    out.push_back(std::move(info));
  }
  return out;
}

nlohmann::json dir_json(const zqh::FileDirectory& dir) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : dir.entries())
    entries.push_back({{"entry_type", static_cast<int>(e.entry_type())},
                       {"name", e.name()},
                       {"size", e.size()},
                       {"modified_time", e.modified_time()}});
  return {{"id", dir.id()}, {"path", dir.path()}, {"entries", std::move(entries)}};
}

std::string dump(const nlohmann::json& j) {
  try {
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

}  // namespace

void send_url_to_running_instance(std::string url) {
  boost::asio::io_context io;
  auto sent = boost::asio::co_spawn(io, ipc_services().send_url_scheme(url), boost::asio::use_future);
  io.run();
  auto result = sent.get();
  if (result) return;
  auto log = zqh_common::log::target("vantor::common");
  // The link comes from outside (a browser, a file manager): as the new instance's first
  // argument, a text starting with "-" would be read as one of its commands.
  if (url.starts_with('-')) {
    log->warn("Failed to send url to the existing UI process: {}; not opening a new process for a link "
              "that reads as a command-line option",
              result.error().message);
    return;
  }
  log->debug("Failed to send url to the existing UI process: {}; opening a new process to handle it",
             result.error().message);
  (void)run_me({url});
}

bool is_process_running(std::string_view arg, bool current_user_only) {
  if (get_os_username() != "root" && !current_user_only) {
    zqh_common::log::target("vantor::common")->warn("Can not get other process's command line arguments without root");
    current_user_only = true;
  }
  auto snapshot = process_snapshot();
  const pid_t self = ::getpid();
  std::error_code ec;
  const auto own_name = canonical_or_same(fs::read_symlink("/proc/self/exe", ec)).filename();
  std::optional<uid_t> own_uid;
  for (const auto& p : snapshot)
    if (p.pid == self) own_uid = p.uid;
  for (const auto& p : snapshot) {
    if (p.pid == self || canonical_or_same(p.exe).filename() != own_name) continue;
    if (current_user_only && p.uid != own_uid) continue;
    bool args_match = arg.empty() ? (p.args.empty() || !p.args.front().starts_with("--"))
                                  : (!p.args.empty() && p.args.front() == arg);
    if (args_match) return true;
  }
  return false;
}

bool is_keyboard_mode_supported(zqh::KeyboardMode mode, int64_t peer_version, std::string_view peer_platform) {
  switch (mode) {
    case zqh::Legacy:
      return true;
    case zqh::Map:
      if (boost::algorithm::iequals(peer_platform, "android")) return false;
      [[fallthrough]];
    case zqh::Translate:
    case zqh::Auto:
      return peer_version >= zqh_common::get_version_number("1.2.0");
    default:
      return false;
  }
}

std::vector<zqh::KeyboardMode> get_supported_keyboard_modes(int64_t peer_version, std::string_view peer_platform) {
  std::vector<zqh::KeyboardMode> modes;
  for (auto mode : {zqh::Legacy, zqh::Map, zqh::Translate, zqh::Auto})
    if (is_keyboard_mode_supported(mode, peer_version, peer_platform)) modes.push_back(mode);
  return modes;
}

zqh::Message make_privacy_mode_msg(zqh::BackNotification::PrivacyModeState state, const std::string& impl_key) {
  zqh::Message msg;
  auto* notification = msg.mutable_misc()->mutable_back_notification();
  notification->set_privacy_mode_state(state);
  notification->set_impl_key(impl_key);
  return msg;
}

std::string file_dir_to_json(const zqh::FileDirectory& dir) { return dump(dir_json(dir)); }

std::string file_dirs_to_json(const std::vector<zqh::FileDirectory>& dirs) {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& d : dirs) all.push_back(dir_json(d));
  return dump(all);
}

std::string empty_dirs_to_json(const zqh::ReadEmptyDirsResponse& response) {
  nlohmann::json dirs = nlohmann::json::array();
  for (const auto& d : response.empty_dirs()) dirs.push_back(dir_json(d));
  return dump({{"path", response.path()}, {"empty_dirs", std::move(dirs)}});
}

std::string format_fingerprint(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  size_t count = 0;
  for (uint8_t b : bytes) {
    for (uint8_t nibble : {uint8_t(b >> 4), uint8_t(b & 15)}) {
      if (count > 0 && count % 4 == 0) out += ' ';
      out += digits[nibble];
      ++count;
    }
  }
  return out;
}

}  // namespace vantor::common
