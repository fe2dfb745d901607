#include "src/updater/updater.h"

#include "src/server/connection/session_registry.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace vantor::updater {
namespace {

std::mutex slot_mutex;
// Nothing fills it in this system: no source of signed metadata serves this route.
std::optional<update_hash::VerifiedUpdate> verified_slot;

std::atomic<uint64_t> controlling_sessions{0};

}  // namespace

zqh_common::Result<update_hash::VerifiedUpdate> verified_update_for_url(std::string_view url) {
  std::lock_guard lock(slot_mutex);
  if (!verified_slot || verified_slot->url != url)
    return zqh_common::Error::invalid_input("update artifact was not verified");
  return *verified_slot;
}

void set_controlling_session_count(uint64_t count) { controlling_sessions.store(count); }
uint64_t controlling_session_count() { return controlling_sessions.load(); }

bool has_no_active_connections() {
  if (!server::live_conn_ids().empty()) return false;
  return controlling_sessions.load() == 0;
}

}  // namespace vantor::updater
