#include "src/server/video_service/frame_ack.h"

#include "libs/zqh_common/src/lib/log.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "libs/zqh_common/src/async/clock.h"
#include "src/server/channel.h"
#include "src/server/video_service/screenshot.h"

namespace vantor::server {
namespace {

constexpr const char* kTarget = "vantor::server::video_service";

struct FetchedChannel {
  ChannelSender<FrameFetched> sender;
  // One waiter at a time drains the channel.
  std::shared_ptr<std::pair<std::mutex, ChannelReceiver<FrameFetched>>> receiver;
};

struct FetchedChannels {
  std::mutex mutex;
  std::map<size_t, FetchedChannel> by_display;
};

FetchedChannels& fetched_channels() {
  static FetchedChannels channels;
  return channels;
}

struct SentFrameConns {
  std::mutex mutex;
  std::map<size_t, std::set<ConnId>> by_display;
};

SentFrameConns& sent_frame_conns() {
  static SentFrameConns conns;
  return conns;
}

struct ScreenshotRequests {
  std::mutex mutex;
  // Oldest first, one per requester.
  std::map<std::pair<VideoSourceKind, size_t>, std::vector<ScreenshotRequest>> by_source;

  size_t waiting() const {
    size_t n = 0;
    for (const auto& [source, list] : by_source) n += list.size();
    return n;
  }

