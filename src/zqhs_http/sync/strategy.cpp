#include "src/zqhs_http/sync/strategy.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/json_strict.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "src/ipc/handle.h"
#include "src/trusted_devices/policy.h"

#include <charconv>

namespace vantor::zqhs_http {
namespace {

namespace cfg = zqh_common::config;
constexpr const char* kLog = "vantor::zqhs_http::sync";
constexpr std::array<const char*, 3> kPolicyKeys = {"2fa", "enable-trusted-devices", "trusted-device-expiration-days"};

std::optional<cfg::OptionMap> text_map(const nlohmann::json* value) {
  cfg::OptionMap map;
  if (!value) return map;
  if (!value->is_object()) return std::nullopt;
  for (const auto& [key, text] : value->items()) {
    if (!text.is_string()) return std::nullopt;
    map[key] = text.get<std::string>();
  }
  return map;
}

}  // namespace

std::optional<cfg::OptionMap> read_strategy_options(const nlohmann::json& strategy) {
  const nlohmann::json *options = nullptr, *extra = nullptr;
  if (strategy.is_object()) {
    if (auto it = strategy.find("config_options"); it != strategy.end()) options = &*it;
    if (auto it = strategy.find("extra"); it != strategy.end()) extra = &*it;
  } else if (strategy.is_array()) {
    if (strategy.size() > 2) return std::nullopt;
    if (strategy.size() > 0) options = &strategy[0];
    if (strategy.size() > 1) extra = &strategy[1];
  } else {
    return std::nullopt;
  }
  if (!text_map(extra)) return std::nullopt;
  return text_map(options);
}

bool strategy_gives_a_member_twice(std::string_view reply_text) {
  const auto reply = cfg::parse_json_keeping_duplicates(reply_text);
  if (!reply || !reply->is_object()) return false;
  auto repeats = [](const cfg::Json& value) {
    if (!value.is_object()) return false;
    for (const auto& [key, member] : value.items()) {
      if (cfg::is_repeated_key(key)) return true;
    }
    return false;
  };
  for (const auto& [key, strategy] : reply->items()) {
    if (cfg::original_key(key) != "strategy") continue;
    if (repeats(strategy)) return true;
    if (strategy.is_object()) {
      for (const auto& [name, map] : strategy.items()) {
        const auto original = cfg::original_key(name);
        if ((original == "config_options" || original == "extra") && repeats(map)) return true;
      }
    } else if (strategy.is_array()) {
      for (size_t i = 0; i < strategy.size() && i < 2; ++i) {
        if (repeats(strategy[i])) return true;
      }
    }
  }
  return false;
}

void filter_strategy_options(cfg::OptionMap& options) {
  static zqh_common::RateLimiter limiter(std::chrono::seconds(600));
  std::string list;
  for (std::string_view key : kStrategyDeniedKeys) {
    auto it = options.find(std::string(key));
    if (it == options.end()) continue;
    list += (list.empty() ? "\"" : ", \"") + std::string(key) + "\"";
    options.erase(it);
  }
  if (list.empty()) return;
  if (auto count = limiter.check())
    ZLOG_WARN(kLog, "{}", zqh_common::RateLimiter::with_count("Rejected heartbeat strategy options: [" + list + "]", *count));
}

zqh_common::Task<zqh_common::Result<void>> apply_strategy(nlohmann::json strategy) {
  static zqh_common::RateLimiter rejected(std::chrono::seconds(600));
  auto options = read_strategy_options(strategy);
  if (!options) co_return zqh_common::Result<void>();
  filter_strategy_options(*options);
  cfg::OptionMap merged = cfg::Config::get_options();
  const cfg::OptionMap defaults = cfg::DEFAULT_SETTINGS.snapshot();
  for (const auto& [key, value] : *options) {
    if (!value.empty()) {
      merged[key] = value;
      continue;
    }
    auto standard = defaults.find(key);
    if (standard != defaults.end() && !standard->second.empty())
      merged[key] = "";
    else
      merged.erase(key);
  }
  // The services that read an option when they start (the rendezvous mediators, the audio
  // service) restart on a change, as for options written through the settings; the options
  // stored before a refused policy update count too.
  ipc::OptionChangeWatch watch;
  if (trusted_devices::trusted_device_policy_changed(merged)) {
    const cfg::OptionMap current = cfg::Config::get_options();
    cfg::OptionMap without_policy = merged;
    for (const char* key : kPolicyKeys) {
      auto it = current.find(key);
      if (it == current.end())
        without_policy.erase(key);
      else
        without_policy[key] = it->second;
    }
    cfg::Config::set_options(std::move(without_policy));
    zqh_common::Result<void> applied = co_await trusted_devices::apply_options_async(merged);
    watch.release();
    if (!applied) {
      if (auto count = rejected.check())
        ZLOG_ERROR(kLog, "{}",
                   zqh_common::RateLimiter::with_count("Strategy update rejected: " + applied.error().message, *count));
      co_return applied;
    }
  } else {
    cfg::Config::set_options(std::move(merged));
    watch.release();
  }
  ZLOG_INFO(kLog, "strategy updated");
  co_return zqh_common::Result<void>();
}

int64_t strategy_timestamp() {
  const std::string text = cfg::LocalConfig::get_option(kStrategyTimestampOption);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

void take_strategy_timestamp(const nlohmann::json& reply, int64_t sent) {
  if (!reply.is_object()) return;
  auto it = reply.find("modified_at");
  if (it == reply.end() || !it->is_number_integer()) return;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return;
  const int64_t value = it->get<int64_t>();
  if (value == sent) return;
  cfg::LocalConfig::set_option(kStrategyTimestampOption, std::to_string(value));
}

}  // namespace vantor::zqhs_http
