#pragma once

// What the shared helpers use of inter-process communication. The IPC module installs its
// implementation at start; until then (and in tests) the local fallback answers: options come
// from this process's configuration and no running instance is reachable.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"

#include <map>
#include <string>

namespace vantor::common {

class IpcServices {
 public:
  virtual ~IpcServices() = default;
  // The service process's options (the local ones when it does not answer).
  virtual zqh_common::Task<std::map<std::string, std::string>> get_options_async() = 0;
  // Hands a link to the running user-interface process.
  virtual zqh_common::Task<zqh_common::Result<void>> send_url_scheme(std::string url) = 0;
};

IpcServices& ipc_services();
// Installs `services` (nullptr: the local fallback). The caller keeps it alive.
void set_ipc_services(IpcServices* services);

}  // namespace vantor::common
