#include "libs/kcp_sys/src/connection.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <limits>

#include "libs/kcp_sys/src/endpoint.h"
#include "libs/kcp_sys/src/log.h"

namespace kcp_sys {
namespace {

namespace F = KcpPacketHeaderFlags;

const std::shared_ptr<spdlog::logger>& log() {
  static auto l = logger("kcp_sys::endpoint");
  return l;
}

// Runs `fn` when the coroutine frame that holds it goes away, finished or cancelled.
template <class Fn>
struct OnExit {
  Fn fn;
  ~OnExit() { fn(); }
};
template <class Fn>
OnExit(Fn) -> OnExit<Fn>;

asio::awaitable<void> yield_once() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}

asio::awaitable<void> update_task(std::shared_ptr<ConnectionCore> c) {
  for (;;) {
    uint32_t wait_ms;
    {
      std::lock_guard lock(c->control_lock);
      KcpControlBlock* kcp = c->control->kcp();
      uint32_t now = c->control->now_ms();
      wait_ms = ikcp_next_tick(kcp, now) - now;
      // A due retransmission only goes out with the next flush: sleep until then rather than
      // spinning on ticks that cannot send anything yet.
      int32_t until_flush = static_cast<int32_t>(kcp->next_flush - now);
      if (wait_ms == 0 && kcp->started && until_flush > 0 && until_flush < 10000) wait_ms = static_cast<uint32_t>(until_flush);
    }
    if (wait_ms > 0) co_await wait_for(c->update, std::chrono::milliseconds(wait_ms));
    {
      std::lock_guard lock(c->control_lock);
      ikcp_tick(c->control->kcp(), c->control->now_ms());
    }
    if (c->input_arrived.exchange(false)) c->receive.notify_one();
    if (c->send_blocked.exchange(false)) c->send.notify_one();
    if (c->peer_closed.load()) c->receive.notify_one();
    if (wait_ms == 0) co_await yield_once();
  }
}

asio::awaitable<void> send_task(std::shared_ptr<ConnectionCore> c) {
  OnExit close_channel{[c] { c->send_channel->close_receiving(); }};
  KcpControlBlock* kcp = c->control->kcp();
  bool closing = false;
  while (!closing) {
    auto buffer = co_await c->send_channel->receive();
    if (!buffer) break;
    size_t limit;
    {
      std::lock_guard lock(c->control_lock);
      uint32_t segments = std::min({kcp->send_window, kcp->recv_window, 127u});
      limit = std::max<size_t>(size_t(kcp->mss) * segments, 1024);
    }
    for (size_t off = 0; off < buffer->size() || (off == 0 && buffer->empty());) {
      size_t len = std::min(limit, buffer->size() - off);
      int result = 0;
      bool blocked = false;
      {
        std::lock_guard lock(c->control_lock);
        int64_t cap = std::min<int64_t>(int64_t(kcp->send_window) * 2, std::numeric_limits<int32_t>::max());
        if (ikcp_pending_count(kcp) > cap)
          blocked = true;
        else
          result = ikcp_send(kcp, buffer->data() + off, static_cast<int>(len));
      }
      if (blocked) {
        c->send_blocked = true;
        co_await c->send.wait();
        continue;
      }
      if (result < 0 || static_cast<size_t>(result) != len) {
        log()->error("send data failed: {}, len: {}, closing conn: {}", result, len, c->id);
        closing = true;
        break;
      }
      off += len;
      if (buffer->empty()) break;
    }
    {
      std::lock_guard lock(c->control_lock);
      ikcp_transmit(kcp);
    }
    c->update.notify_one();
  }

  log()->debug("connection packet sender close, waiting for waitsnd to be 0, conn: {}", c->id);
  for (;;) {
    {
      std::lock_guard lock(c->control_lock);
      if (ikcp_pending_count(kcp) <= 0) break;
    }
    c->send_blocked = true;
    co_await c->send.wait();
  }
  c->close_signal->notify_one();
  log()->debug("connection packet send task done, conn: {}", c->id);
}

asio::awaitable<void> receive_task(std::shared_ptr<ConnectionCore> c) {
  static zqh_common::RateLimiter recv_failed{LOG_EVERY};
  OnExit close_channel{[c] { c->recv_channel->close_sending(); }};
  KcpControlBlock* kcp = c->control->kcp();
  std::vector<uint8_t> buffer;
  for (;;) {
    if (c->dropped.load()) co_return;
    int size;
    {
      std::lock_guard lock(c->control_lock);
      size = ikcp_peeksize(kcp);
    }
    if (size < 0) {
      if (c->peer_closed.load()) {
        log()->debug("connection packet recv task done, conn: {}", c->id);
        co_return;
      }
      log()->trace("recv nothing, wait for next update");
      co_await c->receive.wait();
      continue;
    }
    if (buffer.size() < static_cast<size_t>(std::max(size, 1))) buffer.resize(std::max(size, 4096));
    int n;
    {
      std::lock_guard lock(c->control_lock);
      n = ikcp_recv(kcp, buffer.data(), static_cast<int>(buffer.size()));
    }
    if (n < 0) {
      if (auto count = recv_failed.check())
        log()->error("[x{}] recv data failed: recv failed, return: {}, conn: {}", *count, n, c->id);
      co_await yield_once();
      continue;
    }
    log()->trace("recv data ({})", n);
    if (n == 0) continue;
    std::vector<uint8_t> received(buffer.begin(), buffer.begin() + n);
    const bool delivered = co_await c->recv_channel->send(std::move(received));
    if (!delivered) {
      log()->debug("connection packet recv task done, conn: {}", c->id);
      co_return;
    }
  }
}

asio::awaitable<void> close_watcher(std::shared_ptr<Notify> close_signal, std::weak_ptr<EndpointShared> weak,
                                    ConnId id) {
  co_await close_signal->wait();
  auto shared = weak.lock();
  if (!shared) co_return;
  auto next = shared->states.with(id, [](KcpConnectionState* s) -> std::optional<KcpFsm> {
    if (!s) return std::nullopt;
    s->fsm = s->fsm == KcpFsm::Established ? KcpFsm::LocalClosed : KcpFsm::Closed;
    return s->fsm;
  });
  if (!next) co_return;
  KcpPacket fin;
  fin.set_conn_id(id);
  fin.set_flag(F::FIN);
  // Counted in the same turn as the state change, so that no task of the strand sees the
  // connection closed and the queue empty while the FIN still waits for room.
  ++shared->fins_waiting;
  const bool queued = co_await shared->output->send(std::move(fin));
  --shared->fins_waiting;
  if (!queued)
    log()->error("send close packet failed: channel closed, conv: {}", id.conv);
  if (*next == KcpFsm::Closed) shared->connections.remove(id);
  log()->debug("connection close watcher done, conn: {}, state: {}", id, to_string(*next));
}

}  // namespace

