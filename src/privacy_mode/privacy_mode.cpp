#include "src/privacy_mode/privacy_mode.h"

#include "libs/zqh_common/src/lib/log.h"

#include <mutex>

namespace vantor::privacy_mode {

namespace {

class Unsupported final : public Backend {
 public:
  bool is_supported() const override { return false; }
  bool is_in_privacy_mode() const override { return false; }
  std::optional<std::string> current_impl_key() const override { return std::nullopt; }
  bool is_current_impl(const std::string&) const override { return false; }
  std::optional<int32_t> owner() const override { return std::nullopt; }
  TurnResult turn_on(const std::string&, int32_t) override { return {}; }
  TurnResult turn_off(int32_t) override { return {}; }
  void owner_ended(int32_t) override {}
  void close_connections(int32_t) override {}
};

std::mutex mutex;
std::shared_ptr<Backend> installed;

}  // namespace

void set_backend(std::shared_ptr<Backend> b) {
  std::lock_guard lock(mutex);
  installed = std::move(b);
}

std::shared_ptr<Backend> backend() {
  std::lock_guard lock(mutex);
  if (!installed) installed = std::make_shared<Unsupported>();
  return installed;
}

void privacy_mode_off_before_lock(int32_t conn_id) {
  auto privacy = backend();
  if (privacy->owner() != conn_id) return;
  const auto result = privacy->turn_off(conn_id);
  if (result.kind == TurnResult::Failed)
    zqh_common::log::target("vantor::privacy_mode")->error("Failed to turn off privacy mode before locking: {}", result.error);
}

}  // namespace vantor::privacy_mode
