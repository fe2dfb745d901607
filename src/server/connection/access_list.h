#pragma once

// The owner's access lists: "whitelist" (peer IP addresses and CIDR blocks, checked when a
// connection starts) and "id-whitelist" (peer ID patterns, checked at login). The ID list
// compares the ID the peer declares: it is a filter in front of the password, never a
// replacement for it.

#include <boost/asio/ip/address.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vantor::server {

// Entries separated by commas, each trimmed; empty entries dropped.
std::vector<std::string> split_access_list(std::string_view option_text);

// "*" any run (the empty one too), "?" exactly one character; case-insensitive; the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

// True for an empty list, or when a pattern matches the whole ID or its head (before "@").
bool id_matches_access_list(const std::vector<std::string>& patterns, std::string_view peer_id);

// True for an empty list, a list holding "0.0.0.0", or an entry (address or CIDR block) that
// contains `ip`.
bool ip_allowed_by_list(const std::vector<std::string>& entries, const boost::asio::ip::address& ip);

}  // namespace vantor::server
