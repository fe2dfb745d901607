#include "src/client/login.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/account_cache.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/tcp/session_cipher.h"
#include "src/client/log.h"
#include "src/client/session.h"
#include "src/common/ipc_services.h"

#include <boost/uuid/string_generator.hpp>

namespace vantor::client {

using zqh_common::Result;
using zqh_common::Task;

namespace {
std::string sha256(std::string_view a, std::string_view b) {
  auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  const auto digest = zqh_common::sha256_concat(bytes(a), bytes(b));
  return std::string(digest.begin(), digest.end());
}
}  // namespace

std::string salted_password(std::string_view clear, std::string_view salt) { return sha256(clear, salt); }

std::string login_password(std::string_view salted, std::string_view challenge) {
  return salted.empty() ? std::string() : sha256(salted, challenge);
}

std::optional<std::array<uint8_t, 16>> parse_switch_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;  // the hyphenated form only
  try {
    const auto u = boost::uuids::string_generator()(std::string(text));
    std::array<uint8_t, 16> bytes;
    std::copy(u.begin(), u.end(), bytes.begin());
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Task<bool> confirm_switch_sides_uuid(std::string peer_id, std::string uuid, bool accept) {
  // One second to reach the server process and one for its answer.
  auto answer = co_await zqh_common::timeout(
      2'000, common::ipc_services().confirm_switch_sides_uuid(std::move(peer_id), std::move(uuid), accept));
  co_return answer && *answer;
}

Task<bool> answer_login_challenge(std::shared_ptr<Session> session, zqh::Hash hash,
                                  trusted_devices::TrustedHostContext* trusted, zqh_common::Stream& stream,
                                  std::optional<zqh::PortForward> forward) {
  auto [peer_id, switch_uuid] = session->write([&](SessionLoginState& s) {
    s.hash = hash;
    return std::make_pair(s.peer_id, std::exchange(s.switch_uuid, std::nullopt));
  });
  if (switch_uuid) {
    if (auto bytes = parse_switch_uuid(*switch_uuid)) {
      if (co_await confirm_switch_sides_uuid(peer_id, *switch_uuid, true)) {
        zqh::Message response;
        auto* switch_sides = response.mutable_switch_sides_response();
        switch_sides->set_uuid(bytes->data(), bytes->size());
        session->write([&](SessionLoginState& s) {
          s.switch_back = true;
          *switch_sides->mutable_lr() = s.build_login_request("", "", "").login_request();
          s.password_source = PasswordSource{};
        });
        if (auto r = co_await stream.send(response); !r) {
          client_log()->debug("{}, vantor::client:{}", r.error().message, __LINE__);
        }
        co_return true;
      }
      client_log()->warn("Ignored untrusted switch_uuid");
    }
  }

  if (zqh_common::config::is_incoming_only()) {
    session->on_connection_error("error", "Connection Error", "Incoming only mode", "");
    zqh::Message close;
    close.mutable_misc()->set_close_reason("Connection not allowed in incoming-only mode");
    if (auto r = co_await stream.send(close); !r) client_log()->debug("{}, vantor::client:{}", r.error().message, __LINE__);
    co_return false;
  }

  // The password: the one already known to this session, else the preset the session was
  // opened with, else the one saved in the peer's profile, else the legacy address book's.
  const std::string& preset = session->password_preset();
  std::string legacy;
  auto [salted, approval] = session->write([&](SessionLoginState& s) {
    std::string p = s.password;
    if (p.empty() && !preset.empty()) {
      p = salted_password(preset, hash.salt());
      s.password_source = PasswordSource{};
      legacy = preset;
    }
    // A shared address-book password wins over the preset.
    if (auto shared = std::exchange(s.shared_password, std::nullopt); shared && !shared->empty()) {
      p = salted_password(*shared, hash.salt());
      s.password_source = PasswordSource::shared_ab(std::move(*shared));
      legacy.clear();
    }
    if (p.empty() && !s.profile.password.empty()) {
      p.assign(s.profile.password.begin(), s.profile.password.end());
      s.password_source = PasswordSource{};
    }
    s.password = p;
    return std::make_pair(p, s.request_approval);
  });
  // Else the salted password that the signed-in account's legacy address book keeps (read
  // outside the state's lock: it is a file).
  if (salted.empty()) {
    std::string kept = zqh_common::config::Ab::load().legacy_book_password_hash(
        peer_id, zqh_common::config::LocalConfig::get_option("access_token"));
    if (!kept.empty()) {
      salted = kept;
      session->write([&](SessionLoginState& s) {
        s.password = kept;
        s.password_source = PasswordSource::personal_ab(std::move(kept));
      });
    }
  }

  // The local administrator's terminal logs in with OS credentials, which the user gives.
  if (session->read([](const SessionLoginState& s) { return s.terminal_admin && s.conn_type == zqh::TERMINAL; })) {
    const char* box = approval ? "terminal-admin-login-request-approval"
                               : (salted.empty() ? "terminal-admin-login-password" : "terminal-admin-login");
    session->on_connection_error(box, "", "", "");
    co_return true;
  }
  if (salted.empty() && !approval) session->on_connection_error("input-password", "Password Required", "", "");
  if (approval) {
    session->on_connection_error("wait-remote-accept-nook", "Prompt",
                                 "Please wait for the remote side to accept your session request...", "");
  }
  session->write([&](SessionLoginState& s) { s.legacy_password = legacy; });
  auto sent = co_await send_login_request(*session, "", "", login_password(salted, hash.challenge()), trusted, stream,
                                          std::move(forward));
  if (!sent) session->on_connection_error("error", "Error", sent.error().message, "");
  co_return true;
}

Task<Result<void>> send_login_request(Session& session, const std::string& os_username, const std::string& os_password,
                                      const std::string& password, trusted_devices::TrustedHostContext* trusted,
                                      zqh_common::Stream& stream, std::optional<zqh::PortForward> forward) {
  auto [msg, legacy, challenge] = session.write([&](SessionLoginState& s) {
    // Recorded in the same hold as the request is built from it: the session's other forwards
    // record theirs at the same time.
    if (forward) {
      s.port_forward_host = forward->host();
      s.port_forward_port = forward->port();
      s.port_forward_multiplex = forward->multiplex();
    }
    auto m = s.build_login_request(os_username, os_password, password);
    // The frame rate the login asks for is the one the session runs at until the user changes it.
    if (const auto& lr = m.login_request(); lr.has_option() && lr.option().custom_fps() > 0) {
      s.custom_fps = lr.option().custom_fps();
    }
    std::string l = std::move(s.legacy_password);
    s.legacy_password.clear();
    return std::make_tuple(std::move(m), std::move(l), s.hash.challenge());
  });
  if (!legacy.empty() && stream.is_secured() && challenge.size() >= 5 && challenge.starts_with("qvl1:") &&
      msg.has_login_request() && !msg.login_request().password().empty()) {
    msg.mutable_login_request()->set_qv_legacy_password(legacy);
  }
  trusted_devices::present_credential(trusted, msg);
  co_return co_await stream.send(msg);
}

Task<bool> ask_continue_insecure(Session& session, RequestQueue& requests) {
  session.on_connection_error("insecure-connection-nocancel-hasclose", "Insecure Connection",
                              "conn-e2ee-unavailable-tip", "");
  for (;;) {
    LoopRequest r = co_await requests.pop();
    if (std::holds_alternative<request::InsecureAccepted>(r)) co_return true;
    if (std::holds_alternative<request::InsecureRefused>(r) || std::holds_alternative<request::Close>(r)) co_return false;
  }
}

}  // namespace vantor::client
