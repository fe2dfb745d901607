#pragma once

// The process-wide privacy-mode registry behind `Backend`: a table of implementations by key,
// the one current implementation, and the owner rules that decide which connection may turn
// privacy mode on or off. What actually hides the screens and blocks local input is a
// `Platform`; the registry calls it with its own mutex held (lock order: registry, then the
// platform's own locks), so a platform must never call back into the registry on the calling
// thread.

#include "src/privacy_mode/privacy_mode.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantor::privacy_mode {

class Platform {
 public:
  virtual ~Platform() = default;
  // True when privacy mode is on (or off) at the platform level afterwards.
  virtual bool set_privacy(bool on) = 0;
  virtual bool active() const = 0;
};

// One implementation: its key, the owner connection (0: none) and the owner rules.
class PrivacyMode {
 public:
  PrivacyMode(std::string key, std::shared_ptr<Platform> platform);
  ~PrivacyMode();  // turns privacy mode off
  PrivacyMode(const PrivacyMode&) = delete;
  PrivacyMode& operator=(const PrivacyMode&) = delete;

  // Turns privacy mode off and forgets the owner.
  void clear();
  TurnResult turn_on(int32_t conn_id);
  TurnResult turn_off(int32_t conn_id);
  int32_t owner_conn_id() const { return owner_; }
  const std::string& impl_key() const { return key_; }
  TurnResult check_on(int32_t conn_id) const;
  TurnResult check_off(int32_t conn_id) const;
  // The platform ended privacy mode by itself: forget the owner, and answer who it was.
  std::optional<int32_t> take_owner_if_platform_ended();

 private:
  std::string key_;
  std::shared_ptr<Platform> platform_;
  int32_t owner_ = 0;
};

using Factory = std::function<std::unique_ptr<PrivacyMode>(const std::string& key)>;

class Registry final : public Backend {
 public:
  // `option_key` reads the "privacy-mode-impl-key" option; `default_key` must be in `impls`.
  Registry(std::map<std::string, Factory> impls, std::string default_key, std::function<std::string()> option_key);

  bool is_supported() const override { return !default_key_.empty(); }
  bool is_in_privacy_mode() const override;
  std::optional<std::string> current_impl_key() const override;
  bool is_current_impl(const std::string& key) const override;
  std::optional<int32_t> owner() const override;
  TurnResult turn_on(const std::string& key, int32_t conn_id) override;
  TurnResult turn_off(int32_t conn_id) override;
  void owner_ended(int32_t conn_id) override;
  // Asks every other authorised remote-desktop connection to close when `owner` owns privacy mode.
  void close_connections(int32_t owner) override;

  // Makes the implementation with `key` current (unknown keys change nothing).
  void switch_impl(const std::string& key);
  // The platform ended privacy mode on its own: the owner is forgotten and its connection
  // tells its peer. Called from any thread but the one inside a registry call.
  void on_platform_ended();

 private:
  std::string choose_key(const std::string& requested) const;
  // The current implementation is made at the first use of the registry, queries included.
  void ensure_current() const;  // mutex held

  mutable std::mutex mutex_;
  mutable bool created_ = false;
  mutable std::unique_ptr<PrivacyMode> current_;
  std::map<std::string, Factory> impls_;
  std::string default_key_;
  std::function<std::string()> option_key_;
};

}  // namespace vantor::privacy_mode
