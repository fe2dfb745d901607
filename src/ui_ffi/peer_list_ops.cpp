// Bodies of the main window's peer-list operations: favourites, the stored peer profiles and
// their options, and the peer lists pushed on the "main" stream. Peer records never carry the
// stored password: their "hash" is always empty (`main_peer_has_password` tells if one exists).
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/ui_session_interface/global_events.h"

#include <nlohmann/json.hpp>

#include <set>

namespace vantor::ui_ffi {

namespace cfg = zqh_common::config;
using cfg::PeerProfile;

nlohmann::json peer_record(const std::string& id, const PeerProfile& p) {
  auto alias = p.options.find("alias");
  return {{"id", id},
          {"username", p.info.username},
          {"hostname", p.info.hostname},
          {"platform", p.info.platform},
          {"alias", alias == p.options.end() ? std::string() : alias->second},
          {"hash", ""}};
}

namespace {

std::string peer_list_text(const std::vector<PeerProfile::LoadedPeer>& peers) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : peers) list.push_back(peer_record(p.id, p.profile));
  return list.dump();
}

void push_main(const std::string& name, const std::string& peers) {
  ui_session_interface::push_global_event("main", nlohmann::json{{"name", name}, {"peers", peers}}.dump());
}

void edit_peer(const std::string& id, const std::function<void(PeerProfile&)>& change) {
  PeerProfile p = PeerProfile::load(id);
  change(p);
  PeerProfile::store(p, id);
}

void set_in(cfg::OptionMap& map, const std::string& k, const std::string& v) {
  if (v.empty()) {
    map.erase(k);
  } else {
    map[k] = v;
  }
}

std::string find_in(const cfg::OptionMap& map, const std::string& k) {
  auto it = map.find(k);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

namespace ops {

Reply<std::vector<std::string>> main_get_fav() { return cfg::LocalConfig::get_fav(); }

Reply<void> main_store_fav(std::vector<std::string> favs) {
  cfg::LocalConfig::set_fav(std::move(favs));
  return {};
}

Reply<std::string> main_get_peer_sync(std::string id) { return PeerProfile::load(id).to_ui_json().dump(); }

Reply<bool> main_peer_exists(std::string id) { return PeerProfile::exists(id); }

Reply<bool> main_peer_has_password(std::string id) { return !PeerProfile::load(id).password.empty(); }

Reply<void> main_forget_password(std::string id) {
  edit_peer(id, [](PeerProfile& p) { p.password.clear(); });
  return {};
}

Reply<void> main_remove_peer(std::string id) {
  PeerProfile::remove(id);
  return {};
}

Reply<std::string> main_get_peer_option_sync(std::string id, std::string key) {
  return find_in(PeerProfile::load(id).options, key);
}

Reply<std::string> main_get_peer_option(std::string id, std::string key) { return main_get_peer_option_sync(id, key); }

Reply<void> main_set_peer_option_sync(std::string id, std::string key, std::string value) {
  edit_peer(id, [&](PeerProfile& p) { set_in(p.options, key, value); });
  return {};
}

Reply<void> main_set_peer_option(std::string id, std::string key, std::string value) {
  return main_set_peer_option_sync(std::move(id), std::move(key), std::move(value));
}

Reply<void> main_set_peer_alias(std::string id, std::string alias) {
  return main_set_peer_option_sync(std::move(id), "alias", std::move(alias));
}

Reply<std::string> main_get_peer_ui_option_sync(std::string id, std::string k) {
  return find_in(PeerProfile::load(id).ui_options, k);
}

Reply<void> main_set_peer_ui_option_sync(std::string id, std::string k, std::string v) {
  edit_peer(id, [&](PeerProfile& p) { set_in(p.ui_options, k, v); });
  return {};
}

Reply<std::string> main_get_new_stored_peers() {
  auto ids = cfg::take_new_stored_peers();
  return nlohmann::json(std::vector<std::string>(ids.begin(), ids.end())).dump();
}

Reply<void> main_load_recent_peers() {
  auto peers = PeerProfile::peers(std::nullopt);
  push_main("load_recent_peers", peers.empty() ? std::string() : peer_list_text(peers));
  return {};
}

Reply<std::string> main_load_recent_peers_for_ab(std::string filter) {
  std::optional<std::vector<std::string>> ids;
  auto parsed = nlohmann::json::parse(filter, nullptr, false);
  if (parsed.is_array() && !parsed.empty() &&
      std::all_of(parsed.begin(), parsed.end(), [](const nlohmann::json& v) { return v.is_string(); })) {
    ids = parsed.get<std::vector<std::string>>();
  }
  return peer_list_text(PeerProfile::peers(ids));
}

Reply<void> main_load_fav_peers() {
  const auto favs = cfg::LocalConfig::get_fav();
  std::vector<PeerProfile::LoadedPeer> peers;
  if (!favs.empty()) peers = PeerProfile::peers(favs);
  std::set<std::string> listed;
  for (const auto& p : peers) listed.insert(p.id);
  const std::set<std::string> fav_set(favs.begin(), favs.end());
  for (const auto& lan : cfg::LanPeers::load()) {
    if (!fav_set.contains(lan.id) || listed.contains(lan.id)) continue;
    PeerProfile p = PeerProfile::default_profile();
    p.info = {lan.username, lan.hostname, lan.platform};
    peers.push_back({lan.id, {}, std::move(p)});
    listed.insert(lan.id);
  }
  push_main("load_fav_peers", peer_list_text(peers));
  return {};
}

}  // namespace ops
}  // namespace vantor::ui_ffi
