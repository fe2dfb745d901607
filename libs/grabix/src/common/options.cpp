#include "libs/grabix/src/common/options.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/peer_profile.h"

namespace grabix {

std::string ConfigOptionStore::get_option(const std::string& key) const {
  return zqh_common::config::Config::get_option(key);
}

void ConfigOptionStore::set_option(const std::string& key, const std::string& value) {
  zqh_common::config::Config::set_option(key, value);
}

std::map<std::string, std::string> ConfigOptionStore::peer_options(const std::string& peer_id) const {
  return zqh_common::config::PeerProfile::load(peer_id).options;
}

std::string MemoryOptionStore::get_option(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = options_.find(key);
  return it == options_.end() ? std::string() : it->second;
}

void MemoryOptionStore::set_option(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (value.empty()) {
    options_.erase(key);
  } else {
    options_[key] = value;
  }
}

std::map<std::string, std::string> MemoryOptionStore::peer_options(const std::string& peer_id) const {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer_id);
  return it == peers_.end() ? std::map<std::string, std::string>() : it->second;
}

void MemoryOptionStore::set_peer_option(const std::string& peer_id, const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  peers_[peer_id][key] = value;
}

namespace {
std::mutex store_mutex;
std::shared_ptr<OptionStore>& installed_store() {
  static std::shared_ptr<OptionStore> store = std::make_shared<ConfigOptionStore>();
  return store;
}
}  // namespace

void install_option_store(std::shared_ptr<OptionStore> store) {
  std::lock_guard lock(store_mutex);
  installed_store() = std::move(store);
}

std::shared_ptr<OptionStore> option_store() {
  std::lock_guard lock(store_mutex);
  return installed_store();
}

}  // namespace grabix
