#include "src/client/connect.h"

#include "libs/zqh_common/src/webrtc/ice_servers.h"
#include "libs/zqh_common/src/webrtc/rtc_stream.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/tcp/session_cipher.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "src/client/connect_peer.h"
#include "src/client/connect_rules.h"
#include "src/client/leg_race.h"
#include "src/client/log.h"
#include "src/client/login.h"
#include "src/client/rendezvous_exchange.h"
#include "src/client/session.h"
#include "src/common/public_ipv6.h"
#include "src/common/rendezvous_servers.h"
#include "src/common/rendezvous_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <sodium.h>

#include <regex>

namespace vantor::client {

using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;

namespace {

const std::regex& ipv4_pattern() {
  static const std::regex re(
      R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)");
  return re;
}
const std::regex& ipv6_pattern() {
  static const std::regex re(zqh_common::kIpv6AddrPattern);
  return re;
}
const std::regex& domain_pattern() {
  static const std::regex re(R"(^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z][a-z-]{0,61}[a-z]:\d{1,5}$)",
                             std::regex::icase);
  return re;
}

}  // namespace

std::optional<std::string> direct_dial_target(std::string_view peer_id) {
  const std::string id(peer_id);
  if (std::regex_match(id, ipv4_pattern()) || std::regex_match(id, ipv6_pattern())) {
    return zqh_common::with_default_port(id, kDirectDialPort);
  }
  if (std::regex_match(id, domain_pattern())) return id;
  return std::nullopt;
}

Task<Result<SecuredPeer>> secure_connection(zqh_common::Stream& stream, std::string peer_id,
                                            std::optional<std::string> signing_key) {
  auto frame = co_await zqh_common::timeout(kConnectTimeoutMs, stream.next());
  if (!frame) co_return frame.error();
  if (!*frame) co_return Error::broken_pipe("Reset by the peer");
  const auto& bytes = **frame;
  // On a WebRTC channel the peer's identity must carry the channel's DTLS fingerprint.
  const bool webrtc = zqh_common::webrtc::rtc_channel_of(stream).has_value();
  std::optional<base::Result<zqh::Message>> first = base::parse<zqh::Message>(std::span<const uint8_t>(bytes));
  if (!*first && !webrtc) co_return Error::invalid_data("Handshake failed: invalid message format");
  std::optional<std::string> remote_fingerprint;
  if (webrtc) remote_fingerprint = co_await stream.webrtc_fingerprint(true);
  auto identity = zqh_common::check_peer_first_message(first, signing_key, peer_id, webrtc, remote_fingerprint);
  if (!identity.identity) co_return Error::other(identity.error);

  const auto& id = *identity.identity;
  const uint32_t version = zqh_common::choose_kx_version(id.kx_version(), webrtc);
  auto made = zqh_common::make_session_offer(id.public_key(), version);
  if (!made) co_return Error::other(made.error);
  auto& offer = *made.value;
  zqh::Message answer;
  *answer.mutable_public_key() = offer.answer;
  auto wipe = [&offer] { sodium_memzero(offer.session_key.data(), offer.session_key.size()); };
  auto sent = co_await zqh_common::timeout(kConnectTimeoutMs, stream.send(answer));
  if (!sent) {
    wipe();
    co_return sent.error();
  }
  auto key = zqh_common::SecretKey::from(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(offer.session_key.data()), offer.session_key.size()));
  wipe();
  if (!key) co_return Error::other("Handshake failed: invalid session key");
  zqh_common::KeyExchangeTranscript transcript;
  transcript.initiator_public_key.assign(offer.answer.asymmetric_value().begin(), offer.answer.asymmetric_value().end());
  transcript.acceptor_public_key.assign(id.public_key().begin(), id.public_key().end());
  transcript.advertised_version = id.kx_version();
  transcript.chosen_version = version;
  if (version == 0 && !webrtc) client_log()->warn("peer offers only key-exchange version 0");
  auto installed = stream.set_key(std::move(*key), true, transcript);
  if (!installed) co_return installed.error();
  co_return SecuredPeer{signing_key, identity.verified, id.device_id()};
}

Task<bool> incoming_only_allows(Session& session) {
  auto current = [&session] {
    return session.read([](const SessionLoginState& s) { return std::make_tuple(s.conn_type, s.peer_id, s.switch_uuid); });
  };
  const auto [conn_type, peer_id, uuid] = current();
  if (conn_type != zqh::DEFAULT_CONN || !uuid || !parse_switch_uuid(*uuid)) co_return false;
  if (!co_await confirm_switch_sides_uuid(peer_id, *uuid, false)) co_return false;
  // The session must still be the one the switch was confirmed for.
  const auto [_, peer_id_now, uuid_now] = current();
  co_return peer_id_now == peer_id && uuid_now == uuid;
}

