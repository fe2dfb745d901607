#include "src/server/start.h"

#include "src/server/direct_access.h"

namespace vantor::server {

void start_listeners(zqh_common::TaskScope& scope, const ServerPtr& server) {
  scope.spawn(run_direct_access_server(server));
}

}  // namespace vantor::server
