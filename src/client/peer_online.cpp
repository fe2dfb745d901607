#include "src/client/peer_online.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/wire/rendezvous_rules.h"
#include "proto/rendezvous.pb.h"
#include "src/common/rendezvous_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>

#include <charconv>
#include <memory>
#include <mutex>

namespace vantor::client {

namespace asio = boost::asio;
using zqh_common::Error;

namespace {

constexpr const char* kLog = "vantor::client::peer_online";
constexpr uint64_t kConnectTimeoutMs = 18'000;
constexpr uint64_t kReplyTimeoutMs = 3'000;

using RequestChannel = zqh_common::Channel<std::vector<std::string>>;

// The query thread's runtime. The channel goes before the io_context it is bound to, whichever
// of the thread and the sending end lets go of them last.
struct QueryRuntime {
  asio::io_context io;
  RequestChannel channel{io, 1};
};

// The query thread's sending end; dropping it ends that thread.
struct QueryTx {
  std::shared_ptr<QueryRuntime> runtime;
  ~QueryTx() { runtime->channel.close(); }
};

std::mutex tx_mutex;
std::unique_ptr<QueryTx> query_onlines_tx;

}  // namespace

zqh_common::Result<std::string> online_query_address(const std::string& server) {
  const Error invalid = Error::other("Invalid server address: " + server);
  // "[v6]:port" is cut at its last colon; anything else must hold exactly one.
  size_t colon = server.starts_with('[') ? server.rfind(':') : server.find(':');
  if (colon == std::string::npos) return invalid;
  if (server.starts_with('[') ? server[colon - 1] != ']' : server.find(':', colon + 1) != std::string::npos) return invalid;
  const std::string_view port_text = std::string_view(server).substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return Error::invalid_input("invalid port number: " + std::string(port_text));
  }
  if (port == 0) return invalid;
  return server.substr(0, colon + 1) + std::to_string(port - 1);
}

zqh_common::Task<void> query_online_states(std::string server, std::vector<std::string> ids, OnlinesResult deliver) {
  auto address = online_query_address(server);
  zqh_common::Result<zqh_common::StreamPtr> stream = Error{};
  if (address) {
    stream = co_await zqh_common::open_stream(*address, kConnectTimeoutMs);
  } else {
    stream = address.error();
  }
  if (!stream) {
    ZLOG_DEBUG(kLog, "Failed to create peers online stream, {}", stream.error().message);
    deliver({}, ids);
    co_return;
  }
  zqh::RendezvousMessage request;
  request.mutable_online_request()->set_id(zqh_common::config::Config::get_id());
  for (const auto& id : ids) request.mutable_online_request()->add_peers(id);
  if (auto sent = co_await (*stream)->send(request); !sent) {
    ZLOG_DEBUG(kLog, "Failed to send peers online states query, {}", sent.error().message);
    deliver({}, ids);
    co_return;
  }

  std::optional<std::string> states;
  std::string error = "Failed to query online states, no online response";
  for (int replies = 0; replies < 2 && !states; ++replies) {
    auto reply = co_await common::next_rendezvous_message(**stream, kReplyTimeoutMs);
    if (!reply) {
      error = "Online stream receives None";
      break;
    }
    if (reply->has_online_response()) states = reply->online_response().states();
  }
  if (states) {
    auto read = zqh_common::read_online_states(*states, ids.size());
    error = read.error;
    if (error.empty()) {
      std::vector<std::string> onlines, offlines;
      for (size_t i = 0; i < ids.size(); ++i) (read.online[i] ? onlines : offlines).push_back(ids[i]);
      deliver(onlines, offlines);
    }
  }
  if (!error.empty()) ZLOG_DEBUG(kLog, "query onlines, {}", error);
  (*stream)->close();
}

void run_query_onlines(ServerPicker pick_server, OnlinesResult deliver) {
  auto runtime = std::make_shared<QueryRuntime>();
  {
    auto tx = std::unique_ptr<QueryTx>(new QueryTx{runtime});
    std::lock_guard lock(tx_mutex);
    query_onlines_tx.swap(tx);
  }
  asio::co_spawn(
      runtime->io,
      [channel = &runtime->channel, pick_server = std::move(pick_server),
       deliver = std::move(deliver)]() -> zqh_common::Task<void> {
        for (;;) {
          auto [ec, ids] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
          if (ec) co_return;
          co_await query_online_states(co_await pick_server(), std::move(ids), deliver);
        }
      },
      asio::detached);
  runtime->io.run();
}

zqh_common::Result<void> query_onlines(std::vector<std::string> ids) {
  std::lock_guard lock(tx_mutex);
  if (!query_onlines_tx) return Error::other("No tx_query_onlines");
  // A full channel (one list already waits) or a closed one drops the list.
  (void)query_onlines_tx->runtime->channel.try_send(boost::system::error_code{}, std::move(ids));
  return {};
}

}  // namespace vantor::client
