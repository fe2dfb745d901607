#include "src/server/login_failure_check/terminal_login.h"

#include "src/server/connection/log.h"

namespace vantor::server::login_failure_check {

std::optional<std::string> check_terminal_login(TerminalSession& session, bool is_terminal, ConnId conn_id,
                                                const std::string& ip) {
  if (!is_terminal || session.login_checked) return std::nullopt;
  session.login_checked = true;
  session.user_token_set = true;
  const auto user_mode = terminal_services().get_mode_flag(session.service_id);
  if (!user_mode || !*user_mode) return std::nullopt;
  conn_log()->error(
      "Terminal service user mismatch: ip={} conn_id={} service_is_user={} has_service_token={}. The service ID may have "
      "been manually changed in the configuration, causing validation to fail.",
      ip, conn_id, true, false);
  return std::string(kTerminalUserMismatch);
}

}  // namespace vantor::server::login_failure_check
