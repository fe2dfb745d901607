// Bodies of the main window's LAN and online-state operations: the LAN peer list (answered or
// pushed on the "main" stream), a discovery scan on a thread of its own, removing a discovered
// peer, and the online-state worker's answers.
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/ipc/client.h"
#include "src/lan/discover.h"
#include "src/ui_ffi/main_misc.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/ui_session_interface/global_events.h"

#include <boost/algorithm/string/join.hpp>
#include <nlohmann/json.hpp>


namespace vantor::ui_ffi {

namespace cfg = zqh_common::config;

namespace {

constexpr const char* kLanTarget = "vantor::lan";

std::string lan_peers_text() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : cfg::LanPeers::load()) {
    list.push_back({{"id", p.id}, {"username", p.username}, {"hostname", p.hostname}, {"platform", p.platform}});
  }
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void push_load_lan_peers() {
  ui_session_interface::push_global_event("main",
                                          nlohmann::json{{"name", "load_lan_peers"}, {"peers", lan_peers_text()}}.dump());
}

}  // namespace

void push_query_onlines_result(const std::vector<std::string>& onlines, const std::vector<std::string>& offlines) {
  ui_session_interface::push_global_event("main", nlohmann::json{{"name", "callback_query_onlines"},
                                                                 {"onlines", boost::algorithm::join(onlines, ",")},
                                                                 {"offlines", boost::algorithm::join(offlines, ",")}}
                                                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace ops {

Reply<std::string> main_get_lan_peers() { return lan_peers_text(); }
Reply<void> main_load_lan_peers() {
  push_load_lan_peers();
  return {};
}
Reply<void> main_discover() {
  // No thread to scan on (resources exhausted) refuses the scan; it does not end the program.
  try {
    common::spawn_thread([] {
      auto scan = ipc::run_blocking(lan::lan_discover(&push_load_lan_peers));
      if (!scan) ZLOG_DEBUG(kLanTarget, "discovery: {}", scan.error().message);
    });
  } catch (const std::exception& e) {
    ZLOG_ERROR(kLanTarget, "discovery: {}", e.what());
    return zqh_common::Error::other(e.what());
  }
  return {};
}
Reply<void> main_remove_discovered(std::string id) {
  lan::remove_discovered(id);
  return {};
}
}  // namespace ops
}  // namespace vantor::ui_ffi
