#include "src/ui_session_interface/session_tasks.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/common/http.h"

#include <nlohmann/json.hpp>

namespace vantor::ui_session_interface {

zqh_common::Task<void> run_port_forward_task(port_forward::ListenerParams params) {
  co_await port_forward::run_port_forward_listener(std::move(params));
}

zqh_common::Task<void> send_note_task(std::string url, std::string header, std::string id, uint64_t session_id,
                                      std::string note) {
  const nlohmann::json body = {{"id", std::move(id)}, {"session_id", session_id}, {"note", std::move(note)}};
  auto sent = co_await common::post_request(std::move(url), body.dump(), std::move(header));
  if (!sent) zqh_common::log::log_dropped("vantor::ui_session_interface", sent.error().message);
}

}  // namespace vantor::ui_session_interface
