#pragma once

// The controlled side's answers to what a rendezvous server relays from a controlling peer:
// a punch-hole request, a local-address request and a relay request. Each runs as a task of its
// own, spawned by the mediator that received the message; each reports its own errors.

#include "libs/zqh_common/src/async/runtime.h"
#include "proto/rendezvous.pb.h"
#include "src/rendezvous_mediator/mediator_record.h"
#include "src/server/server.h"

namespace vantor::rendezvous_mediator {

zqh_common::Task<void> handle_punch_hole(zqh::PunchHole request, Mediator mediator, server::ServerPtr server);
zqh_common::Task<void> handle_intranet(zqh::FetchLocalAddr request, server::ServerPtr server, Mediator mediator);
zqh_common::Task<void> handle_request_relay(zqh::RequestRelay request, server::ServerPtr server, Mediator mediator);

}  // namespace vantor::rendezvous_mediator
