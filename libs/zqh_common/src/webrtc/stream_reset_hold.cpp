/*
 * Holds back incoming SCTP packets that reset streams until the messages sent before the reset
 * have been handed on. `incoming` splits a packet into chunks, feeds their TSNs to a per-stream
 * count of complete messages, and queues any reset that count does not yet satisfy. `handed_on`
 * raises the opposing count, and `take_ready` releases from the front of the queue once the two
 * agree or the deadline is reached. The public methods take `mu_`; the private helpers rely on it
 * being held and must not lock it again.
 */
#include "libs/zqh_common/src/webrtc/stream_reset_hold.h"

#include <algorithm>
#include <array>

namespace zqh_common::webrtc {
namespace {

constexpr size_t kCommonHeader = 12;
constexpr size_t kChecksumAt = 8;
constexpr uint8_t kData = 0, kInit = 1, kInitAck = 2, kIData = 64, kReconfig = 130, kForwardTsn = 192,
                  kIForwardTsn = 194;
constexpr uint16_t kOutgoingResetRequest = 13;
// TSNs further ahead than this, or more chunks than this waiting for a gap, are not tracked:
// the receive window holds far fewer, and a hold that misses them only runs to its bound.
constexpr uint32_t kMaxAhead = 1u << 20;
constexpr size_t kMaxWaiting = 1u << 16;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
size_t padded(size_t length) { return (length + 3) & ~size_t(3); }
// Serial number order of TSNs.
bool at_or_after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

struct Span {
  size_t offset;
  size_t length;  // with padding, as far as the packet has it
};

// The chunks of a packet; nothing when it does not parse as SCTP.
std::optional<std::vector<Span>> chunks_of(std::span<const uint8_t> packet) {
  // At least one chunk header must follow the common header, so a bare common header counts as
  // unparsable.
  if (packet.size() < kCommonHeader + 4) return std::nullopt;
  std::vector<Span> chunks;
  for (size_t at = kCommonHeader; at < packet.size();) {
    if (packet.size() - at < 4) return std::nullopt;
    size_t length = be16(packet.data() + at + 2);
    // The length includes the 4-byte chunk header. A zero let through here would leave `at` in
    // place and loop forever.
    if (length < 4 || length > packet.size() - at) return std::nullopt;
    // The last chunk may come without its padding: a length of 17 steps 20 bytes, or 17 if the
    // packet ends there.
    size_t step = std::min(padded(length), packet.size() - at);
    chunks.push_back({at, step});
    at += step;
  }
  return chunks;
}

Bytes packet_of(std::span<const uint8_t> packet, const std::vector<Span>& chunks) {
  // The old checksum is copied along, which is harmless: `sctp_checksum` reads that field as zero,
  // and the new sum then overwrites it.
  Bytes out(packet.begin(), packet.begin() + kCommonHeader);
  for (const auto& c : chunks) out.insert(out.end(), packet.begin() + c.offset, packet.begin() + c.offset + c.length);
  uint32_t sum = sctp_checksum(out);
  for (size_t i = 0; i < 4; ++i) out[kChecksumAt + i] = static_cast<uint8_t>(sum >> (8 * i));
  return out;
}

const std::array<uint32_t, 256>& crc32c_table() {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

uint32_t sctp_checksum(std::span<const uint8_t> packet) {
  const auto& table = crc32c_table();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < packet.size(); ++i) {
    uint8_t byte = i >= kChecksumAt && i < kChecksumAt + 4 ? 0 : packet[i];
    crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

StreamResetHold::Verdict StreamResetHold::incoming(std::span<const uint8_t> packet, Clock::time_point now) {
  auto chunks = chunks_of(packet);
  // An unparsable packet goes on as it is and leaves the counts untouched, even if its first
  // chunks were well formed.
  if (!chunks) return {};
  std::lock_guard lock(mu_);
  std::vector<Request> requests;
  std::vector<Span> resets, others;
  for (const auto& c : *chunks) {
    const uint8_t* p = packet.data() + c.offset;
    // The span includes padding; the chunk's own length keeps padding from being read as
    // parameters.
    size_t length = std::min<size_t>(be16(p + 2), c.length);
    uint8_t type = p[0];
    // DATA and I-DATA both have the TSN at offset 4, the stream at 8 and the end-of-message flag
    // in the lowest bit. The minimum lengths are their header sizes.
    if ((type == kData && length >= 16) || (type == kIData && length >= 20)) {
      track_data(be32(p + 4), be16(p + 8), p[1] & 1);
    } else if ((type == kInit || type == kInitAck) && length >= 20) {
      // Only the first base counts, so a repeated INIT cannot rewind the tracking. An initial TSN
      // of 100 sets `cumulative_` to 99, the last one before any data.
      if (!base_known_) {
        base_known_ = true;
        cumulative_ = be32(p + 16) - 1;
        advance();
      }
    } else if ((type == kForwardTsn || type == kIForwardTsn) && length >= 8) {
      forward_to(be32(p + 4));
    } else if (type == kReconfig) {
      bool resets_outgoing = false;
      for (size_t at = 4; at + 4 <= length;) {
        size_t param = be16(p + at + 2);
        if (param < 4 || param > length - at) break;
        if (be16(p + at) == kOutgoingResetRequest && param >= 16) {
          Request r{be32(p + at + 12), {}};
          // Stream numbers fill the rest of the parameter, two bytes each: a length of 20 gives
          // two, and 16 gives none, which means every stream.
          for (size_t s = at + 16; s + 2 <= at + param; s += 2) r.streams.push_back(be16(p + s));
          requests.push_back(std::move(r));
          resets_outgoing = true;
        }
        at += padded(param);
      }
      if (resets_outgoing) {
        resets.push_back(c);
        continue;
      }
    }
    others.push_back(c);
  }
  // Judged only after the whole packet is read, so DATA bundled behind the reset is already
  // counted.
  if (requests.empty()) return {};
  Held held{{}, std::move(requests), now + bound_};
  // A reset never overtakes one held before it.
  if (held_.empty() && ready(held)) return {};
  Verdict verdict{true, std::nullopt};
  if (others.empty()) {
    held.packet.assign(packet.begin(), packet.end());
    verdict.instead = Bytes{};
  } else {
    held.packet = packet_of(packet, resets);
    verdict.instead = packet_of(packet, others);
  }
  held_.push_back(std::move(held));
  return verdict;
}

void StreamResetHold::handed_on(uint16_t stream) {
  std::lock_guard lock(mu_);
  // A running total, like `complete_`; a reset clears neither, so the two stay comparable.
  ++handed_[stream];
}

std::vector<Bytes> StreamResetHold::take_ready(Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::vector<Bytes> out;
  while (!held_.empty() && (now >= held_.front().deadline || ready(held_.front()))) {
    out.push_back(std::move(held_.front().packet));
    held_.pop_front();
  }
  return out;
}

std::optional<StreamResetHold::Clock::time_point> StreamResetHold::next_deadline() const {
  std::lock_guard lock(mu_);
  if (held_.empty()) return std::nullopt;
  return held_.front().deadline;
}

void StreamResetHold::track_data(uint32_t tsn, uint16_t stream, bool ends_message) {
  // Without an INIT seen, the first data chunk sets the base and counts as next in order.
  if (!base_known_) {
    base_known_ = true;
    cumulative_ = tsn - 1;
  }
  // Unsigned subtraction survives wraparound: TSN 0 after 0xFFFFFFFF is 1 ahead. An old TSN, such
  // as 100 when `cumulative_` is 101, becomes a huge distance and is dropped below.
  uint32_t ahead = tsn - cumulative_;
  if (ahead == 0 || ahead > kMaxAhead) return;  // seen before, or out of reach
  if (ahead == 1 && ahead_.empty()) {  // the usual case: in order, no gap
    ++cumulative_;
    if (ends_message) ++complete_[stream];
    return;
  }
  // When full, the chunk that closes the gap is still admitted, since it alone lets `advance`
  // drain the map.
  if (ahead_.size() >= kMaxWaiting && ahead != 1) return;
  // `emplace` keeps an existing entry, so a duplicate beyond the gap counts once.
  ahead_.emplace(tsn, Chunk{stream, ends_message});
  advance();
}

void StreamResetHold::forward_to(uint32_t tsn) {
  if (!base_known_ || !at_or_after(tsn, cumulative_)) return;
  // The sender gave up what lies below: what was received of it counts as far as it ends.
  for (auto it = ahead_.begin(); it != ahead_.end();) {
    if (!at_or_after(tsn, it->first)) {
      ++it;
      continue;
    }
    if (it->second.ends_message) ++complete_[it->second.stream];
    it = ahead_.erase(it);
  }
  cumulative_ = tsn;
  // What waits just past the skipped range may now be in order: with 102 waiting, a forward to 101
  // takes `cumulative_` on to 102.
  advance();
}

void StreamResetHold::advance() {
  for (auto it = ahead_.find(cumulative_ + 1); it != ahead_.end(); it = ahead_.find(cumulative_ + 1)) {
    if (it->second.ends_message) ++complete_[it->second.stream];
    ++cumulative_;
    ahead_.erase(it);
  }
}

bool StreamResetHold::ready(const Held& held) const {
  auto handed_all = [this](uint16_t stream) {
    auto complete = complete_.find(stream);
    // A stream with no complete message has nothing to wait for.
    if (complete == complete_.end()) return true;
    auto handed = handed_.find(stream);
    return handed != handed_.end() && handed->second >= complete->second;
  };
  for (const auto& r : held.requests) {
    // Until every TSN up to the request's last has been seen, the counts may lack a message still
    // to be retransmitted, so matching totals prove nothing yet.
    if (!base_known_ || !at_or_after(cumulative_, r.last_tsn)) return false;
    if (r.streams.empty()) {
      for (const auto& [stream, count] : complete_)
        if (!handed_all(stream)) return false;
    }
    for (uint16_t stream : r.streams)
      if (!handed_all(stream)) return false;
  }
  return true;
}

}  // namespace zqh_common::webrtc
