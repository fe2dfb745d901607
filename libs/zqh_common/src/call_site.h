#pragma once

// Where a call was made, for error texts and log lines that name their caller. Every compiler we
// build with has __builtin_FILE and __builtin_LINE; std::source_location is not available to all
// of them (clang 14 with this standard library), so the column comes from whichever of the two
// the compiler has.

#if !(defined(__has_builtin) && __has_builtin(__builtin_COLUMN))
#include <source_location>
#endif

namespace zqh_common {

// Where a call was made. `CallSite::here()` as a default argument is evaluated at the
// caller's call site, so helpers taking `CallSite where = CallSite::here()` report their caller.
struct CallSite {
  const char* file;
  unsigned line;
  unsigned column;

#if defined(__has_builtin) && __has_builtin(__builtin_COLUMN)
  static constexpr CallSite here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                 unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  // GCC has no __builtin_COLUMN; its source location gives the same column it always reported.
  static constexpr CallSite here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                 unsigned column = std::source_location::current().column()) {
    return {file, line, column};
  }
#endif
};

}  // namespace zqh_common
