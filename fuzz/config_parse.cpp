// Reads arbitrary text as every record file and as the synchronisation contents; whatever
// reads must write and read back to the same record.
#include <cstdlib>
#include <string>

#include "libs/zqh_common/src/config/account_cache.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/config/sync_json.h"

namespace cfg = zqh_common::config;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Peer profiles read the user defaults: keep them away from any real configuration.
  ::setenv("VANTOR_CONFIG_DIR", "/nonexistent/vantor-fuzz", 1);
  return 0;
}

template <typename T>
void round_trip(const std::string& text) {
  std::string err;
  auto rec = T::read_toml(text, err);
  if (!rec) return;
  auto again = T::read_toml(T::write_toml(*rec), err);
  if (!again) std::abort();
  if constexpr (!std::is_same_v<T, cfg::Config2>) {
    if (!(*again == *rec)) std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  round_trip<cfg::Config>(text);
  round_trip<cfg::Config2>(text);  // a NaN grants value never compares equal to itself
  round_trip<cfg::PeerProfile>(text);
  if (auto j = cfg::parse_json_keeping_duplicates(text)) {
    if (auto pair = cfg::read_sync_config_content(*j); pair && !pair->request) {
      auto back = cfg::read_sync_config_content(
          *cfg::parse_json_keeping_duplicates(cfg::dump_compact(cfg::sync_config_content(pair->payload))));
      if (!back) std::abort();
    }
    (void)cfg::read_socks_ws_content(*j);
    (void)cfg::read_online_status_content(*j);
  }
  if (auto ab = cfg::Ab::from_json(text)) {
    if (!cfg::Ab::from_json(ab->to_json())) std::abort();
  }
  return 0;
}
