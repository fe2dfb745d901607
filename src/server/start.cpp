#include "src/server/start.h"

#include "src/rendezvous_mediator/mediator.h"
#include "src/server/direct_access.h"

namespace vantor::server {

void start_listeners(zqh_common::TaskScope& scope, const ServerPtr& server) {
  scope.spawn(run_direct_access_server(server));
  scope.spawn(rendezvous_mediator::start_all_mediators(server));
}

}  // namespace vantor::server
