#include "src/server/connection/access_list.h"

#include <boost/algorithm/string.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <algorithm>
#include <optional>

namespace vantor::server {

std::vector<std::string> split_access_list(std::string_view option_text) {
  std::vector<std::string> parts, out;
  boost::split(parts, option_text, boost::is_any_of(","));
  for (auto& p : parts) {
    boost::trim(p);
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

bool glob_match(std::string_view pattern_in, std::string_view text_in) {
  std::string p = boost::to_lower_copy(boost::trim_copy(std::string(pattern_in)));
  std::string t = boost::to_lower_copy(boost::trim_copy(std::string(text_in)));
  size_t pi = 0, ti = 0;
  std::optional<std::pair<size_t, size_t>> star;  // (pattern index of "*", text index then)
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = {pi, ti};
      ++pi;
    } else if (star) {
      pi = star->first + 1;
      ti = ++star->second;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool id_matches_access_list(const std::vector<std::string>& patterns, std::string_view peer_id) {
  if (patterns.empty()) return true;
  auto head = peer_id.substr(0, peer_id.find('@'));
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, peer_id) || glob_match(p, head); });
}

namespace {

// A link-local peer comes with the interface it arrived on, which an entry does not name: the
// address alone is compared (a block keeps the peer's interface otherwise, and never matches).
boost::asio::ip::address without_scope(const boost::asio::ip::address& a) {
  if (!a.is_v6()) return a;
  return boost::asio::ip::address_v6(a.to_v6().to_bytes());
}

}  // namespace

bool ip_allowed_by_list(const std::vector<std::string>& entries, const boost::asio::ip::address& peer) {
  if (entries.empty()) return true;
  const boost::asio::ip::address ip = without_scope(peer);
  for (const auto& e : entries) {
    if (e == "0.0.0.0") return true;
    boost::system::error_code ec;
    if (e.find('/') == std::string::npos) {
      auto a = boost::asio::ip::make_address(e, ec);
      if (!ec && without_scope(a) == ip) return true;
      continue;
    }
    if (ip.is_v4()) {
      auto net = boost::asio::ip::make_network_v4(e, ec);
      if (!ec) {
        auto masked = boost::asio::ip::make_network_v4(ip.to_v4(), net.prefix_length()).canonical();
        if (masked == net.canonical()) return true;
      }
    } else {
      auto net = boost::asio::ip::make_network_v6(e, ec);
      if (!ec) {
        auto masked = boost::asio::ip::make_network_v6(ip.to_v6(), net.prefix_length()).canonical();
        if (masked == net.canonical()) return true;
      }
    }
  }
  return false;
}

}  // namespace vantor::server
