/*
 * Runs the handshake, keep-alive and teardown of many connections over one input and one output
 * packet queue. The input loop answers pings, feeds DATA payloads to the connection's core and
 * then lets the connection's state record decide the next state and the reply. A connection that
 * becomes Established reaches its user through connect(), which waits on the record's
 * state_changed, or through the backlog that accept() reads; both then start it with
 * start_or_reset. The states table is the authority: the reaper drops silent or closed records
 * first, then connections left without one. Packets are processed only after run().
 */
#include "libs/kcp_sys/src/endpoint.h"

#include <boost/asio/strand.hpp>

#include <random>

#include "libs/kcp_sys/src/log.h"

namespace kcp_sys {
namespace {

namespace F = KcpPacketHeaderFlags;
using namespace std::chrono_literals;

// Checked every REAP_EVERY, so a silent record goes roughly 60 to 70 seconds after its last
// packet.
constexpr auto REAP_AFTER = 60s;
constexpr auto REAP_EVERY = 10s;
constexpr auto KEEP_ALIVE_EVERY = 1s;
constexpr uint32_t SYN_ACK_RESENDS = 10;

const std::shared_ptr<spdlog::logger>& log() {
  static auto l = logger("kcp_sys::endpoint");
  return l;
}

KcpPacket control_packet(const ConnId& id, uint8_t flags) {
  KcpPacket p;
  p.set_conn_id(id);
  p.set_flag(flags);
  return p;
}

// Input loop: every received datagram, in arrival order.
asio::awaitable<void> input_loop(std::shared_ptr<EndpointShared> shared, std::shared_ptr<PacketQueue> input) {
  static zqh_common::RateLimiter input_failed{LOG_EVERY}, backlog_full{LOG_EVERY}, closed_by_peer{LOG_EVERY};
  for (;;) {
    auto received = co_await input->receive();
    if (!received) co_return;
    KcpPacket& packet = *received;
    const ConnId id = packet.conn_id();
    const uint8_t flags = packet.flag();
    log()->trace("recv packet: {}", packet);

    // A ping is answered from the state table alone, without touching the state machine. A packet
    // with both PING and PONG is itself an answer and gets none, otherwise two endpoints would
    // echo each other endlessly.
    if ((flags & F::PING) && !(flags & F::PONG)) {
      KcpPacket answer = packet;
      bool live = shared->states.with(id, [](KcpConnectionState* s) { return s && s->fsm != KcpFsm::Closed; });
      if (live) {
        answer.add_flag(F::PONG);
      } else {
        // PING has to go, because the receiving loop skips the state machine for packets that
        // carry it and would never act on the RST.
        answer.clear_flag(F::PING);
        answer.add_flag(F::RST);
      }
      log()->trace("sending pong packet: {}", answer);
      const bool queued = co_await shared->output->send(std::move(answer));
      if (!queued) log()->trace("send pong packet failed: channel closed");
    }
    // Done before the PING packets are skipped, so that pongs count as signs of life and keep an
    // idle connection from being reaped.
    shared->states.with(id, [](KcpConnectionState* s) {
      if (s) s->last_packet_at = now();
      return 0;
    });
    if (flags & F::PING) continue;

    // The handshake's last packet is ACK | DATA with no payload, so an empty one is not fed to the
    // core.
    if ((flags & F::DATA) && !packet.payload().empty()) {
      auto conn = shared->connections.get(id);
      if (conn) {
        auto fed = (*conn)->input(packet.payload());
        if (fed) {
          log()->trace("handle input on connection done, conv: {}", id.conv);
        } else if (auto count = input_failed.check()) {
          log()->warn("[x{}] handle input on connection failed, last: {}, conv: {}", *count, fed.error().message,
                      id.conv);
        }
      } else {
        log()->trace("no conn for conv when handling data packet, conv: {}, packet: {}", id.conv, packet);
      }
    }

    // Carries the result out of the table callback, which is a plain lambda and so cannot co_await
    // the sends that follow.
    struct Outcome {
      bool had_record = false;
      KcpFsm old_state = KcpFsm::Closed;
      KcpFsm new_state = KcpFsm::Closed;
      std::optional<uint8_t> answer;
    };
    Outcome o = shared->states.with(id, [&](KcpConnectionState* s) {
      Outcome r;
      if (!s) return r;
      r.had_record = true;
      r.old_state = s->fsm;
      r.answer = s->handle_packet(flags);
      r.new_state = s->fsm;
      log()->trace("handle packet for conn, conv: {}, state: KcpConnectionState {{ fsm: {} }}, ret: {}", id.conv,
                   to_string(s->fsm), r.answer ? "answer" : "none");
      return r;
    });

    if (!o.had_record) {
      // An RST for an unknown id gets no reply. Answering it with another RST would let two
      // endpoints without records reset each other forever.
      if (flags & F::RST) {
        log()->trace("reset packet for conn, but no state, conv: {}", id.conv);
        continue;
      }
      uint8_t answer_flags;
      const char* result;
      // Only a bare SYN opens a record, and its payload is kept as the connect data. Anything else
      // for an unknown id, such as a late FIN, is told to reset.
      if ((flags & F::STATE_MASK) == F::SYN) {
        auto payload = packet.payload();
        shared->states.insert(id, KcpConnectionState(shared->ex, KcpFsm::SynReceived,
                                                     std::vector<uint8_t>(payload.begin(), payload.end())));
        answer_flags = F::SYN | F::ACK;
        result = "Ok";
      } else {
        answer_flags = F::RST;
        result = "Invalid state need reset";
      }
      KcpPacket answer = control_packet(id, answer_flags);
      log()->trace("handle first packet for conn, conv: {}, out: {}, ret: {}", id.conv, answer, result);
      const bool queued = co_await shared->output->send(std::move(answer));
      if (!queued) log()->trace("send output packet failed: channel closed");
      continue;
    }

    if (o.old_state != KcpFsm::Established && o.new_state == KcpFsm::Established) {
      // A full backlog undoes only a connection coming from SynReceived, since no accept() would
      // ever learn of it. One coming from SynSent has its own connect() call, woken through
      // state_changed, so it stays.
      if (shared->backlog->try_send(ConnId(id)) != TrySend::Ok && o.old_state == KcpFsm::SynReceived) {
        if (auto count = backlog_full.check())
          log()->warn("[x{}] accept backlog full, resetting conn: {}", *count, id);
        // Removed before the wait below, so that pings arriving later find no live record and are
        // answered with RST.
        shared->states.remove(id);
        const bool queued = co_await shared->output->send(control_packet(id, F::RST));
        if (!queued)
          log()->trace("send reset packet failed: channel closed, conv: {}", id.conv);
        continue;
      }
    }
    bool ends_receiving = o.new_state == KcpFsm::Closed || o.new_state == KcpFsm::PeerClosed;
    if (ends_receiving) {
      if (o.old_state != KcpFsm::Closed && o.old_state != KcpFsm::PeerClosed)
        log()->debug("peer half closed, close recv, conv: {}", id.conv);
      // Must come before the removal below: a connection destroyed after its peer finished still
      // delivers what the core accepted, while one destroyed earlier stops its receive task.
      if (auto conn = shared->connections.get(id)) (*conn)->mark_peer_closed();
    }
    if (o.new_state == KcpFsm::Closed) {
      if (o.old_state != KcpFsm::Closed) {
        if (auto count = closed_by_peer.check())
          log()->info("[x{}] kcp conn closed by peer packet (rst: {}, fin: {}), conv: {}", *count,
                      (flags & F::RST) != 0, (flags & F::FIN) != 0, id.conv);
      }
      shared->connections.remove(id);  // dropped here, outside the table lock
    }
    // Sent even when the record has just closed, for example the RST that answers a FIN received
    // in SynSent.
    if (o.answer) {
      KcpPacket answer = control_packet(id, *o.answer);
      log()->trace("sending output packet, conv: {}: {}", id.conv, answer);
      const bool queued = co_await shared->output->send(std::move(answer));
      if (!queued) log()->trace("send output packet failed: channel closed");
    }
  }
}

// Ticks once a second and spreads the load by conv parity: even convs are served in phase 0, odd
// ones in phase 1, so each connection gets a PING or FIN every two seconds. SynReceived records
// ignore the phase and get a SYN | ACK on each tick.
asio::awaitable<void> keep_alive(std::shared_ptr<EndpointShared> shared) {
  uint32_t phase = 0;
  for (;;) {
    std::vector<KcpPacket> collected;
    shared->states.for_each([&](const ConnId& id, KcpConnectionState& s) {
      switch (s.fsm) {
        case KcpFsm::SynReceived:
          // A retry counts only if the packet was queued, so a full output queue does not use up
          // the ten resends. Afterwards the record waits for the peer or the reaper.
          if (s.syn_ack_retries < SYN_ACK_RESENDS &&
              shared->output->try_send(control_packet(id, F::SYN | F::ACK)) == TrySend::Ok)
            ++s.syn_ack_retries;
          break;
        case KcpFsm::Established:
        case KcpFsm::PeerClosed:
          if ((id.conv & 1) == phase) collected.push_back(control_packet(id, F::PING));
          break;
        // The FIN is repeated until the peer's FIN or RST closes the record, or the reaper removes
        // it.
        case KcpFsm::LocalClosed:
          if ((id.conv & 1) == phase) collected.push_back(control_packet(id, F::FIN));
          break;
        default:
          break;
      }
    });
    // Sent without waiting: a packet that finds the queue full is dropped, and the connection's
    // next turn produces a new one.
    for (auto& p : collected) shared->output->try_send(p);
    phase ^= 1;
    co_await zqh_common::sleep_for(KEEP_ALIVE_EVERY);
  }
}

// The sleep is at the end of the loop, so the first pass runs at once.
asio::awaitable<void> reaper(std::shared_ptr<EndpointShared> shared) {
  static zqh_common::RateLimiter reaped_log{LOG_EVERY};
  for (;;) {
    const TimePoint at = now();
    auto reaped = shared->states.remove_if([&](const ConnId&, const KcpConnectionState& s) {
      return s.fsm == KcpFsm::Closed || at - s.last_packet_at > REAP_AFTER;
    });
    for (auto& [id, s] : reaped) {
      if (s.fsm == KcpFsm::Closed) continue;
      if (auto count = reaped_log.check()) {
        auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(at - s.last_packet_at);
        log()->info("[x{}] kcp conn reaped by peer silence ({}ms since last packet), conv: {}", *count,
                    silent.count(), id.conv);
      }
    }
    // Runs after the records are removed, so a connection whose record was reaped in this pass
    // goes in the same pass.
    auto orphans = shared->connections.remove_if(
        [&](const ConnId& id, const std::shared_ptr<KcpConnection>&) { return !shared->states.contains(id); });
    // Destroys the connections here, after remove_if has returned, rather than inside the table
    // operation.
    orphans.clear();
    shared->states.shrink_to_fit();
    shared->connections.shrink_to_fit();
    co_await zqh_common::sleep_for(REAP_EVERY);
  }
}

// Starts an established connection. One that cannot start is undone: left Established, its
// record would answer the peer's pings forever and the peer would send into nothing.
Task<Result<ConnId>> start_or_reset(KcpEndpoint& endpoint, const ConnId& id) {
  auto started = endpoint.start_connection(id);
  if (started) co_return id;
  log()->warn("starting kcp conn failed, resetting it: {}, conn: {}", started.error().message, id);
  const auto& shared = endpoint.shared();
  shared->states.remove(id);
  // Tells the peer to close too; its record would otherwise last until its next ping is answered
  // with RST.
  if (!co_await shared->output->send(control_packet(id, F::RST)))
    log()->trace("send reset packet failed: channel closed, conv: {}", id.conv);
  co_return started.error();
}

}  // namespace

const char* to_string(KcpFsm fsm) {
  switch (fsm) {
    case KcpFsm::Closed: return "Closed";
    case KcpFsm::Listen: return "Listen";
    case KcpFsm::SynReceived: return "SynReceived";
    case KcpFsm::SynSent: return "SynSent";
    case KcpFsm::Established: return "Established";
    case KcpFsm::LocalClosed: return "LocalClosed";
    case KcpFsm::PeerClosed: return "PeerClosed";
  }
  return "?";
}

// Starting last_packet_at at the current time gives a new record the full 60 seconds before
// silence can reap it. state_changed is shared so that a waiting connect() can hold it even if the
// record is removed.
KcpConnectionState::KcpConnectionState(const Executor& ex, KcpFsm fsm, std::vector<uint8_t> data)
    : last_packet_at(now()),
      state_changed(std::make_shared<Notify>(ex)),
      connect_data(std::move(data)),
      fsm(fsm) {}

// Wakes a waiter only on a real change, so a repeated packet that leaves the state as it is does
// not end connect()'s wait.
void KcpConnectionState::set_fsm(KcpFsm next) {
  if (next == fsm) return;
  fsm = next;
  state_changed->notify_one();
}

// Applies one packet to the state machine and returns the flags to answer with, or nothing.
// Handshake: SynSent receives SYN | ACK, becomes Established and answers ACK | DATA, which moves
// the other side from SynReceived to Established. Handshake packets must match the masked flags
// exactly, while RST and FIN are tested as single bits.
std::optional<uint8_t> KcpConnectionState::handle_packet(uint8_t flags) {
  last_packet_at = now();
  const uint8_t f = flags & F::STATE_MASK;
  const bool rst = (f & F::RST) != 0;
  const bool fin = (f & F::FIN) != 0;
  auto go = [&](KcpFsm next, std::optional<uint8_t> answer = std::nullopt) {
    set_fsm(next);
    return answer;
  };
  switch (fsm) {
    case KcpFsm::Closed:
      // A packet that also carries RST gets no answer, which keeps two closed sides from
      // exchanging resets.
      return (fin && !rst) ? std::optional<uint8_t>(F::RST) : std::nullopt;
    case KcpFsm::Listen:
      if (f == F::SYN) return go(KcpFsm::SynReceived, F::SYN | F::ACK);
      return std::nullopt;
    case KcpFsm::SynReceived:
      if (f == (F::ACK | F::DATA)) return go(KcpFsm::Established);
      // A repeated SYN suggests that the SYN | ACK was lost, so it is sent again without a state
      // change.
      if (f == F::SYN) return F::SYN | F::ACK;
      if (rst) return go(KcpFsm::Closed);
      if (fin) return go(KcpFsm::Closed, F::RST);
      return std::nullopt;
    case KcpFsm::SynSent:
      if (f == (F::SYN | F::ACK)) return go(KcpFsm::Established, F::ACK | F::DATA);
      if (rst) return go(KcpFsm::Closed);
      if (fin) return go(KcpFsm::Closed, F::RST);
      return std::nullopt;
    case KcpFsm::Established:
      // The peer is still in SynReceived because the final ACK | DATA did not arrive; repeating it
      // lets the peer finish.
      if (f == (F::SYN | F::ACK)) return F::ACK | F::DATA;
      if (f == (F::ACK | F::DATA)) return std::nullopt;
      if (rst) return go(KcpFsm::Closed);
      // Only the peer's sending side has ended, so the connection stays in the table until an RST
      // or the reaper ends it.
      if (fin) return go(KcpFsm::PeerClosed);
      return std::nullopt;
    case KcpFsm::LocalClosed:
      if (fin || rst) return go(KcpFsm::Closed);
      return std::nullopt;
    case KcpFsm::PeerClosed:
      if (rst) return go(KcpFsm::Closed);
      return std::nullopt;
  }
  return std::nullopt;
}

EndpointShared::EndpointShared(Executor executor)
    : ex(std::move(executor)),
      next_conv(std::random_device{}()),
      output(std::make_shared<PacketQueue>(ex, ENDPOINT_QUEUE_CAPACITY)),
      backlog(std::make_shared<BoundedQueue<ConnId>>(ex, ACCEPT_BACKLOG)),
      config_factory(&KcpConfig::defaults),
      accept_turn(ex) {
  // Puts the first turn in place; without it the first accept() would wait forever.
  accept_turn.notify_one();
  watch_shutdown(ex);
}

// The strand keeps the endpoint's tasks from running at the same time, even on an executor with
// several threads.
KcpEndpoint::KcpEndpoint(const Executor& ex)
    : shared_(std::make_shared<EndpointShared>(asio::make_strand(ex))),
      input_(std::make_shared<PacketQueue>(shared_->ex, ENDPOINT_QUEUE_CAPACITY)),
      tasks_(shared_->ex) {}

// Closing the backlog ends a pending accept() with Shutdown once no ids are left to receive.
KcpEndpoint::~KcpEndpoint() {
  tasks_.stop();
  input_->close_receiving();
  shared_->backlog->close_receiving();
}

void KcpEndpoint::set_kcp_config_factory(KcpConfigFactory factory) {
  std::lock_guard lock(shared_->factory_lock);
  shared_->config_factory = std::move(factory);
}

void KcpEndpoint::run() {
  // The exchange lets only the first call start the tasks; a second input loop would compete for
  // packets and break their arrival order.
  if (input_taken_.exchange(true)) {
    log()->error("input receiver is not set");
    return;
  }
  tasks_.spawn(input_loop(shared_, input_));
  tasks_.spawn(reaper(shared_));
  tasks_.spawn(keep_alive(shared_));
}

// The first call gets the queue and later ones get null, so the outgoing packets have a single
// consumer.
std::shared_ptr<PacketQueue> KcpEndpoint::take_output_receiver() {
  if (output_taken_.exchange(true)) return nullptr;
  return shared_->output;
}

std::optional<Duration> KcpEndpoint::time_since_last_packet(const ConnId& id) {
  return shared_->states.with(id, [](KcpConnectionState* s) -> std::optional<Duration> {
    if (!s) return std::nullopt;
    return now() - s->last_packet_at;
  });
}

// Returns a copy of the SYN payload, whichever side sent it, or nothing for an unknown id.
std::optional<std::vector<uint8_t>> KcpEndpoint::connect_data(const ConnId& id) {
  return shared_->states.with(id, [](KcpConnectionState* s) -> std::optional<std::vector<uint8_t>> {
    if (!s) return std::nullopt;
    return s->connect_data;
  });
}

// Sends SYN until the record changes state or the timeout passes, then starts the connection. A
// timeout of zero or less sends nothing and yields ConnectTimeout.
Task<Result<ConnId>> KcpEndpoint::connect(Duration timeout, uint32_t src_session_id,
                                             uint32_t dst_session_id, std::vector<uint8_t> data) {
  ConnId id;
  std::shared_ptr<Notify> changed;
  KcpPacket syn = KcpPacket::from_payload(data);
  syn.add_flag(F::SYN);
  for (;;) {
    id = ConnId{shared_->next_conv.fetch_add(1), src_session_id, dst_session_id};
    bool taken = shared_->states.with(id, [&](KcpConnectionState* s) { return s != nullptr; });
    // The counter wraps at its range, so a conv may still belong to a live connection with the
    // same session ids; the next one is tried.
    if (taken) continue;
    KcpConnectionState state(shared_->ex, KcpFsm::SynSent, data);
    changed = state.state_changed;
    // The record must exist before the first SYN leaves, or a quick SYN | ACK would find none and
    // be answered with RST.
    shared_->states.insert(id, std::move(state));
    break;
  }
  syn.set_conn_id(id);
  log()->trace("connect packet, conn: {}: {}", id, syn);

  auto finish = [&]() -> std::optional<KcpFsm> {
    return shared_->states.with(id, [](KcpConnectionState* s) { return s ? std::optional(s->fsm) : std::nullopt; });
  };
  const auto deadline = now() + timeout;
  std::chrono::duration<double> resend_interval = 250ms;
  bool notified = false;
  while (now() < deadline) {
    std::optional<bool> sent = co_await shared_->output->send_until(syn, deadline);
    if (!sent) break;  // deadline passed while waiting for room
    if (!*sent) co_return endpoint_error(KcpEndpointError::Other, "send connect packet failed");
    // Waits grow by half up to one second: 250, 375, 562.5, 843.75, then 1000 ms. The last one is
    // cut to the time left.
    auto wait = std::min(std::chrono::duration_cast<Duration>(resend_interval), deadline - now());
    const bool woken = co_await wait_for(*changed, wait);
    if (woken) {
      notified = true;
      break;
    }
    resend_interval = std::min<std::chrono::duration<double>>(resend_interval * 1.5, 1s);
  }
  auto state = finish();
  if (notified && state) {
    log()->debug("connect done, checking state, conn: {}, state: KcpConnectionState {{ fsm: {} }}", id,
                 to_string(*state));
  }
  // The record decides, not the wake-up: a connection that became Established just as the deadline
  // passed still succeeds. A wake-up in another state, such as Closed after an RST, gives "connect
  // failed".
  if (state == KcpFsm::Established) co_return co_await start_or_reset(*this, id);
  shared_->states.remove(id);
  if (notified) co_return endpoint_error(KcpEndpointError::Other, "connect failed");
  co_return endpoint_error(KcpEndpointError::ConnectTimeout);
}

Task<Result<ConnId>> KcpEndpoint::accept() {
  // Holds the shared state itself, so the turn and backlog stay alive if the endpoint is destroyed
  // during the wait.
  auto shared = shared_;
  for (;;) {
    // One caller at a time reads the backlog. The turn is passed on after each receive, also when
    // it throws, or the other callers would be stuck.
    co_await shared->accept_turn.wait();
    std::optional<ConnId> next;
    try {
      next = co_await shared->backlog->receive();
    } catch (...) {
      shared->accept_turn.notify_one();
      throw;
    }
    shared->accept_turn.notify_one();
    if (!next) co_return endpoint_error(KcpEndpointError::Shutdown);
    // The id may have gone stale while queued: its record can be gone, or already PeerClosed or
    // Closed. Such ids are skipped and the next one is awaited.
    auto state = shared->states.with(*next, [](KcpConnectionState* s) { return s ? std::optional(s->fsm) : std::nullopt; });
    if (!state) {
      log()->debug("no state for conn, ignore, conn: {}", *next);
      continue;
    }
    if (*state != KcpFsm::Established) continue;
    co_return co_await start_or_reset(*this, *next);
  }
}

}  // namespace kcp_sys
