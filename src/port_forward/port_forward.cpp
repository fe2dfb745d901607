#include "src/port_forward/port_forward.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "src/client/connect.h"
#include "src/client/login.h"
#include "src/client/session.h"
#include "src/port_forward/socket_now.h"
#include "src/port_forward_mux/tunnel.h"
#include "src/trusted_devices/client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <map>

namespace vantor::port_forward {

namespace asio = boost::asio;
using client::LoopRequest;
using client::Session;
using client::SessionLoginState;
using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;
using tcp = asio::ip::tcp;

namespace {

const std::shared_ptr<spdlog::logger>& pf_log() {
  static const auto logger = zqh_common::log::target("vantor::port_forward");
  return logger;
}
const std::shared_ptr<spdlog::logger>& session_log() {
  static const auto logger = zqh_common::log::target("vantor::ui_session_interface");
  return logger;
}

std::string peer_text(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "?";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// The listener's shared state.
struct Listener {
  ListenerParams params;
  bool is_rdp = false;
  bool stop_listener = false;
  // The user accepted an unverified peer identity for this listener's peer once.
  bool insecure_accepted = false;
  std::shared_ptr<port_forward_mux::TunnelSlot> slot = std::make_shared<port_forward_mux::TunnelSlot>();
  std::shared_ptr<zqh_common::Notify> stop;
  zqh_common::Executor ex;
};

Task<void> answer_with_entry(std::shared_ptr<Session> session, const client::request::Login& entry,
                             const zqh::Hash& hash, trusted_devices::TrustedHostContext* trusted,
                             zqh_common::Stream& stream, zqh::PortForward target) {
  session->write([&](SessionLoginState& s) {
    s.hash = hash;
    if (!entry.password.empty()) s.password = client::salted_password(entry.password, hash.salt());
  });
  const auto salted = session->read([](const SessionLoginState& s) { return s.password; });
  auto sent = co_await client::send_login_request(*session, entry.os_username, entry.os_password,
                                                  client::login_password(salted, hash.challenge()), trusted, stream,
                                                  std::move(target));
  if (!sent) session->on_connection_error("error", "Error", sent.error().message, "");
}

// Connects to the peer, logs in and answers with the logged-in stream.
Task<LoginOutcome> login_exchange(std::shared_ptr<Listener> l, tcp::socket& socket, bool multiplex) {
  using namespace asio::experimental::awaitable_operators;
  auto session = l->params.session;
  auto& requests = *l->params.requests;
  LoginOutcome out;

  // A close (the session's end, or the forward's removal) drops the connection still being
  // set up, with every leg it runs, instead of waiting for it to succeed or time out.
  auto connected = co_await (client::start_connection(session) || requests.until_close());
  if (connected.index() == 1) {
    l->stop_listener = true;
    co_return out;
  }
  auto started = std::move(std::get<0>(connected));
  if (!started) {
    out.kind = LoginOutcome::Failed;
    out.error = started.error().message;
    co_return out;
  }
  zqh_common::StreamPtr stream = std::move(started->stream);
  session->write([&](SessionLoginState& s) {
    s.direct = started->direct ? client::DirectState::Direct : client::DirectState::Relayed;
  });
  // An unverified identity (a dialled address has no signing key) is put to the user, once
  // per listener.
  if ((!stream->is_secured() || !started->identity_verified) && !l->insecure_accepted) {
    session->sink().push_event("peer_device_id", {{"id", started->peer_device_id}, {"verified", "false"}});
    if (!co_await client::ask_continue_insecure(*session, requests)) {
      l->stop_listener = true;
      stream->close();
      co_return out;
    }
    l->insecure_accepted = true;
  }

  // The saved trusted-device credential for this peer, presented with the login.
  std::optional<trusted_devices::TrustedHostContext> trusted_context;
  {
    auto loaded = trusted_devices::load_trusted_device_credential(
        session->read([](const SessionLoginState& s) { return s.peer_id; }), stream->is_secured(),
        started->peer_signing_key);
    if (!loaded) {
      out.kind = LoginOutcome::Failed;
      out.error = loaded.error().message;
      stream->close();
      co_return out;
    }
    trusted_context = std::move(*loaded);
  }
  trusted_devices::TrustedHostContext* trusted = trusted_context ? &*trusted_context : nullptr;
  session->write([](SessionLoginState& s) { s.enable_trusted_devices = false; });

  // The target is recorded with each login request of this connection, in the same hold of the
  // session's login state as the request is built: the session's other forwards log in at the
  // same time.
  zqh::PortForward target;
  target.set_host(l->params.remote_host);
  target.set_port(l->params.remote_port);
  target.set_multiplex(multiplex);
  out = co_await log_in(session, requests, std::move(stream), trusted, std::move(target));
  if (out.closed) l->stop_listener = true;
  co_return out;
}

Task<void> relay_and_log(tcp::socket socket, zqh_common::StreamPtr stream, std::string client) {
  co_await run_forward(std::move(socket), std::move(stream));
  pf_log()->info("connection from {} closed", client);
}

void spawn_relay(Listener& l, Task<void> relay) {
  if (l.params.relays) {
    l.params.relays->spawn(std::move(relay));
  } else {
    asio::co_spawn(zqh_common::own_strand(l.ex), std::move(relay), asio::detached);
  }
}

// Each local connection over a peer connection of its own.
Task<void> route_per_connection(std::shared_ptr<Listener> l, tcp::socket socket, const std::string& client) {
  auto outcome = co_await login_exchange(l, socket, false);
  if (outcome.kind == LoginOutcome::Connected) {
    spawn_relay(*l, relay_and_log(std::move(socket), std::move(outcome.stream), client));
  } else if (outcome.kind == LoginOutcome::Failed) {
    client::show_connection_error(*l->params.session, outcome.error);
  }
}

// Establishes the tunnel with the connection that found none.
Task<void> establish_tunnel(std::shared_ptr<Listener> l, tcp::socket socket, const std::string& client) {
  auto outcome = co_await login_exchange(l, socket, true);
  if (outcome.kind == LoginOutcome::Failed) {
    client::show_connection_error(*l->params.session, outcome.error);
    co_return;
  }
  if (outcome.kind != LoginOutcome::Connected) co_return;
  if (outcome.mux_granted) {
    outcome.stream->set_max_frame_size(kTunnelMaxFrame);
    auto tunnel = port_forward_mux::Tunnel::start(std::move(outcome.stream), l->params.session, l->slot, l->stop);
    auto opened = tunnel->open_channel(l->params.remote_host, l->params.remote_port, std::move(socket), {});
    if (!opened) pf_log()->debug("cannot open channel for {}: {}", client, opened.error().message);
    co_return;
  }
  l->slot->set(port_forward_mux::TunnelSlot::State::Legacy);
  outcome.stream->set_raw();
  spawn_relay(*l, relay_and_log(std::move(socket), std::move(outcome.stream), client));
}

Task<void> route(std::shared_ptr<Listener> l, tcp::socket socket) {
  const std::string client = peer_text(socket);
  pf_log()->info("new connection from {}", client);
  // As on the target's end: bytes from the peer go to the local client at once, not held
  // back until the client acknowledges what it got before.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  const bool mux = l->params.session->read([](const SessionLoginState& s) { return s.port_forward_mux_wanted; });
  if (!mux) co_return co_await route_per_connection(l, std::move(socket), client);
  auto slot = l->slot->get();
  switch (slot.state) {
    case port_forward_mux::TunnelSlot::State::Legacy:
      co_return co_await route_per_connection(l, std::move(socket), client);
    case port_forward_mux::TunnelSlot::State::Active: {
      auto opened = slot.tunnel->open_channel(l->params.remote_host, l->params.remote_port, std::move(socket), {});
      if (!opened) pf_log()->debug("cannot open channel for {}: {}", client, opened.error().message);
      co_return;
    }
    case port_forward_mux::TunnelSlot::State::Idle:
      co_return co_await establish_tunnel(l, std::move(socket), client);
  }
}

}  // namespace

Task<LoginOutcome> log_in(std::shared_ptr<Session> session, client::RequestQueue& requests, zqh_common::StreamPtr stream,
                          trusted_devices::TrustedHostContext* trusted, zqh::PortForward target) {
  using namespace asio::experimental::awaitable_operators;
  const bool multiplex = target.multiplex();
  LoginOutcome out;
  std::optional<zqh::Hash> hash;
  std::optional<client::request::Login> pending_entry;
  for (;;) {
    // The local client's bytes wait in its socket until the login is done, so they reach the
    // peer first and in order. The read is the first leg of the race with the requests (see
    // `Stream::next`): a frame read as a request arrives is never dropped. (`a || b || c` races
    // `a || b` against `c`: only the deadline, which ends the login anyway, can win over a frame.)
    auto event = co_await (stream->next() || requests.wait() || zqh_common::sleep_ms(kLoginReadTimeoutMs));
    if (event.index() == 2) {
      out.kind = LoginOutcome::Failed;
      out.error = "Timeout";
      stream->close();
      co_return out;
    }
    if (event.index() == 1) {
      while (auto request = requests.try_pop()) {
        if (std::holds_alternative<client::request::Close>(*request)) {
          out.closed = true;
          stream->close();
          co_return out;
        }
        if (auto* entry = std::get_if<client::request::Login>(&*request)) {
          if (hash) {
            co_await answer_with_entry(session, *entry, *hash, trusted, *stream, target);
          } else {
            pending_entry = *entry;
          }
        } else if (auto* msg = std::get_if<client::request::OutgoingMessage>(&*request)) {
          if (msg->message.has_auth_2fa()) {
            trusted_devices::on_two_factor_answer(trusted, *msg->message.mutable_auth_2fa());
          }
          if (auto r = co_await stream->send(msg->message); !r) pf_log()->debug("send failed: {}", r.error().message);
        }
      }
      continue;
    }

    auto frame = std::move(std::get<0>(event));
    if (!frame) {
      out.kind = LoginOutcome::Failed;
      out.error = "Connection closed: " + frame.error().message;
      stream->close();
      co_return out;
    }
    if (!*frame) {
      out.kind = LoginOutcome::Failed;
      out.error = "Reset by the peer";
      co_return out;
    }
    if (!session->read([](const SessionLoginState& s) { return s.peer_data_received; })) {
      session->write([](SessionLoginState& s) { s.peer_data_received = true; });
    }
    auto parsed = base::parse<zqh::Message>(std::span<const uint8_t>(**frame));
    if (!parsed) {
      out.kind = LoginOutcome::Failed;
      out.error = parsed.error;
      stream->close();
      co_return out;
    }
    zqh::Message& msg = *parsed.value;
    if (msg.has_hash()) {
      hash = msg.hash();
      if (pending_entry) {
        auto entry = std::move(*pending_entry);
        pending_entry.reset();
        co_await answer_with_entry(session, entry, *hash, trusted, *stream, target);
      } else {
        co_await client::answer_login_challenge(session, *hash, trusted, *stream, target);
      }
    } else if (msg.has_login_response()) {
      const auto& response = msg.login_response();
      trusted_devices::handle_trusted_device_login_result(trusted, response, *session);
      if (response.union_case() == zqh::LoginResponse::kError) {
        if (!session->handle_login_error(response.error())) {
          stream->close();
          co_return out;
        }
        continue;
      }
      if (response.has_peer_info()) {
        session->handle_peer_info(response.peer_info());
        out.mux_granted = response.peer_info().has_features() && response.peer_info().features().port_forward_mux();
      }
      if (!multiplex) stream->set_raw();
      out.kind = LoginOutcome::Connected;
      out.stream = std::move(stream);
      co_return out;
    } else if (msg.has_test_delay()) {
      // Once a plain forward's login is on its way the peer may already relay bytes: an
      // answer would reach the target as forwarded data.
      if (!msg.test_delay().from_client() && (multiplex || !hash)) {
        if (auto r = co_await stream->send(msg); !r) pf_log()->debug("send failed: {}", r.error().message);
      }
    }
  }
}

Task<Result<void>> listen(ListenerParams params) {
  // Address reuse lets a forward listen again at once after its removal; a port that another
  // listener holds is refused, not shared with it.
  auto acceptor =
      co_await zqh_common::bind_listener("127.0.0.1:" + std::to_string(params.local_port), true, /*share_port=*/false);
  if (!acceptor) co_return acceptor.error();
  boost::system::error_code ec;
  const auto local = acceptor->local_endpoint(ec);
  if (ec) co_return Error::other(ec.message());
  pf_log()->info("listening on port {}:{}", local.address().to_string(), local.port());

  auto l = std::make_shared<Listener>();
  l->is_rdp = params.local_port == 0;
  l->params = std::move(params);
  l->ex = acceptor->get_executor();
  l->stop = std::make_shared<zqh_common::Notify>(l->ex);
  // The remote-desktop client launcher has no counterpart on this platform: an RDP listener
  // only reports the port it chose (above).
  struct StopTunnel {
    std::shared_ptr<zqh_common::Notify> stop;
    ~StopTunnel() { stop->notify_one(); }
  } stop_tunnel{l->stop};

  auto& requests = *l->params.requests;
  bool failing = false;
  for (;;) {
    while (auto request = requests.try_pop()) {
      if (std::holds_alternative<client::request::Close>(*request)) co_return Result<void>{};
    }
    auto socket = co_await zqh_common::accept_unless(*acceptor, requests.wait(), ec);
    if (!socket && ec && ec != asio::error::operation_aborted) {
      // Out of descriptors, say: the waiting client stays queued and every accept fails at once
      // until one is freed, so a pause keeps the loop from spinning meanwhile.
      if (!std::exchange(failing, true)) pf_log()->warn("accept failed: {}", ec.message());
      co_await zqh_common::sleep_ms(100);
      continue;
    }
    if (!socket) continue;
    failing = false;
    co_await route(l, std::move(*socket));
    if (l->stop_listener) co_return Result<void>{};
  }
}

Task<void> run_port_forwards(std::shared_ptr<Session> session, std::shared_ptr<client::RequestQueue> requests,
                             std::shared_ptr<zqh_common::TaskScope> tasks) {
  const auto saved = session->read([](const SessionLoginState& s) { return s.profile.port_forwards; });
  for (const auto& forward : saved) {
    requests->push(client::request::AddPortForward{std::get<0>(forward), std::get<1>(forward), std::get<2>(forward)});
  }
  std::map<int32_t, std::shared_ptr<client::RequestQueue>> forwards;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    LoopRequest request = co_await requests->pop();
    if (auto* add = std::get_if<client::request::AddPortForward>(&request)) {
      if (add->local_port < 1 || add->remote_port < 1) continue;
      auto queue = std::make_shared<client::RequestQueue>(executor);
      // A forward already on this port is released: it ends as if closed.
      if (auto it = forwards.find(add->local_port); it != forwards.end()) it->second->push(client::request::Close{});
      forwards[add->local_port] = queue;
      ListenerParams params;
      params.session = session;
      params.local_port = add->local_port;
      params.remote_host = add->remote_host;
      params.remote_port = add->remote_port;
      params.requests = queue;
      params.relays = tasks;
      tasks->spawn(run_port_forward_listener(std::move(params)));
    } else if (auto* remove = std::get_if<client::request::RemovePortForward>(&request)) {
      if (auto it = forwards.find(remove->local_port); it != forwards.end()) {
        it->second->push(client::request::Close{});
        forwards.erase(it);
      }
    } else if (std::holds_alternative<client::request::Close>(request)) {
      for (auto& [port, queue] : forwards) queue->push(client::request::Close{});
      co_return;
    } else {
      for (auto& [port, queue] : forwards) queue->push(request);
    }
  }
}

Task<void> run_port_forward_listener(ListenerParams params) {
  const int32_t port = params.local_port;
  auto session = params.session;
  auto r = co_await listen(std::move(params));
  if (!r) session->sink().msgbox("error", "Error", "Failed to listen on " + std::to_string(port) + ": " + r.error().message, "", false);
  session_log()->info("port forward (:{}) exit", port);
}

Task<void> run_forward(tcp::socket socket, zqh_common::StreamPtr stream) {
  using namespace asio::experimental::awaitable_operators;
  pf_log()->info("new port forwarding connection started");
  zqh_common::Stream* peer = stream.get();
  // Either direction ends the relay with any value: the other is stopped.
  auto ends = [](const auto&) { return true; };
  auto local_to_peer = [&]() -> Task<void> {
    auto send = [peer](std::span<const uint8_t> bytes) -> Task<std::optional<bool>> {
      // The bytes are lost: going on would forward the rest with a hole in it.
      if (auto r = co_await peer->send_bytes(bytes); !r) {
        pf_log()->debug("send to peer failed: {}", r.error().message);
        co_return true;
      }
      co_return std::nullopt;
    };
    co_await send_local_chunks<bool>(socket, send, ends);
  };
  auto peer_to_local = [&]() -> Task<void> {
    SocketNow local(socket);
    auto write = [&local](zqh_common::Bytes& frame) -> Task<std::optional<bool>> {
      boost::system::error_code ec;
      co_await local.write(asio::buffer(frame), ec);
      if (ec) pf_log()->debug("write to local failed: {}", ec.message());
      co_return std::nullopt;
    };
    co_await deliver_peer_frames<bool>(*peer, write, ends);
  };
  auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);  // where it fails, every operation waits its turn
  auto to_peer = relay_direction(*peer, ex, local_to_peer());
  auto to_local = relay_direction(*peer, ex, peer_to_local());
  co_await (std::move(to_peer) || std::move(to_local));
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  stream->close();
}

}  // namespace vantor::port_forward
