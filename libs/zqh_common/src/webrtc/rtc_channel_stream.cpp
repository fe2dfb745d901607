/*
 * Creates, shares and drives WebRTC sessions behind stream handles. A setup coroutine on the
 * WebRTC runtime either finds a reusable session in a process-wide registry or builds a peer,
 * makes its offer or answer and registers the session; a handoff object then passes it to the
 * caller on the caller's own executor. Peer callbacks update the session and publish its state,
 * which wakes the coroutines that wait for it to open or close. Sending and reading first need the
 * channel that the open event stores, and a one-permit gate keeps the fragments of concurrent
 * messages apart.
 */
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/config/webrtc_io_runtime.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/webrtc/session.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <boost/asio/as_tuple.hpp>
#include <nlohmann/json.hpp>

#include <map>

namespace zqh_common::webrtc {
namespace {

constexpr const char* kLog = "zqh_common::webrtc";
constexpr size_t kEndpointBudget = 1024;

// Guards test_factory, which replaces the GStreamer peer when it is set. make_peer calls the
// factory with this mutex held, so a factory must not call set_peer_factory_for_test.
std::mutex factory_mu;
PeerFactory test_factory;
std::mutex addresses_mu;
std::optional<std::vector<std::string>> test_addresses;

// The live sessions by "offer:" / "answer:" + fingerprint.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Session>> sessions;
};
Registry& sessions() {
  // Allocated once and never deleted, so peer callbacks that arrive during static destruction
  // still find a usable mutex and map.
  static Registry* registry = new Registry;
  return *registry;
}

// Callers hold the registry mutex, under which close_abandoned_peer sets closing. A session that
// passes here and is handed out under the same lock therefore cannot be marked abandoned in
// between.
bool is_reusable(const Session& s, bool relay_only) {
  return s.relay_only == relay_only && !s.closing && !s.disconnected &&
         s.state.get().kind != RtcSessionState::Kind::Closed;
}

void close_abandoned_peer(std::shared_ptr<Session> s) {
  {
    std::lock_guard lock(sessions().mu);
    // Checked again because this runs later than the decision in release_unclaimed: another setup
    // may have been handed the session since then, raising pending, or a caller may have claimed
    // it.
    if (s->pending > 0 || s->claimed) return;
    s->closing = true;
  }
  // Runs after the registry mutex is released, since on_peer_state locks that same mutex when the
  // peer reports its state.
  if (s->peer) s->peer->close();
}

// A setup result that nobody claimed: the last one closes the session.
void release_unclaimed(const std::shared_ptr<Session>& s) {
  // fetch_sub returns the count before the subtraction. With two results outstanding, the first
  // release sees 2 and stops; the second sees 1 and goes on to close, unless some caller has
  // claimed the session.
  if (s->pending.fetch_sub(1) != 1 || s->claimed) return;
  if (auto ex = webrtc_executor()) asio::post(*ex, [s] { close_abandoned_peer(s); });
}

// Returns the send permit after close() has run, so the next sender cannot pass the gate while a
// peer with a half-sent message is still up. Without a runtime or a peer there is nothing to wait
// for and the permit goes back at once.
void close_peer_releasing_gate(const std::shared_ptr<Session>& s) {
  auto release = [s] { s->gate.try_send(boost::system::error_code{}, true); };
  auto ex = webrtc_executor();
  if (!ex || !s->peer) return release();
  asio::post(*ex, [s, release] {
    s->peer->close();
    release();
  });
}

Task<Result<void>> wait_open(std::shared_ptr<Session> s) {
  auto state = co_await s->state.wait_settled();
  if (state.kind == RtcSessionState::Kind::Closed) co_return Error::other("WebRTC connection closed: " + state.reason);
  co_return Result<void>{};
}

// Returns a shared copy taken under the lock, so the channel object outlives the call even if the
// session is dropped while a send or read is using it.
Result<std::shared_ptr<RawChannel>> detached_channel(const Session& s) {
  std::lock_guard lock(const_cast<std::mutex&>(s.mu));
  if (!s.channel) return Error::other("WebRTC data channel is not open");
  return s.channel;
}

// `taken` records the permit also when the caller has stopped waiting by the time it arrives.
Task<Result<bool>> take_permit(std::shared_ptr<Session> s, std::shared_ptr<bool> taken = nullptr) {
  // The gate is a channel of capacity one: receiving its single element takes the permit, and
  // sending an element back returns it. A second sender waits here until then.
  auto [ec, ok] = co_await s->gate.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Error::broken_pipe("WebRTC send gate closed: " + ec.message());
  if (taken) *taken = true;
  co_return ok;
}

struct Setup {
  std::shared_ptr<Session> session;
};

Result<std::shared_ptr<RtcPeer>> make_peer(const PeerConfig& config, std::weak_ptr<PeerEvents> events) {
  std::lock_guard lock(factory_mu);
  if (test_factory) return test_factory(config, std::move(events));
  return create_gst_peer(config, std::move(events));
}

// Hands a copy of a registered session to the caller.
std::shared_ptr<Session> hand_out(const std::shared_ptr<Session>& s) {
  // Counts a result that is on its way to a caller. Both call sites hold the registry mutex, which
  // makes the reuse check and this increment one step for close_abandoned_peer.
  // RtcChannelStream::create or release_unclaimed takes the count down again.
  s->pending.fetch_add(1);
  return s;
}

Task<Result<std::shared_ptr<Session>>> start_webrtc_session(std::string endpoint, uint64_t deadline_ms,
                                                            bool relay_only) {
  ZLOG_DEBUG(kLog, "New webrtc stream (remote endpoint: {} bytes)", endpoint.size());
  std::optional<SessionDescription> offer;
  std::string key;
  std::string registry_key;
  if (!endpoint.empty()) {
    auto json = decode_endpoint(endpoint);
    if (!json) co_return json.error();
    if (!json->empty()) {
      auto description = parse_session_description(*json);
      if (!description) co_return description.error();
      auto fingerprint = sdp_fingerprint(description->sdp);
      if (!fingerprint) co_return fingerprint.error();
      key = *fingerprint;
      // The ICE user fragment is part of the key, so two offers made with the same certificate but
      // separate ICE credentials get separate sessions, while a repeat of the same offer finds the
      // first one. It is read here because the description is moved away next.
      registry_key = "answer:" + key + " " + sdp_ice_ufrag(description->sdp);
      offer = std::move(*description);
    }
  }
  if (!key.empty()) {
    // The lock covers the lookup and not the setup below, which suspends. That is why the registry
    // is checked a second time before the new session is stored.
    std::lock_guard lock(sessions().mu);
    auto it = sessions().sessions.find(registry_key);
    if (it != sessions().sessions.end()) {
      if (is_reusable(*it->second, relay_only)) {
        ZLOG_DEBUG(kLog, "Start webrtc with cached peer");
        co_return hand_out(it->second);
      }
      // The unusable entry stays in the map for now; the new session takes over its slot at the
      // end of the setup.
      ZLOG_DEBUG(kLog, "Ignoring cached webrtc peer (relay_only {}, wanted {})", it->second->relay_only, relay_only);
    }
  }

  PeerConfig config;
  config.servers = parse_ice_servers(config::Config::get_option("ice-servers"));
  config.relay_only = relay_only;
  // Tests the endpoint text and not the parsed offer, so an endpoint whose payload decodes to
  // nothing gets this limit too, although this side then creates the offer.
  if (!endpoint.empty()) config.max_binding_requests = 74;
  bool allow_cc = config::option_value_to_bool("allow-webrtc-congestion-control",
                                               config::Config::get_option("allow-webrtc-congestion-control"));
  if (allow_cc) ZLOG_INFO(kLog, "allow-webrtc-congestion-control is set; SCTP congestion control stays on in any case");
  config.disable_congestion_control = !allow_cc;
  config.local_addresses = ice_local_addresses();

  auto ex = webrtc_executor();
  auto s = std::make_shared<Session>(*ex, deadline_ms, relay_only);
  // The session goes in as a weak pointer to its event interface. The session owns the peer, so a
  // strong pointer back would keep both alive forever.
  auto peer = make_peer(config, s);
  if (!peer) co_return peer.error();
  s->peer = *peer;
  Result<SessionDescription> local = Error::other("unset");
  if (!offer) {
    local = co_await s->peer->create_offer();
    if (!local) {
      s->peer->close();
      co_return local.error();
    }
    s->local_endpoint = encode_endpoint(*local, relay_only);
    ZLOG_DEBUG(kLog, "local offer SDP built ({} bytes, endpoint {} bytes)", local->sdp.size(), s->local_endpoint.size());
    auto fingerprint = sdp_fingerprint(local->sdp);
    if (!fingerprint) {
      s->peer->close();
      co_return fingerprint.error();
    }
    s->key = *fingerprint;
    s->registry_key = "offer:" + s->key + " " + sdp_ice_ufrag(local->sdp);
    ZLOG_DEBUG(kLog, "Start webrtc with local key: {}", s->key);
  } else {
    // Taken before the offer is moved into create_answer, for the log line below.
    size_t remote_size = offer->sdp.size();
    local = co_await s->peer->create_answer(std::move(*offer));
    if (!local) {
      s->peer->close();
      co_return local.error();
    }
    s->local_endpoint = encode_endpoint(*local, relay_only);
    ZLOG_DEBUG(kLog, "remote offer SDP received ({} bytes), local answer endpoint {} bytes", remote_size,
               s->local_endpoint.size());
    s->key = key;
    s->registry_key = registry_key;
    ZLOG_DEBUG(kLog, "Start webrtc with remote key: {}", key);
  }
  // Exceeding the budget is reported but does not fail the setup: 1024 bytes pass silently, 1025
  // bytes log the warning.
  if (s->local_endpoint.size() > kEndpointBudget)
    ZLOG_WARN(kLog, "WebRTC endpoint is {} bytes, over the {} byte UDP budget; a peer reached over UDP may never receive it",
              s->local_endpoint.size(), kEndpointBudget);

  // Another setup for the same offer may have registered its session while this one was suspended.
  // If that session is reusable it wins: this peer is closed in the background and the caller gets
  // the registered session, so repeated offers converge on one connection. An empty or unusable
  // slot is overwritten.
  std::lock_guard lock(sessions().mu);
  auto& slot = sessions().sessions[s->registry_key];
  if (slot && slot != s && is_reusable(*slot, relay_only)) {
    spawn_webrtc_io_task(s->peer);
    co_return hand_out(slot);
  }
  slot = s;
  co_return hand_out(s);
}

// Where the setup's result meets its caller; a caller that stopped waiting leaves the
// result unclaimed.
// Wakes a waiter from another thread: the permit is handed over on the waiter's own executor
// and `keep` (what holds the Notify) goes along. The waiter's context may end as soon as the
// waiter wakes, so the waking thread must then hold nothing that belongs to it.
template <class Owner>
void wake_on_own_executor(const Executor& executor, Notify& ready, std::shared_ptr<Owner> keep) {
  asio::post(executor, [&ready, keep = std::move(keep)] { ready.notify_one(); });
}

// Shared by the setup's completion handler and the waiting caller, with mu guarding gone, done and
// result. Whichever side comes second deals with the result: the handler releases it if the caller
// has already gone, and the caller claims it, or its Leave guard releases it, if the handler has
// already finished.
struct Handoff {
  explicit Handoff(Executor ex) : home(ex), ready(std::move(ex)) {}
  Executor home;  // the creating task's
  std::mutex mu;
  bool gone = false;
  bool done = false;
  std::optional<Result<std::shared_ptr<Session>>> result;
  Notify ready;
};

}  // namespace

