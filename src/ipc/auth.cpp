#include "src/ipc/auth.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"

#include <sys/socket.h>

#include <fmt/format.h>

namespace vantor::ipc {
namespace {

using zqh_common::Error;

template <class T>
std::string debug_form(const std::optional<T>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_sibling_name(const std::filesystem::path& p, std::string_view app_name) {
  std::string name = p.filename().string();
  return equals_ignoring_ascii_case(name, app_name) || equals_ignoring_ascii_case(name, "service");
}

// Nothing when the executable test passes, else why not.
std::optional<std::string> executable_refusal(const ipc_auth::PeerCredentials& peer, std::string_view postfix,
                                              const ipc_auth::Sources& sources) {
  const std::string pf(postfix);
  if (!peer.pid) return "Failed to resolve peer pid on ipc channel '" + pf + "'";
  auto peer_exe = sources.peer_exe(static_cast<uint32_t>(*peer.pid));
  if (!peer_exe) return peer_exe.error().message;
  auto current = sources.current_exe();
  if (!current) return current.error().message;
  if (common::is_same_file(*peer_exe, *current)) return std::nullopt;
  if (postfix == "_service" && peer_exe->has_parent_path() && current->has_parent_path() &&
      common::is_same_file(peer_exe->parent_path(), current->parent_path()) &&
      is_sibling_name(*peer_exe, sources.app_name) && is_sibling_name(*current, sources.app_name))
    return std::nullopt;
  return "Peer executable path mismatch on ipc channel '" + pf + "': peer_pid=" + std::to_string(*peer.pid) +
         ", peer_exe='" + peer_exe->string() + "', current_exe='" + current->string() + "'";
}

}  // namespace

namespace ipc_auth {

PeerCredentials peer_credentials(int fd) {
  PeerCredentials out;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
    out.uid = cred.uid;
    if (cred.pid > 0) out.pid = cred.pid;
  }
  return out;
}

std::optional<uid_t> peer_uid(IpcConnection& conn) { return peer_credentials(conn.native_handle()).uid; }

Sources system_sources() {
  Sources s;
  s.console_uid = [] { return ipc::console_uid(); };
  s.peer_exe = [](uint32_t pid) { return common::peer_exe_path(pid); };
  // Once an update has replaced the program file, its peers run the new file at the same path.
  s.current_exe = []() -> Result<std::filesystem::path> {
    auto link = common::own_executable_path();
    if (!link) return Error::other("Failed to resolve current executable path: " + link.error().message);
    std::error_code ec;
    auto canonical = std::filesystem::canonical(*link, ec);
    if (ec)
      return Error::other("Failed to canonicalize current executable path '" + link->string() + "': " + ec.message());
    return canonical;
  };
  s.app_name = common::get_app_name();
  return s;
}

bool authorize(const PeerCredentials& peer, std::string_view postfix, const Sources& sources,
               zqh_common::RateLimiter& limiter, zqh_common::Clock::TimePoint now) {
  auto log = zqh_common::log::target("vantor::ipc::ipc_auth");
  const std::optional<uid_t> console = sources.console_uid();
  const bool uid_ok = peer.uid && (*peer.uid == 0 || (console && *console == *peer.uid));
  if (!uid_ok) {
    if (auto count = limiter.check(now)) {
      log->warn(zqh_common::RateLimiter::with_count(
          "Rejected unauthorized connection on protected service-scoped IPC channel: postfix=" + std::string(postfix) +
              ", peer_uid=" + debug_form(peer.uid) + ", active_uid=" + debug_form(console),
          *count));
    }
    return false;
  }
  if (auto refusal = executable_refusal(peer, postfix, sources)) {
    log->warn(
        "Rejected unauthorized connection on protected service-scoped IPC channel due to executable mismatch: "
        "postfix={}, peer_pid={}, err={}",
        postfix, debug_form(peer.pid), *refusal);
    return false;
  }
  return true;
}

bool authorize_peer(IpcConnection& conn, std::string_view postfix) {
  static zqh_common::RateLimiter limiter(std::chrono::seconds(5));
  static const Sources sources = system_sources();
  return authorize(peer_credentials(conn.native_handle()), postfix, sources, limiter, zqh_common::clock().now());
}

}  // namespace ipc_auth

Result<IpcConnectionPtr> require_root_peer(IpcConnectionPtr conn) {
  auto uid = ipc_auth::peer_uid(*conn);
  if (!uid || *uid != 0) return Error::other("Trusted-device system service is not an authenticated root peer");
  return conn;
}

Task<Result<IpcConnectionPtr>> connect_root_service(uint64_t timeout_ms) {
  auto conn = co_await connect(timeout_ms, "_service");
  if (!conn) co_return conn.error();
  co_return require_root_peer(std::move(*conn));
}

}  // namespace vantor::ipc
