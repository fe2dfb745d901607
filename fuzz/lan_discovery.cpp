// Reads arbitrary bytes as a datagram that answers a LAN discovery scan, as the scan does with
// each one: what it keeps is a pong under a valid peer id; anything else is dropped.
#include "src/common/validators.h"
#include "src/lan/discover.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool invalid_id = false;
  const auto pong = vantor::lan::read_pong(std::span(data, size), invalid_id);
  if (pong && (invalid_id || pong->cmd() != "pong" || !vantor::common::is_valid_hostname(pong->id()))) std::abort();
  return 0;
}
