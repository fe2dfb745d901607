#include "src/platform/linux/console_owner.h"

#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vantor::platform {

std::string get_console_owner(std::string_view flag) {
  char* session = nullptr;
  uid_t uid = 0;
  const int r = sd_seat_get_active("seat0", &session, &uid);
  std::free(session);
  if (r < 0) return {};
  if (flag == "-n") return std::to_string(uid);
  if (flag != "-l") return {};
  std::vector<char> buf(16'384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return {};
  return found->pw_name;
}

}  // namespace vantor::platform