std::optional<Executor> webrtc_executor() {
  auto* io = config::webrtc_io_runtime();
  if (!io) return std::nullopt;
  return Executor(io->get_executor());
}

// ---- state -------------------------------------------------------------------------------

RtcSessionState StateCell::get() const {
  std::lock_guard lock(mu_);
  return state_;
}

void StateCell::publish(RtcSessionState state) {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mu_);
    // Closed is final. A peer that reports failed and later closed therefore keeps the reason
    // "failed", and a late channel open cannot revive the session.
    if (state_.kind == RtcSessionState::Kind::Closed) return;
    state_ = std::move(state);
    // The waiters are taken out under the lock and woken after it is released. One whose condition
    // is still unmet registers again in wait_until.
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) {
    // The reference is bound before the pointer is moved, because the order in which the arguments
    // of the next call are evaluated is not fixed and w may already be empty when the others are
    // read.
    Waiter& waiter = *w;
    wake_on_own_executor(waiter.executor, waiter.ready, std::move(w));
  }
}

// Waits until done accepts the current state. The test and the registration happen under one lock,
// so a publish cannot fall between them unnoticed. A waiter for Closed that is woken by Open loops
// and registers afresh.
Task<RtcSessionState> StateCell::wait_until(bool (*done)(const RtcSessionState&)) {
  struct Registration {
    StateCell& cell;
    std::shared_ptr<Waiter> waiter;
    // Takes the waiter off the list when the coroutine is destroyed while suspended. After a
    // normal wake-up publish has already emptied the list, and the erase finds nothing.
    ~Registration() {
      if (!waiter) return;
      std::lock_guard lock(cell.mu_);
      std::erase(cell.waiters_, waiter);
    }
  };
  while (true) {
    Registration registration{*this, nullptr};
    {
      std::lock_guard lock(mu_);
      if (done(state_)) co_return state_;
      // Awaiting this_coro::executor does not suspend, so the mutex is not held across a
      // suspension.
      registration.waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
      waiters_.push_back(registration.waiter);
    }
    co_await registration.waiter->ready.wait();
  }
}

