#include "libs/base/src/wire/login_rules.h"

#include <algorithm>

namespace base::login {

std::string retry_wait_text(std::chrono::milliseconds remaining) {
  const long long ms = std::max<long long>(remaining.count(), 0);
  const long long n = std::max<long long>((ms + 999) / 1000, 1);
  return "Please try again in " + std::to_string(n) + (n == 1 ? " second." : " seconds.");
}

std::string ipv6_prefix_blocked_text(int prefix_length) {
  return "Too many wrong attempts for IPv6 prefix /" + std::to_string(prefix_length);
}

}  // namespace base::login
