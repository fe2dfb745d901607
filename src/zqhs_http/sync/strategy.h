#pragma once

// Options the API server pushes to a managed device with a heartbeat reply ("strategy"), and
// the strategy timestamp the device reports back ("modified_at"). Server addresses, keys,
// second-factor and trusted-device settings, access control, network paths and presets are
// never taken from the server; the rest goes to the server-side options, and a change of the
// trusted-device policy goes through the grant handling.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/error.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantor::zqhs_http {

// Keys a strategy may not set.
inline constexpr std::array<std::string_view, 45> kStrategyDeniedKeys = {
    "custom-rendezvous-server", "rendezvous-servers", "api-server", "relay-server", "key", "ice-servers",
    "allow-insecure-tls-fallback", "allow-websocket", "websocket-port", "2fa", "bot",
    // Where the bot token and each login's code are posted.
    "telegram-bot-api",
    "preset-address-book-password", "enable-trusted-devices", "trusted-device-expiration-days",
    "preset-address-book-name", "preset-address-book-tag", "preset-address-book-alias", "preset-address-book-note",
    "preset-device-name", "preset-device-username", "preset-note", "windows-service-video-save-directory",
    "stop-service", "reg_recovery",
    // Who may connect and how a login is checked.
    "whitelist", "id-whitelist", "approve-mode", "verification-method", "access-mode",
    "allow-logon-screen-password", "allow-numeric-one-time-password", "temporary-password-length",
    "allow-only-conn-window-open", "allow-hide-cm",
    // Which way the traffic goes.
    "direct-server", "direct-access-port", "proxy-url", "proxy-username", "proxy-password", "socks",
    "local-ip-addr", "other-server-key", "force-always-relay", "relay-fallback-delay"};

// The local option holding the strategy timestamp as decimal text.
inline constexpr const char* kStrategyTimestampOption = "strategy_timestamp";

// The option map of a "strategy" value (an object with "config_options" and "extra", or an
// array of the two); none when it is not a strategy. "extra" is checked, not used.
std::optional<zqh_common::config::OptionMap> read_strategy_options(const nlohmann::json& strategy);

// Whether the "strategy" of a heartbeat reply's text gives a member twice (in the strategy
// object or in one of its two maps), which makes it invalid. The ordinary parse keeps the
// last of repeated members, so this looks at the text.
bool strategy_gives_a_member_twice(std::string_view reply_text);

// Removes the denied keys, warning (rate-limited) with the list of those it removed.
void filter_strategy_options(zqh_common::config::OptionMap& options);

// Applies a "strategy" value: an invalid one is ignored (success). An error is the refused
// trusted-device policy change; the other options are stored by then.
zqh_common::Task<zqh_common::Result<void>> apply_strategy(nlohmann::json strategy);

// The stored timestamp; empty or unreadable text is 0.
int64_t strategy_timestamp();
// Stores the reply's "modified_at" when it is a 64-bit integer other than `sent`.
void take_strategy_timestamp(const nlohmann::json& reply, int64_t sent);

}  // namespace vantor::zqhs_http