  // Drops the requests whose requesting connection has ended (its queue is closed); the
  // source `kept` stays in the map, even when emptied, for the caller that holds its list.
  void drop_ended(VideoSourceKind kind, size_t kept) {
    for (auto it = by_source.begin(); it != by_source.end();) {
      std::erase_if(it->second, [](const ScreenshotRequest& r) { return r.reply.is_closed(); });
      if (it->second.empty() && it->first != std::make_pair(kind, kept)) {
        it = by_source.erase(it);
      } else {
        ++it;
      }
    }
  }
};

std::vector<ScreenshotRequest>::iterator request_of(std::vector<ScreenshotRequest>& list,
                                                     const OutboundSender& reply) {
  return std::find_if(list.begin(), list.end(),
                      [&](const ScreenshotRequest& r) { return r.reply.same_channel(reply); });
}

ScreenshotRequests& screenshot_requests() {
  static ScreenshotRequests requests;
  return requests;
}

bool counts_for(const SentRecord& sent, const FrameFetched& report) {
  if (!sent.conns.contains(report.conn)) return false;
  return !report.queued_at || *report.queued_at >= sent.sent_at;
}

}  // namespace

void ensure_frame_fetched_channel(size_t display) {
  auto& channels = fetched_channels();
  std::lock_guard lock(channels.mutex);
  if (channels.by_display.contains(display)) return;
  auto [sender, receiver] = make_channel<FrameFetched>();
  auto shared = std::make_shared<std::pair<std::mutex, ChannelReceiver<FrameFetched>>>(
      std::piecewise_construct, std::forward_as_tuple(), std::forward_as_tuple(std::move(receiver)));
  channels.by_display.emplace(display, FetchedChannel{std::move(sender), std::move(shared)});
}

void notify_frame_fetched(size_t display, ConnId conn, std::optional<SteadyTime> queued_at) {
  auto& channels = fetched_channels();
  std::lock_guard lock(channels.mutex);
  auto it = channels.by_display.find(display);
  if (it != channels.by_display.end()) it->second.sender.send(FrameFetched{conn, queued_at});
}

void notify_frame_fetched_all(ConnId conn, std::optional<SteadyTime> at) {
  std::vector<size_t> displays;
  {
    auto& sent = sent_frame_conns();
    std::lock_guard lock(sent.mutex);
    for (const auto& [display, conns] : sent.by_display) {
      if (conns.contains(conn)) displays.push_back(display);
    }
  }
  auto& channels = fetched_channels();
  std::lock_guard lock(channels.mutex);
  for (size_t display : displays) {
    auto it = channels.by_display.find(display);
    if (it != channels.by_display.end()) it->second.sender.send(FrameFetched{conn, at});
  }
}

void record_sent_frame(SentRecord& record, SteadyTime sent_at, std::set<ConnId> conns) {
  if (conns.empty()) return;
  record.sent_at = sent_at;
  record.conns = std::move(conns);
  auto& sent = sent_frame_conns();
  std::lock_guard lock(sent.mutex);
  sent.by_display.insert_or_assign(record.display, record.conns);
}

void clear_sent_frame_conns(size_t display) {
  auto& sent = sent_frame_conns();
  std::lock_guard lock(sent.mutex);
  sent.by_display.erase(display);
}

void wait_display_frame_ack(const SentRecord& sent, std::chrono::milliseconds timeout,
                            std::set<ConnId>& acked) {
  if (sent.conns.empty()) return;
  std::shared_ptr<std::pair<std::mutex, ChannelReceiver<FrameFetched>>> receiver;
  {
    auto& channels = fetched_channels();
    std::lock_guard lock(channels.mutex);
    auto it = channels.by_display.find(sent.display);
    if (it == channels.by_display.end()) return;
    receiver = it->second.receiver;
  }
  std::lock_guard drain(receiver->first);
  auto take = [&](const FrameFetched& report) {
    if (report.queued_at && zqh_common::log::target(kTarget)->should_log(spdlog::level::trace)) {
      const std::chrono::duration<float> latency = zqh_common::clock().now() - *report.queued_at;
      ZLOG_TRACE(kTarget, "Channel recv latency: {}", latency.count());
    }
    if (counts_for(sent, report)) acked.insert(report.conn);
  };
  auto first = receiver->second.recv_for(timeout);
  if (!first) return;
  take(*first);
  while (auto next = receiver->second.try_recv()) take(*next);
}

void register_screenshot_request(VideoSourceKind kind, int64_t peer_index, size_t source_count,
                                 std::string sid, OutboundSender reply) {
  std::optional<std::string> refusal;
  if (peer_index < 0 || static_cast<uint64_t>(peer_index) >= source_count) {
    refusal = kind == VideoSourceKind::Camera
                  ? fmt::format("Failed to get camera {}, cameras len: {}", peer_index, source_count)
                  : fmt::format("Failed to get display {}, displays len: {}", peer_index, source_count);
  } else {
    const auto index = static_cast<size_t>(peer_index);
    auto& requests = screenshot_requests();
    std::lock_guard lock(requests.mutex);
    auto& list = requests.by_source[std::make_pair(kind, index)];
    if (auto older = request_of(list, reply); older != list.end()) {
      *older = ScreenshotRequest{std::move(sid), std::move(reply)};
      return;
    }
    if (requests.waiting() >= kMaxScreenshotRequests) requests.drop_ended(kind, index);
    if (requests.waiting() < kMaxScreenshotRequests) {
      list.push_back(ScreenshotRequest{std::move(sid), std::move(reply)});
      return;
    }
    if (list.empty()) requests.by_source.erase(std::make_pair(kind, index));
    refusal = "Too many screenshot requests, please try again later.";
  }
  start_screenshot_worker(ScreenshotJob{std::move(sid), std::move(reply), std::move(refusal), std::nullopt});
}

std::optional<ScreenshotRequest> take_screenshot_request(VideoSourceKind kind, size_t index) {
  auto& requests = screenshot_requests();
  std::lock_guard lock(requests.mutex);
  auto it = requests.by_source.find(std::make_pair(kind, index));
  if (it == requests.by_source.end()) return std::nullopt;
  ScreenshotRequest request = std::move(it->second.front());
  it->second.erase(it->second.begin());
  if (it->second.empty()) requests.by_source.erase(it);
  return request;
}

void put_back_screenshot_request(VideoSourceKind kind, size_t index, ScreenshotRequest request) {
  auto& requests = screenshot_requests();
  std::lock_guard lock(requests.mutex);
  auto& list = requests.by_source[std::make_pair(kind, index)];
  if (request_of(list, request.reply) == list.end()) list.insert(list.begin(), std::move(request));
}

}  // namespace vantor::server