Task<RtcSessionState> StateCell::wait_settled() {
  return wait_until([](const RtcSessionState& s) { return s.kind != RtcSessionState::Kind::Pending; });
}

Task<void> StateCell::wait_closed() {
  auto closed = wait_until([](const RtcSessionState& s) { return s.kind == RtcSessionState::Kind::Closed; });
  co_await std::move(closed);
}

const char* peer_state_name(PeerState state) {
  switch (state) {
    case PeerState::New: return "new";
    case PeerState::Connecting: return "connecting";
    case PeerState::Connected: return "connected";
    case PeerState::Disconnected: return "disconnected";
    case PeerState::Failed: return "failed";
    case PeerState::Closed: return "closed";
  }
  return "unknown";
}

// ---- session events ----------------------------------------------------------------------

Session::Session(Executor ex, uint64_t deadline, bool relay)
    : executor(ex),
      candidates(std::make_shared<WaitQueue<std::string>>(ex)),
      gate(ex, 1),
      deadline_ms(deadline),
      relay_only(relay) {
  // Puts the single permit into the gate; without it the first send would wait forever.
  gate.try_send(boost::system::error_code{}, true);
}

void Session::on_local_candidate(std::optional<std::string> json) {
  // An empty optional marks the end of gathering and finishes the queue, which ends the candidate
  // receiver.
  if (!json) return candidates->finish();
  candidates->push(std::move(*json));
}

