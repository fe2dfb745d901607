#pragma once

// Login failure limits: how often one address (and, for IPv6, its /64, /56 and /48 networks)
// may guess a password, a second-factor code or an allowed ID. The check and the record of an
// attempt are one step: an admitted attempt is counted as a failure at once and taken back
// when it succeeds (or is not judged), so attempts racing in parallel cannot all pass before
// any of them is counted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor::server::login_failure_check {

enum class FailureTable : uint8_t { Password = 0, TwoFactor = 1, IdWhitelist = 2 };

struct FailureCounter {
  int32_t minute = 0;
  int32_t in_minute = 0;
  int32_t total = 0;
  bool operator==(const FailureCounter&) const = default;
};

inline constexpr int32_t kMaxTotalFailures = 30;
inline constexpr int32_t kMaxFailuresPerMinute = 7;
// Prefix length and the total above which the prefix is blocked.
inline constexpr std::array<std::pair<int, int32_t>, 3> kIpv6PrefixLimits{{{64, 60}, {56, 80}, {48, 100}}};

// Why an attempt was refused: the login error text and the alarm type.
struct Refusal {
  std::string text;
  uint8_t alarm_type = 0;
};

// The counters of the peer's keys: the IP text, then for IPv6 the three prefix keys.
struct PeerKeys {
  std::string ip;
  std::vector<std::string> prefixes;  // "/64", "/56", "/48" keys, in that order
  static PeerKeys of(const std::string& ip_text);
};

// The three prefix keys of an IPv6 address text (a "%zone" suffix ignored), or nothing.
std::optional<std::vector<std::string>> ipv6_prefix_keys(const std::string& ip_text);

// The current minute number (Unix milliseconds / 60,000; 0 before the epoch).
int32_t minute_number(int64_t unix_millis);

// An admitted attempt. Exactly one of succeeded / failed / not_judged should be called; a
// ticket dropped without one counts as failed.
class Attempt {
 public:
  // `before`: each key's counter before this attempt was counted (prefix keys, then the IP key).
  Attempt(FailureTable table, PeerKeys keys, int32_t minute, std::vector<std::optional<FailureCounter>> before);
  Attempt(Attempt&& other) noexcept;
  Attempt& operator=(Attempt&&) = delete;
  ~Attempt() = default;

  // The judgement passed: the address's entries (and its networks') are removed when the
  // address had failed before; otherwise only this attempt's count is taken back.
  void succeeded();
  // The judgement failed: the failure stays counted.
  void failed() { done_ = true; }
  // Nothing was judged against the limits (an ID that matched): the counters return to
  // what they were before the attempt, the minute of their last failure included, so that an
  // admitted attempt does not put off the expiry of earlier failures. Where other attempts
  // were counted meanwhile only this attempt's count is taken back.
  void not_judged();

 private:
  FailureTable table_;
  PeerKeys keys_;
  int32_t minute_;
  std::vector<std::optional<FailureCounter>> before_;
  bool done_ = false;
};

// Checks the limits and, when the peer may try, counts the attempt. A refusal names the text
// to send and the alarm type to post.
struct CheckResult {
  std::optional<Attempt> attempt;
  std::optional<Refusal> refusal;
};
CheckResult begin_attempt(FailureTable table, const std::string& ip_text, int64_t unix_millis);

// The stored counter of a key (tests and diagnostics).
std::optional<FailureCounter> counter_of(FailureTable table, const std::string& key);
// Removes the given keys from a table.
void remove_keys(FailureTable table, const std::vector<std::string>& keys);
// Removes the keys whose last failure is more than 9 minute numbers old.
void expire_keys(FailureTable table, const std::vector<std::string>& keys, int32_t current_minute);
// Empties every table (tests).
void clear_all_for_tests();

}  // namespace vantor::server::login_failure_check
