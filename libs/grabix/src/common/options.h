// Where the codec layer reads and stores settings: the server options ("av1-test") and the
// per-peer options ("codec-preference", "i444"). The configuration store serves by default;
// tests install an in-memory store.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace grabix {

class OptionStore {
 public:
  virtual ~OptionStore() = default;
  // The server option's value, empty when unset.
  virtual std::string get_option(const std::string& key) const = 0;
  virtual void set_option(const std::string& key, const std::string& value) = 0;
  // The options table of a peer's profile, empty when the peer has none.
  virtual std::map<std::string, std::string> peer_options(const std::string& peer_id) const = 0;
};

// The process's configuration: server options and peer profiles.
class ConfigOptionStore final : public OptionStore {
 public:
  std::string get_option(const std::string& key) const override;
  void set_option(const std::string& key, const std::string& value) override;
  std::map<std::string, std::string> peer_options(const std::string& peer_id) const override;
};

class MemoryOptionStore final : public OptionStore {
 public:
  std::string get_option(const std::string& key) const override;
  void set_option(const std::string& key, const std::string& value) override;
  std::map<std::string, std::string> peer_options(const std::string& peer_id) const override;
  void set_peer_option(const std::string& peer_id, const std::string& key, const std::string& value);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> options_;
  std::map<std::string, std::map<std::string, std::string>> peers_;
};

void install_option_store(std::shared_ptr<OptionStore> store);
std::shared_ptr<OptionStore> option_store();

}  // namespace grabix
