#pragma once

// What one rendezvous mediator knows of its server, cloned into every task that answers a
// request the server relayed (punch hole, local address, relay).

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace vantor::rendezvous_mediator {

struct Mediator {
  // Registration over UDP: the server's address, where datagrams go. Over TCP or WebSocket: the
  // local address of the connection to the server.
  std::variant<boost::asio::ip::udp::endpoint, boost::asio::ip::tcp::endpoint> server_target;
  // The configured server with the default port added; answers open fresh connections to it.
  std::string server_address;
  // The key under which the server's key confirmation is stored.
  std::string host_label;
  int32_t keep_alive_ms = 60'000;
  // Set once this mediator gave the device a new id after a UUID mismatch: another mismatch on
  // the same connection keeps the id, so a server cannot make it change at every answer.
  bool id_renewed = false;
};

}  // namespace vantor::rendezvous_mediator
