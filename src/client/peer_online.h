#pragma once

// Online states of known peers for the user interface's peer lists, asked of the rendezvous
// server in one request per list.
//
// One query thread per process runs `run_query_onlines` for the life of the process; the user
// interface hands it lists with `query_onlines` from any thread. One list can wait while a query
// runs; further lists are dropped, so a user interface that refreshes often builds no queue.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"

#include <functional>
#include <string>
#include <vector>

namespace vantor::client {

// Receives the answer of one query: the ids online and offline, each in the order asked.
using OnlinesResult = std::function<void(const std::vector<std::string>& onlines, const std::vector<std::string>& offlines)>;
// The current rendezvous server, "host:port".
using ServerPicker = std::function<zqh_common::Task<std::string>()>;

// The query address of a rendezvous server: its port minus one ("[v6]:port" keeps its brackets).
zqh_common::Result<std::string> online_query_address(const std::string& server);

// Asks `server` for the states of `ids`. Every id is reported offline when the server cannot be
// reached or the request cannot be sent; nothing is reported when the answer is missing, foreign
// or too short.
zqh_common::Task<void> query_online_states(std::string server, std::vector<std::string> ids, OnlinesResult deliver);

// The query thread's body: installs its request slot (replacing an earlier thread's, which then
// ends) and answers lists until the slot is replaced.
void run_query_onlines(ServerPicker pick_server, OnlinesResult deliver);

// Hands `ids` to the query thread without waiting; fails with "No tx_query_onlines" when no
// thread has started.
zqh_common::Result<void> query_onlines(std::vector<std::string> ids);

}  // namespace vantor::client