Task<std::optional<UdpPunchLeg>> prepare_udp_leg(const std::string& server) {
  // 1 s for the look-up, 1 s for the TCP probe of a name with several addresses.
  auto resolved = co_await zqh_common::timeout(2'000, zqh_common::connect_tcp_direct(server));
  if (!resolved) co_return std::nullopt;
  const boost::asio::ip::udp::endpoint target(resolved->address(), resolved->port());
  auto executor = co_await boost::asio::this_coro::executor;
  auto socket = std::make_shared<boost::asio::ip::udp::socket>(executor);
  boost::system::error_code ec;
  socket->open(target.protocol(), ec);
  if (!ec) socket->bind(boost::asio::ip::udp::endpoint(target.protocol(), 0), ec);
  if (ec) co_return std::nullopt;
  UdpPunchLeg leg;
  leg.socket = socket;
  leg.port = std::make_shared<PublicPortCell>();
  auto stop = std::make_shared<StopSignal>(executor);
  leg.nat_test_stop = std::make_shared<StopSender>(stop);
  boost::asio::co_spawn(executor, udp_nat_test(socket, target, leg.port, stop), boost::asio::detached);
  co_return leg;
}

namespace {

namespace cfg = zqh_common::config;

constexpr uint64_t kServerChoiceIpcMs = 1'000;

// The rendezvous server, its key and the token of a connection by ID.
struct ServerSettings {
  std::string peer_id, server, key, token;
  std::vector<std::string> others;
  bool contained = false;
};

Task<Result<ServerSettings>> server_settings(Session& session, const std::string& peer_id) {
  const auto other = session.read([](const SessionLoginState& s) { return s.other_server; });
  ServerSettings settings;
  if (other) {
    settings.peer_id = other->real_id;
    settings.server = other->server;
    settings.key = other->key;
  } else {
    settings.peer_id = peer_id;
    settings.key = co_await common::rendezvous_server_key(true);
    settings.token = cfg::LocalConfig::get_option("access_token");
    auto choice = co_await common::pick_rendezvous_server(kServerChoiceIpcMs);
    settings.server = std::move(choice.current);
    settings.others = std::move(choice.others);
    settings.contained = choice.contained;
  }
  // No rendezvous host is built in: "public" names nothing.
  if (settings.server == "public" || settings.server == "public:" + std::to_string(kRendezvousPort)) {
    co_return Error::other("no public rendezvous server configured");
  }
  if (settings.server.empty() || settings.server.starts_with(':')) {
    co_return Error::other("Failed to connect via rendezvous server: no rendezvous server is configured");
  }
  settings.server = zqh_common::with_default_port(settings.server, kRendezvousPort);
  co_return settings;
}


// Each exchange as a leg of a race: its stream goes into the race, the rest of its outcome
// waits in `slot` until the winner is known.
struct ExchangeSlot {
  std::optional<StartOutcome> outcome;
  zqh_common::Stream* stream = nullptr;
};
Leg exchange_leg(ExchangeArgs args, std::shared_ptr<ExchangeSlot> slot) {
  return [args = std::move(args), slot]() mutable -> Task<LegResult> {
    auto outcome = co_await rendezvous_exchange(std::move(args));
    if (!outcome) co_return outcome.error();
    LegStream leg{std::move(outcome->stream), nullptr, outcome->leg, outcome->direct};
    slot->stream = leg.stream.get();
    slot->outcome = std::move(*outcome);
    co_return leg;
  };
}

Task<Result<StartOutcome>> connect_by_id(std::shared_ptr<Session> session, const std::string& typed_id) {
  auto settings = co_await server_settings(*session, typed_id);
  if (!settings) co_return settings.error();
  const auto [relay_only, proxy_or_force_relay, conn_type] = session->read([](const SessionLoginState& s) {
    return std::make_tuple(s.relay_only, s.relay_or_proxy(), s.conn_type);
  });

  ExchangeArgs base;
  base.peer_id = settings->peer_id;
  base.rendezvous_key = settings->key;
  base.token = settings->token;
  base.conn_type = conn_type;
  base.server = settings->server;
  base.other_servers = settings->others;
  base.server_contained = settings->contained;
  base.session = session;

  std::optional<Ipv6PunchLeg> ipv6;
  if (!relay_only && leg_option_enabled("enable-ipv6-punch")) {
    co_await common::get_public_ipv6(common::StunQueries::OnOwnThread);
    auto bound = co_await common::bind_ipv6_punch_socket();
    if (bound.socket) ipv6 = Ipv6PunchLeg{bound.socket, bound.encoded_addr};
  }
  std::optional<UdpPunchLeg> udp;
  if (!relay_only && leg_option_enabled("enable-udp-punch")) udp = co_await prepare_udp_leg(settings->server);
  // A relay-only session takes WebRTC only through a TURN server.
  std::optional<zqh_common::webrtc::RtcChannelStream> webrtc;
  if (leg_option_enabled("enable-webrtc") && !cfg::Config::has_proxy() &&
      (!proxy_or_force_relay || zqh_common::webrtc::has_turn_server())) {
    auto offerer = co_await zqh_common::webrtc::RtcChannelStream::create("", kConnectTimeoutMs, proxy_or_force_relay);
    if (offerer) {
      webrtc = std::move(*offerer);
    } else {
      client_log()->warn("webrtc offerer setup failed: {}", offerer.error().message);
    }
  }
  // Closed at the end unless the WebRTC leg carries the session; the exchange that carries
  // the offer closes it as well when it ends or is dropped.
  WebRtcCloser close_unused{webrtc};

  const bool tcp = tcp_punch_enabled();
  if (relay_only || (!udp && !webrtc) || !tcp) {
    ExchangeArgs only = std::move(base);
    only.udp = std::move(udp);
    only.ipv6 = std::move(ipv6);
    only.tcp = tcp && !webrtc;
    only.webrtc = webrtc;
    auto outcome = co_await rendezvous_exchange(std::move(only));
    close_unused.keep = outcome && outcome->leg == "WebRTC";
    co_return outcome;
  }
  // Two exchanges, each with its own connection: the punched UDP and IPv6 legs and the WebRTC
  // offer (with TCP too when there is no offer), and TCP alone. With an offer the first is the
  // primary of the race and a relayed success is held for a while; else the first success wins.
  ExchangeArgs a = base;
  a.udp = std::move(udp);
  a.ipv6 = std::move(ipv6);
  a.tcp = !webrtc;
  a.webrtc = webrtc;
  ExchangeArgs b = std::move(base);
  b.tcp = true;
  auto slot_a = std::make_shared<ExchangeSlot>();
  auto slot_b = std::make_shared<ExchangeSlot>();
  LegResult won = Error::other("no exchange");
  if (webrtc) {
    std::vector<Leg> fallback;
    fallback.push_back(exchange_leg(std::move(b), slot_b));
    won = co_await race_with_fallback(exchange_leg(std::move(a), slot_a), std::move(fallback),
                                      relay_fallback_delay_ms());
  } else {
    std::vector<Leg> exchanges;
    exchanges.push_back(exchange_leg(std::move(a), slot_a));
    exchanges.push_back(exchange_leg(std::move(b), slot_b));
    won = co_await first_success(std::move(exchanges));
  }
  if (!won) co_return won.error();
  close_unused.keep = won->name == "WebRTC";
  auto& slot = slot_a->stream == won->stream.get() ? *slot_a : *slot_b;
  StartOutcome outcome = std::move(*slot.outcome);
  outcome.stream = std::move(won->stream);
  co_return outcome;
}

}  // namespace

Task<Result<StartOutcome>> start_connection(std::shared_ptr<Session> session) {
  const std::string peer_id = session->write([](SessionLoginState& s) {
    s.direct = DirectState::Unknown;
    s.peer_data_received = false;
    return s.peer_id;
  });
  auto establish = [&]() -> Task<Result<StartOutcome>> {
    if (zqh_common::config::is_incoming_only() && !co_await incoming_only_allows(*session)) {
      co_return Error::other("Incoming only mode");
    }
    auto target = direct_dial_target(peer_id);
    if (!target) {
      auto by_id = co_await connect_by_id(session, peer_id);
      co_return by_id;
    }
    auto stream = co_await zqh_common::open_stream(*target, kConnectTimeoutMs);
    if (!stream) co_return stream.error();
    auto secured = co_await secure_connection(**stream, peer_id, std::nullopt);
    if (!secured) {
      (*stream)->close();
      co_return secured.error();
    }
    StartOutcome outcome;
    outcome.stream = std::move(*stream);
    outcome.direct = true;
    outcome.leg = "TCP";
    outcome.identity_verified = secured->verified;
    outcome.peer_device_id = secured->device_id;
    co_return outcome;
  };
  auto result = co_await establish();
  if (!result) {
    auto error = result.error();
    if (error.message.size() > 5 && error.message.starts_with("Failed")) error.message += ": Please try later";
    co_return error;
  }
  if (result->punched) record_direct_failures(*session, result->direct);
  co_return result;
}

void record_direct_failures(Session& session, bool direct) {
  const auto [stored, relay_only, peer_id] = session.read([](const SessionLoginState& s) {
    return std::make_tuple(s.profile.direct_failures, s.relay_only, s.peer_id);
  });
  const auto updated = updated_direct_failures(stored, direct, relay_only);
  if (!updated) return;
  client_log()->info("direct_failures updated to {}", *updated);
  session.write([id = peer_id, value = *updated](SessionLoginState& s) {
    auto profile = cfg::PeerProfile::load(id);
    profile.direct_failures = value;
    cfg::PeerProfile::store(profile, id);
    s.profile = std::move(profile);
  });
}

}  // namespace vantor::client
