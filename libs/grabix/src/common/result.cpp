/*
 * Builds the error texts for failed library calls: the two differ in the errcode field and share
 * one helper for the caller's place.
 */
#include "libs/grabix/src/common/result.h"

#include <fmt/format.h>

namespace grabix {

static std::string location_text(const CallSite& where) {
  return fmt::format("{}:{}:{}", where.file, where.line, where.column);
}

std::string call_error_text(long long code, CallSite where) {
  return fmt::format("errcode={} {}", code, location_text(where));
}

std::string null_error_text(CallSite where) {
  return fmt::format("errcode=null {}", location_text(where));
}

}  // namespace grabix
