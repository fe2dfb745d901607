#pragma once

// `Config`, `Config2` and the proxy setting in the JSON contents of the messages that the
// user's processes and the root service exchange ("SyncConfig", "Socks", "SocksWs",
// "OnlineStatus"). Records travel field for field as held in memory.
//
// Readers give nothing for an unreadable content. A lenient field takes its default when its
// value has the wrong kind or shape; the strict fields "socks" and "trusted_devices_v2", a
// repeated key in a record object and a wrong number of elements make the content unreadable.

#include <optional>
#include <utility>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/json_strict.h"

namespace zqh_common::config {

Json to_json(const Config& config);
Json to_json(const Config2& config);
Json to_json(const Socks5Server& socks);
std::optional<Config> config_from_json(const Json& value);
std::optional<Config2> config2_from_json(const Json& value);
std::optional<Socks5Server> socks_from_json(const Json& value);

// One TOML value and its JSON form.
Json toml_to_json(const toml::node& node);
std::optional<TomlValue> toml_from_json(const Json& value);

// A content that was read: `request` when it was null, else the payload.
template <typename T>
struct Content {
  bool request = false;
  T payload{};
};

using ConfigPair = std::pair<Config, Config2>;
Json sync_config_content(const std::optional<ConfigPair>& pair);
std::optional<Content<ConfigPair>> read_sync_config_content(const Json& content);

Json socks_content(const std::optional<Socks5Server>& socks);
std::optional<Content<std::optional<Socks5Server>>> read_socks_content(const Json& content);

using SocksWs = std::pair<std::optional<Socks5Server>, std::string>;
Json socks_ws_content(const std::optional<SocksWs>& value);
std::optional<Content<SocksWs>> read_socks_ws_content(const Json& content);

using OnlineStatus = std::pair<int64_t, bool>;
Json online_status_content(const std::optional<OnlineStatus>& value);
std::optional<Content<OnlineStatus>> read_online_status_content(const Json& content);

}  // namespace zqh_common::config
