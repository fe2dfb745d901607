#include "src/rendezvous_mediator/answer_routes.h"

#include "libs/zqh_common/src/lib/log.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <boost/asio/use_awaitable.hpp>

namespace vantor::rendezvous_mediator {

namespace asio = boost::asio;

const std::shared_ptr<spdlog::logger>& mediator_log() {
  // Never destroyed: answer tasks may still log while the process exits.
  static const auto* logger = new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::rendezvous_mediator"));
  return *logger;
}

std::string log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out += c;
    } else {
      out += fmt::format("\\x{:02x}", byte);
    }
  }
  return out;
}

asio::ip::tcp::endpoint to_tcp(const SocketAddr& addr) { return {addr.address(), addr.port()}; }

std::string addr_text(const asio::ip::address& ip, uint16_t port) {
  return ip.is_v6() ? fmt::format("[{}]:{}", ip.to_string(), port) : fmt::format("{}:{}", ip.to_string(), port);
}

server::AcceptOptions PeerGrant::accept_options() const {
  server::AcceptOptions options;
  if (control_permissions) options.control_permissions = control_permissions->permissions();
  if (controlled_context) options.conn_audit_ref = controlled_context->conn_audit_ref();
  return options;
}

Task<Result<void>> serve_peer_stream(server::ServerPtr server, zqh_common::StreamPtr stream, asio::ip::tcp::endpoint peer,
                                     server::AcceptOptions options) {
  // A connection's loop, reader and timers share its executor: one strand keeps them apart.
  auto strand = zqh_common::own_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, server::accept_peer_connection(std::move(server), std::move(stream), peer, std::move(options)),
      asio::use_awaitable);
}

}  // namespace vantor::rendezvous_mediator