void Session::on_channel_open(std::shared_ptr<RawChannel> raw) {
  {
    std::lock_guard lock(mu);
    // The first channel is kept and later ones are ignored. It is stored before Open is published,
    // so a coroutine woken by Open finds it in detached_channel.
    if (channel) return;
    channel = std::move(raw);
  }
  state.publish({RtcSessionState::Kind::Open, ""});
}

void Session::on_peer_state(PeerState s) {
  ZLOG_DEBUG(kLog, "WebRTC session peer connection state: {}", peer_state_name(s));
  // A lost peer usually ends in "failed" without passing "disconnected" (the consent checks
  // of a peer that went away time out): its channel has stopped delivering too.
  if (s == PeerState::Disconnected || s == PeerState::Failed) disconnected = true;
  if (s == PeerState::Connected) disconnected = false;
  // Failed and Closed end the session; the other states merely update the flag above, so a
  // connection that drops and recovers keeps its channel and its registry entry.
  if (s != PeerState::Failed && s != PeerState::Closed) return;
  std::string name = peer_state_name(s);
  ZLOG_DEBUG(kLog, "WebRTC session closing due to {}", name);
  candidates->finish();
  {
    std::lock_guard lock(sessions().mu);
    for (auto it = sessions().sessions.begin(); it != sessions().sessions.end();) {
      // Compares the session itself and not its key, because a newer session may have replaced
      // this one under the same key and must stay registered.
      if (it->second.get() == this) {
        ZLOG_DEBUG(kLog, "WebRTC session removed key: {}", it->first);
        it = sessions().sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A failed connection still has its pipeline: it goes on the runtime (this call may come
  // from a stack thread). Closed is published last, so that a waiter on it sees the session
  // done with.
  if (s == PeerState::Failed) spawn_webrtc_io_task(peer);
  state.publish({RtcSessionState::Kind::Closed, name});
}

// Posts the close, so the calling thread does not run it, and the posted function keeps the peer
// alive until then. Without a runtime or a peer it does nothing.
void spawn_webrtc_io_task(std::shared_ptr<RtcPeer> peer) {
  auto ex = webrtc_executor();
  if (!ex || !peer) return;
  asio::post(*ex, [peer] { peer->close(); });
}

void set_peer_factory_for_test(PeerFactory factory) {
  std::lock_guard lock(factory_mu);
  test_factory = std::move(factory);
}

// ---- gathering addresses -----------------------------------------------------------------

bool ice_ip_filter(std::string_view address) {
  in_addr v4{};
  // inet_pton needs a terminated string, which a string_view does not guarantee.
  std::string text(address);
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return true;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  // Refuses IPv6 link-local addresses, fe80::/10. For fe80::1 the second byte gives 0x80 & 0xc0 =
  // 0x80, and for febf:: 0xbf & 0xc0 = 0x80, so both are refused; fec0:: gives 0xc0 and passes.
  return !(v6.s6_addr[0] == 0xfe && (v6.s6_addr[1] & 0xc0) == 0x80);
}

std::vector<std::string> ice_local_addresses() {
  {
    std::lock_guard lock(addresses_mu);
    if (test_addresses) return *test_addresses;
  }
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs lists interfaces without an address too, with a null ifa_addr, so the pointer is
    // tested before its family is read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    else if (i->ifa_addr->sa_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
    else
      continue;
    if (ice_ip_filter(text)) out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

void set_ice_local_addresses_for_test(std::optional<std::vector<std::string>> addresses) {
  std::lock_guard lock(addresses_mu);
  test_addresses = std::move(addresses);
}

// ---- the stream --------------------------------------------------------------------------

Task<Result<RtcChannelStream>> RtcChannelStream::create(std::string endpoint, uint64_t deadline_ms, bool relay_only) {
  // Checked before anything is spawned, since the setup coroutine dereferences the executor
  // without a test of its own.
  auto ex = webrtc_executor();
  if (!ex) co_return Error::other("WebRTC I/O runtime unavailable");
  auto handoff = std::make_shared<Handoff>(co_await asio::this_coro::executor);
  // The setup runs as a coroutine of its own on a strand of the WebRTC runtime, so it goes on to
  // its end when the caller stops waiting, and its completion handler decides what becomes of the
  // result.
  asio::co_spawn(asio::make_strand(*ex), start_webrtc_session(std::move(endpoint), deadline_ms, relay_only),
                 [handoff](std::exception_ptr e, Result<std::shared_ptr<Session>> r) mutable {
                   std::unique_lock lock(handoff->mu);
                   handoff->done = true;
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       handoff->result = Error::other(std::string("WebRTC setup task failed: ") + ex.what());
                     } catch (...) {
                       handoff->result = Error::other("WebRTC setup task failed: unknown failure");
                     }
                   } else {
                     handoff->result = std::move(r);
                   }
                   if (handoff->gone) {
                     auto result = std::move(*handoff->result);
                     handoff->result.reset();
                     lock.unlock();
                     if (result) release_unclaimed(*result);
                     return;
                   }
                   // The lock refers to a mutex inside the handoff, so it is released before the
                   // handoff is moved away; the caller may drop the last reference as soon as it
                   // wakes.
                   lock.unlock();
                   Handoff& h = *handoff;
                   wake_on_own_executor(h.home, h.ready, std::move(handoff));
                 });
  // A caller that stops waiting (cancelled) leaves the result to be released.
  struct Leave {
    std::shared_ptr<Handoff> h;
    bool claimed = false;
    ~Leave() {
      if (claimed) return;
      std::unique_lock lock(h->mu);
      h->gone = true;
      // With no result yet, setting gone is enough: the completion handler sees it and does the
      // release. If the result is there, the handler has already passed that test, so it is
      // released here.
      if (!h->result) return;
      auto result = std::move(*h->result);
      h->result.reset();
      lock.unlock();
      if (result) release_unclaimed(*result);
    }
  } leave{handoff};
  while (true) {
    {
      std::lock_guard lock(handoff->mu);
      if (handoff->done) break;
    }
    co_await handoff->ready.wait();
  }
  std::unique_lock lock(handoff->mu);
  leave.claimed = true;
  if (!handoff->result) co_return Error::other("WebRTC setup handoff was empty");
  auto result = std::move(*handoff->result);
  handoff->result.reset();
  lock.unlock();
  if (!result) co_return result.error();
  auto s = *result;
  // Set before pending goes down. In the opposite order, another caller's release could see itself
  // as the last one with claimed still false and close a session that is in use here.
  s->claimed = true;
  s->pending.fetch_sub(1);
  co_return RtcChannelStream(s);
}

const std::string& RtcChannelStream::key() const { return session_->key; }
const std::string& RtcChannelStream::local_endpoint() const { return session_->local_endpoint; }

Task<Result<void>> RtcChannelStream::set_remote_sdp(std::string endpoint) {
  auto json = decode_endpoint(endpoint);
  if (!json) co_return json.error();
  ZLOG_DEBUG(kLog, "WebRTC set remote sdp ({} bytes)", json->size());
  auto description = parse_session_description(*json);
  if (!description) co_return description.error();
  co_return co_await session_->peer->set_remote_description(std::move(*description));
}

Task<Result<void>> RtcChannelStream::add_ice_candidate(std::string candidate_json) {
  // The last argument turns parse exceptions off; malformed text yields a discarded value, which
  // the next line rejects.
  auto object = nlohmann::json::parse(candidate_json, nullptr, false);
  if (object.is_discarded() || !object.is_object()) co_return Error::invalid_data("invalid ICE candidate JSON");
  auto candidate = object.find("candidate");
  if (candidate == object.end() || !candidate->is_string())
    co_return Error::invalid_data("ICE candidate JSON without a candidate");
  std::optional<std::string> mid;
  if (auto it = object.find("sdpMid"); it != object.end() && it->is_string()) mid = it->get<std::string>();
  std::optional<uint16_t> mline;
  if (auto it = object.find("sdpMLineIndex"); it != object.end() && !it->is_null()) {
    // A missing or null index counts as not given, while a wrong one is an error: 65535 is
    // accepted, 65536, -1 and "0" are refused. An sdpMid that is not a string is ignored instead.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > 0xFFFF)
      co_return Error::invalid_data("ICE candidate JSON with an invalid sdpMLineIndex");
    mline = it->get<uint16_t>();
  }
  co_return session_->peer->add_ice_candidate(candidate->get<std::string>(), std::move(mid), mline);
}

namespace {
// Adapts the session's candidate queue to the public interface. It shares the queue and not the
// session, so holding a receiver does not keep the session alive.
class QueueReceiver final : public CandidateReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<WaitQueue<std::string>> q) : q_(std::move(q)) {}
  Task<std::optional<std::string>> next() override {
    auto r = co_await q_->pop();
    if (!r) co_return std::nullopt;
    co_return std::move(*r);
  }
  std::optional<std::string> try_next(bool& ended) override { return q_->try_pop(ended); }

 private:
  std::shared_ptr<WaitQueue<std::string>> q_;
};
}  // namespace

std::unique_ptr<CandidateReceiver> RtcChannelStream::take_local_candidates() {
  std::lock_guard lock(session_->mu);
  if (session_->candidates_taken) return nullptr;
  session_->candidates_taken = true;
  return std::make_unique<QueueReceiver>(session_->candidates);
}

Task<Result<void>> RtcChannelStream::wait_connected(uint64_t ms) {
  // The coroutine works on its own reference, so the session survives the suspensions even if this
  // handle is destroyed meanwhile.
  auto s = session_;
  auto wait = [](std::shared_ptr<Session> s) -> Task<Result<void>> { co_return co_await wait_open(s); };
  if (ms == 0) co_return co_await wait(s);
  auto r = co_await timeout(ms, wait(s));
  // Rewords the deadline alone; an error from the session, such as a closed connection, is passed
  // on unchanged.
  if (!r && r.error() == Error::deadline_elapsed()) co_return Error::other("WebRTC wait_connected timeout");
  co_return r;
}

Task<Result<void>> RtcChannelStream::send(std::span<const uint8_t> message) {
  auto s = session_;
  auto send_phase = [](std::shared_ptr<Session> s, std::span<const uint8_t> message,
                       bool* wrote) -> Task<Result<void>> {
    // The state is looked at again although the caller may have waited for it before, because the
    // session can close while this send queues for the permit.
    if (auto open = co_await wait_open(s); !open) co_return open.error();
    auto channel = detached_channel(*s);
    if (!channel) co_return channel.error();
    co_return (co_await send_fragments(**channel, message, wrote)).result;
  };
  // The permit goes back exactly once however this send ends, also when its caller stops
  // waiting and the send ends at a suspension: after closing the peer when part of the message
  // is on the wire (the peer's reassembly is out of step), else at once.
  struct Permit {
    std::shared_ptr<Session> s;
    // Set when the permit reached this send, also when it arrives as a deadline passes.
    std::shared_ptr<bool> held = std::make_shared<bool>(false);
    bool wrote = false;  // a fragment of the message reached the channel
    void release(bool close_peer) {
      if (!*held) return;
      *held = false;
      if (close_peer) {
        close_peer_releasing_gate(s);
      } else {
        s->gate.try_send(boost::system::error_code{}, true);
      }
    }
    // Covers the exits without an explicit release, such as cancellation. After an explicit
    // release held is false and this does nothing.
    ~Permit() { release(wrote); }
  } permit{s};
  // Each phase gets the full deadline, so with 3000 ms a send may take up to 3 s to see the
  // channel open, 3 s for the permit and 3 s to write, about 9 s in all.
  uint64_t d = s->deadline_ms;
  Result<void> result;
  if (d > 0) {
    if (auto open = co_await timeout(d, wait_open(s)); !open) {
      if (open.error() == Error::deadline_elapsed()) co_return Error{ErrorKind::TimedOut, "WebRTC connect timeout"};
      co_return open.error();
    }
    if (auto taken = co_await timeout(d, take_permit(s, permit.held)); !taken) {
      if (taken.error() == Error::deadline_elapsed()) co_return Error{ErrorKind::TimedOut, "WebRTC send gate timeout"};
      co_return taken.error();
    }
    result = co_await timeout(d, send_phase(s, message, &permit.wrote));
    if (!result && result.error() == Error::deadline_elapsed()) {
      // Whatever part went out, the peer is closed before the next message.
      permit.release(true);
      co_return Error{ErrorKind::TimedOut, "WebRTC send timeout"};
    }
  } else {
    if (auto taken = co_await take_permit(s, permit.held); !taken) co_return taken.error();
    result = co_await send_phase(s, message, &permit.wrote);
  }
  // A failure before the first fragment went out returns the permit and leaves the peer up, as the
  // other side has seen nothing of the message. A failure after that closes the peer first.
  permit.release(!result && permit.wrote);
  co_return result;
}

Task<Result<std::optional<Bytes>>> RtcChannelStream::read_data_channel_frames() {
  auto s = session_;
  // Once the channel is open, what it delivered is read out even after the session closed:
  // the messages a peer sent just before its close are the stream's too.
  auto channel = detached_channel(*s);
  if (!channel) {
    auto open = co_await wait_open(s);
    // Asked for again because the channel did not exist at the first try; if the session closed
    // without opening, its error is kept instead.
    channel = open ? detached_channel(*s) : Result<std::shared_ptr<RawChannel>>(open.error());
  }
  if (!channel) {
    spawn_webrtc_io_task(s->peer);
    co_return Error::other(channel.error().message);
  }
  auto r = co_await s->assembler.read(**channel, s->max_message.load(), s->received);
  // An error and the regular end of the channel both close the peer in the background, so a reader
  // that has seen either need not call close itself.
  if (!r || !*r) spawn_webrtc_io_task(s->peer);
  co_return r;
}

Result<std::string> RtcChannelStream::fingerprint(bool local) const {
  auto sdp = local ? session_->peer->local_sdp() : session_->peer->remote_sdp();
  if (!sdp) return Error::other("PeerConnection description is not set");
  return sdp_fingerprint(*sdp);
}

std::optional<bool> RtcChannelStream::uses_relay() const {
  // Answered from the setting, without waiting for a pair to be selected.
  if (session_->relay_only) return true;
  auto pair = session_->peer->selected_pair();
  if (!pair) return std::nullopt;
  return pair->relay;
}

int RtcChannelStream::uses_relay_candidate() const {
  auto relay = uses_relay();
  if (!relay) return 2;
  return *relay ? 1 : 0;
}

std::optional<RtcChannelStream::ChannelState> RtcChannelStream::channel_state() const {
  std::lock_guard lock(session_->mu);
  if (!session_->channel) return std::nullopt;
  // The channel's address serves as its identity and is not meant to be dereferenced.
  return ChannelState{reinterpret_cast<uintptr_t>(session_->channel.get()), session_->disconnected.load()};
}

std::optional<std::string> RtcChannelStream::selected_candidate_pair() const {
  auto pair = session_->peer->selected_pair();
  if (!pair) return std::nullopt;
  return pair->display;
}

RtcSessionState RtcChannelStream::state() const { return session_->state.get(); }
bool RtcChannelStream::relay_only() const { return session_->relay_only; }
void RtcChannelStream::mark_secured() { session_->secured = true; }
bool RtcChannelStream::is_secured() const { return session_->secured; }
// Values above kMaxMessage are cut down to it. The reader loads the limit at the start of each
// message read, so a change does not affect a read already under way.
void RtcChannelStream::set_max_message_size(uint64_t max) { session_->max_message = std::min<uint64_t>(max, kMaxMessage); }
uint64_t RtcChannelStream::received_bytes() const { return session_->received; }
bool RtcChannelStream::disconnected() const { return session_->disconnected; }
void RtcChannelStream::close() const { spawn_webrtc_io_task(session_->peer); }

Task<Result<void>> RtcChannelStream::close_and_wait(uint64_t ms) const {
  // The close is merely posted, so the wait below does the real work. It returns at once if the
  // session has already closed, and gives the deadline error if Closed is not published within ms.
  close();
  auto s = session_;
  auto closed = [](std::shared_ptr<Session> s) -> Task<void> { co_await s->state.wait_closed(); };
  co_return co_await timeout(ms, closed(s));
}

}  // namespace zqh_common::webrtc
