#include "libs/grabix/src/common/result.h"

#include <fmt/format.h>

namespace grabix {

static std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

std::string call_error_text(long long code, std::source_location where) {
  return fmt::format("errcode={} {}", code, location_text(where));
}

std::string null_error_text(std::source_location where) {
  return fmt::format("errcode=null {}", location_text(where));
}

}  // namespace grabix
