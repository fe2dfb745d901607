#include "src/privacy_mode/registry.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/server/connection/close_requests.h"
#include "src/server/connection/session_registry.h"

namespace vantor::privacy_mode {

namespace {

auto log() { return zqh_common::log::target("vantor::privacy_mode"); }

constexpr const char* kOccupied = "Privacy occupied by another one.";
constexpr const char* kNotOwner = "Failed to turn off privacy mode that belongs to someone else.";

TurnResult done(bool on) { return {TurnResult::Done, on, {}}; }
TurnResult failed(std::string error) { return {TurnResult::Failed, false, std::move(error)}; }

}  // namespace

PrivacyMode::PrivacyMode(std::string key, std::shared_ptr<Platform> platform)
    : key_(std::move(key)), platform_(std::move(platform)) {}

PrivacyMode::~PrivacyMode() { clear(); }

void PrivacyMode::clear() {
  platform_->set_privacy(false);
  owner_ = 0;
}

TurnResult PrivacyMode::check_on(int32_t conn_id) const {
  if (conn_id == owner_) return done(true);
  if (owner_ != 0) return failed(kOccupied);
  return done(false);
}

TurnResult PrivacyMode::turn_on(int32_t conn_id) {
  auto check = check_on(conn_id);
  if (check.kind != TurnResult::Done || check.on) return check;
  if (!platform_->set_privacy(true)) return failed("Failed to turn on privacy mode");
  owner_ = conn_id;
  return done(true);
}

TurnResult PrivacyMode::check_off(int32_t conn_id) const {
  if (conn_id != owner_ && conn_id != 0 && owner_ != 0) return failed(kNotOwner);
  return done(false);
}

TurnResult PrivacyMode::turn_off(int32_t conn_id) {
  auto check = check_off(conn_id);
  if (check.kind != TurnResult::Done) return check;
  if (!platform_->set_privacy(false)) return failed("Failed to turn off privacy mode");
  owner_ = 0;
  return done(false);
}

std::optional<int32_t> PrivacyMode::take_owner_if_platform_ended() {
  if (owner_ == 0 || platform_->active()) return std::nullopt;
  return std::exchange(owner_, 0);
}

Registry::Registry(std::map<std::string, Factory> impls, std::string default_key,
                   std::function<std::string()> option_key)
    : impls_(std::move(impls)), default_key_(std::move(default_key)), option_key_(std::move(option_key)) {}

std::string Registry::choose_key(const std::string& requested) const {
  if (impls_.count(requested)) return requested;
  if (auto option = option_key_(); impls_.count(option)) return option;
  return default_key_;
}

void Registry::ensure_current() const {
  if (created_) return;
  created_ = true;
  const auto key = choose_key("");
  if (auto it = impls_.find(key); it != impls_.end()) current_ = it->second(key);
}

bool Registry::is_in_privacy_mode() const {
  std::lock_guard lock(mutex_);
  ensure_current();
  return current_ && current_->owner_conn_id() != 0;
}

std::optional<std::string> Registry::current_impl_key() const {
  std::lock_guard lock(mutex_);
  ensure_current();
  if (!current_) return std::nullopt;
  return current_->impl_key();
}

bool Registry::is_current_impl(const std::string& key) const {
  std::lock_guard lock(mutex_);
  ensure_current();
  return current_ && current_->impl_key() == key;
}

std::optional<int32_t> Registry::owner() const {
  std::lock_guard lock(mutex_);
  ensure_current();
  if (!current_) return std::nullopt;
  return current_->owner_conn_id();
}

TurnResult Registry::turn_on(const std::string& requested, int32_t conn_id) {
  std::lock_guard lock(mutex_);
  ensure_current();
  const auto key = choose_key(requested);
  bool switch_needed = !key.empty();
  if (current_) {
    auto check = current_->check_on(conn_id);
    if (check.kind != TurnResult::Done) return check;
    const bool same_key = current_->impl_key() == key;
    if (check.on && same_key) return done(true);
    switch_needed = !same_key;
  }
  if (switch_needed) {
    auto it = impls_.find(key);
    if (it == impls_.end()) return failed("Unsupported privacy mode: " + key);
    if (current_) current_->clear();
    current_ = it->second(key);
  }
  if (!current_) return {};
  return current_->turn_on(conn_id);
}

TurnResult Registry::turn_off(int32_t conn_id) {
  std::lock_guard lock(mutex_);
  ensure_current();
  if (!current_) return {};
  return current_->turn_off(conn_id);
}

void Registry::owner_ended(int32_t conn_id) {
  std::lock_guard lock(mutex_);
  ensure_current();
  if (!current_ || conn_id == 0 || current_->owner_conn_id() != conn_id) return;
  const auto result = current_->turn_off(conn_id);
  if (result.kind != TurnResult::Failed) return;
  log()->error("{} of connection {}, which ended: nobody owns privacy mode now", result.error, conn_id);
  current_->clear();
}

void Registry::close_connections(int32_t owner) {
  std::lock_guard lock(mutex_);
  ensure_current();
  if (!current_ || current_->owner_conn_id() != owner) return;
  for (const auto& conn : server::authed_conns()) {
    // File transfer, port forwarding, camera and terminal sessions stay open.
    if (conn.scope == server::SessionScope::Remote && conn.id != owner) server::request_privacy_close(conn.id);
  }
}

void Registry::switch_impl(const std::string& key) {
  std::lock_guard lock(mutex_);
  created_ = true;
  if (current_ && current_->impl_key() == key) return;
  auto it = impls_.find(key);
  if (it == impls_.end()) return;
  current_.reset();  // turns privacy mode off before the next one exists
  current_ = it->second(key);
}

void Registry::on_platform_ended() {
  std::optional<int32_t> owner;
  {
    std::lock_guard lock(mutex_);
    if (current_) owner = current_->take_owner_if_platform_ended();
  }
  if (!owner) return;
  log()->warn("Privacy mode ended by itself, telling connection {}", *owner);
  server::request_privacy_ended_notice(*owner);
}

}  // namespace vantor::privacy_mode