ConnectionCore::ConnectionCore(const Executor& ex, ConnId conn_id, std::unique_ptr<KcpControl> ctl)
    : id(conn_id),
      control(std::move(ctl)),
      update(ex),
      receive(ex),
      send(ex),
      close_signal(std::make_shared<Notify>(ex)),
      send_channel(std::make_shared<ByteQueue>(ex, STREAM_CHANNEL_CAPACITY)),
      recv_channel(std::make_shared<ByteQueue>(ex, STREAM_CHANNEL_CAPACITY)) {}

KcpConnection::KcpConnection(const Executor& ex, std::shared_ptr<ConnectionCore> core)
    : core_(std::move(core)), tasks_(ex) {
  tasks_.spawn(update_task(core_));
  tasks_.spawn(send_task(core_));
  // Outside the task set: see the destructor.
  asio::co_spawn(ex, receive_task(core_), asio::detached);
}

KcpConnection::~KcpConnection() {
  const bool context_down = shutting_down(tasks_.get_executor());
  if (!context_down) core_->close_signal->notify_one();
  {
    std::lock_guard lock(take_lock_);
    if (!send_taken_) core_->send_channel->close_sending();
    if (!recv_taken_) core_->recv_channel->close_receiving();
  }
  // When the peer has finished, everything it sent is in the core already (its FIN waits for our
  // acknowledgements), but the reader may be behind: the receive task keeps delivering until the
  // core is empty or the stream is gone. Otherwise the stream ends after what was delivered.
  if (!core_->peer_closed.load()) {
    core_->dropped = true;
    core_->recv_channel->close_sending();
  }
  if (!context_down) core_->receive.notify_one();
  tasks_.stop();
}

Result<void> KcpConnection::input(std::span<const uint8_t> payload) {
  Result<void> fed;
  {
    std::lock_guard lock(core_->control_lock);
    fed = core_->control->input(payload);
  }
  if (!fed) return fed;
  core_->input_arrived = true;
  core_->update.notify_one();
  return {};
}

void KcpConnection::mark_peer_closed() {
  core_->peer_closed = true;
  core_->receive.notify_one();
}

std::optional<KcpConnection::StreamChannels> KcpConnection::take_stream_channels() {
  std::lock_guard lock(take_lock_);
  if (send_taken_) {
    log()->error("send sender is not set");
    return std::nullopt;
  }
  send_taken_ = true;
  if (recv_taken_) {
    log()->error("recv receiver is not set");
    core_->send_channel->close_sending();
    return std::nullopt;
  }
  recv_taken_ = true;
  return StreamChannels{core_->send_channel, core_->recv_channel};
}

Result<void> KcpEndpoint::start_connection(const ConnId& id) {
  KcpConfig config;
  {
    std::lock_guard lock(shared_->factory_lock);
    config = shared_->config_factory(id.conv);
  }
  config.conv = id.conv;
  auto control = KcpControl::make(config);
  if (!control) return control.error();
  auto core = std::make_shared<ConnectionCore>(shared_->ex, id, std::move(*control));

  static zqh_common::RateLimiter output_full{LOG_EVERY};
  core->control->set_output_handler([output = shared_->output, id](uint32_t conv, std::vector<uint8_t> bytes) {
    KcpPacket packet = KcpPacket::from_payload(bytes);
    packet.set_conn_id(id);
    packet.set_flag(F::ACK | F::DATA);
    log()->trace("sending output data, conv {}: {}", conv, packet);
    switch (output->try_send(packet)) {
      case TrySend::Ok: break;
      case TrySend::Full:
        if (auto count = output_full.check())
          log()->warn("[x{}] kcp output channel full, packet dropped, conn: {}", *count, id);
        break;
      case TrySend::Closed: log()->trace("kcp output channel closed, conn: {}", id); break;
    }
  });

  auto connection = std::make_shared<KcpConnection>(shared_->ex, core);
  auto replaced = shared_->connections.insert(id, connection);
  replaced.reset();
  asio::co_spawn(shared_->ex, close_watcher(core->close_signal, shared_, id), asio::detached);
  return {};
}

std::optional<KcpConnection::StreamChannels> KcpEndpoint::take_stream_channels(const ConnId& id) {
  auto connection = shared_->connections.get(id);
  if (!connection) return std::nullopt;
  return (*connection)->take_stream_channels();
}

}  // namespace kcp_sys
