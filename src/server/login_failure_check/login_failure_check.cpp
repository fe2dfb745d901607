#include "src/server/login_failure_check/login_failure_check.h"

#include <boost/asio/ip/address_v6.hpp>

#include <map>
#include <mutex>
#include <unordered_map>

namespace vantor::server::login_failure_check {

namespace {

constexpr size_t kPruneAbove = 4096;

struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, FailureCounter> counters;
};

Table& table_of(FailureTable t) {
  static std::array<Table, 3> tables;
  return tables.at(static_cast<size_t>(t));
}

void count_failure(std::unordered_map<std::string, FailureCounter>& counters, const std::string& key, int32_t minute) {
  auto& c = counters[key];
  c.in_minute = c.minute == minute && c.total > 0 ? c.in_minute + 1 : 1;
  c.minute = minute;
  c.total += 1;
}

// Keeps a table from growing without bound under address sweeps: past kPruneAbove entries,
// counters that block nothing and saw no failure for an hour are dropped.
void prune(Table& t, int32_t minute) {
  if (t.counters.size() <= kPruneAbove) return;
  std::erase_if(t.counters, [&](const auto& kv) {
    const auto& c = kv.second;
    return c.total <= kMaxTotalFailures && minute - c.minute > 60;
  });
}

}  // namespace

int32_t minute_number(int64_t unix_millis) {
  if (unix_millis < 0) return 0;
  return static_cast<int32_t>(unix_millis / 60'000);
}

std::optional<std::vector<std::string>> ipv6_prefix_keys(const std::string& ip_text) {
  auto text = ip_text.substr(0, ip_text.find('%'));
  boost::system::error_code ec;
  auto v6 = boost::asio::ip::make_address_v6(text, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> keys;
  for (auto [bits, limit] : kIpv6PrefixLimits) {
    (void)limit;
    auto bytes = v6.to_bytes();
    for (int i = 0; i < 16; ++i) {
      int keep = std::clamp(bits - i * 8, 0, 8);
      bytes[i] &= static_cast<uint8_t>(0xFF00 >> keep);
    }
    keys.push_back(boost::asio::ip::address_v6(bytes).to_string() + "/" + std::to_string(bits));
  }
  return keys;
}

PeerKeys PeerKeys::of(const std::string& ip_text) {
  PeerKeys keys{ip_text, {}};
  if (auto prefixes = ipv6_prefix_keys(ip_text)) keys.prefixes = std::move(*prefixes);
  return keys;
}

Attempt::Attempt(FailureTable table, PeerKeys keys, int32_t minute, std::vector<std::optional<FailureCounter>> before)
    : table_(table), keys_(std::move(keys)), minute_(minute), before_(std::move(before)) {}

Attempt::Attempt(Attempt&& other) noexcept
    : table_(other.table_), keys_(std::move(other.keys_)), minute_(other.minute_),
      before_(std::move(other.before_)), done_(other.done_) {
  other.done_ = true;
}

void Attempt::succeeded() {
  if (done_) return;
  // An address without earlier failures leaves its networks' counters alone.
  if (before_.empty() || !before_.back()) return not_judged();
  done_ = true;
  std::vector<std::string> all = keys_.prefixes;
  all.push_back(keys_.ip);
  remove_keys(table_, all);
}

void Attempt::not_judged() {
  if (done_) return;
  done_ = true;
  auto& t = table_of(table_);
  std::lock_guard lock(t.mutex);
  std::vector<std::string> all = keys_.prefixes;
  all.push_back(keys_.ip);
  for (size_t i = 0; i < all.size(); ++i) {
    auto it = t.counters.find(all[i]);
    if (it == t.counters.end()) continue;
    // Take back exactly this attempt's count; attempts counted meanwhile stay.
    auto& c = it->second;
    c.total -= 1;
    if (c.minute == minute_) c.in_minute -= 1;
    const std::optional<FailureCounter>& before = i < before_.size() ? before_[i] : std::nullopt;
    if (before && c.total == before->total) c = *before;
    if (c.total <= 0) t.counters.erase(it);
  }
}

CheckResult begin_attempt(FailureTable table, const std::string& ip_text, int64_t unix_millis) {
  const int32_t minute = minute_number(unix_millis);
  PeerKeys keys = PeerKeys::of(ip_text);
  auto& t = table_of(table);
  std::lock_guard lock(t.mutex);
  auto get = [&](const std::string& key) -> std::optional<FailureCounter> {
    auto it = t.counters.find(key);
    if (it == t.counters.end()) return std::nullopt;
    return it->second;
  };
  for (size_t i = 0; i < keys.prefixes.size(); ++i) {
    auto [bits, limit] = kIpv6PrefixLimits[i];
    if (get(keys.prefixes[i]).value_or(FailureCounter{}).total > limit) {
      return {std::nullopt, Refusal{"Too many wrong attempts for IPv6 prefix /" + std::to_string(bits), 6}};
    }
  }
  auto ip = get(keys.ip).value_or(FailureCounter{});
  if (ip.total > kMaxTotalFailures) return {std::nullopt, Refusal{"Too many wrong attempts", 1}};
  if (ip.minute == minute && ip.in_minute >= kMaxFailuresPerMinute) {
    return {std::nullopt, Refusal{"Please try 1 minute later", 2}};
  }
  prune(t, minute);
  std::vector<std::optional<FailureCounter>> before;
  for (const auto& k : keys.prefixes) before.push_back(get(k));
  before.push_back(get(keys.ip));
  for (const auto& k : keys.prefixes) count_failure(t.counters, k, minute);
  count_failure(t.counters, keys.ip, minute);
  return {Attempt(table, std::move(keys), minute, std::move(before)), std::nullopt};
}

std::optional<FailureCounter> counter_of(FailureTable table, const std::string& key) {
  auto& t = table_of(table);
  std::lock_guard lock(t.mutex);
  auto it = t.counters.find(key);
  if (it == t.counters.end()) return std::nullopt;
  return it->second;
}

void remove_keys(FailureTable table, const std::vector<std::string>& keys) {
  auto& t = table_of(table);
  std::lock_guard lock(t.mutex);
  for (const auto& k : keys) t.counters.erase(k);
}

void expire_keys(FailureTable table, const std::vector<std::string>& keys, int32_t current_minute) {
  auto& t = table_of(table);
  std::lock_guard lock(t.mutex);
  for (const auto& k : keys) {
    auto it = t.counters.find(k);
    if (it != t.counters.end() && current_minute - it->second.minute > 9) t.counters.erase(it);
  }
}

void clear_all_for_tests() {
  for (auto t : {FailureTable::Password, FailureTable::TwoFactor, FailureTable::IdWhitelist}) {
    auto& table = table_of(t);
    std::lock_guard lock(table.mutex);
    table.counters.clear();
  }
}

}  // namespace vantor::server::login_failure_check
