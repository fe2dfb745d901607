#include "src/platform/delegate/delegate.h"

#include "libs/zqh_common/src/config/record_file.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/common/utils.h"
#include "src/ui_ffi/vantor_wire.h"

#include <cstring>
#include <string>

namespace vantor::platform::delegate {

namespace {

void hand_off(std::string url) {
  common::spawn_thread([url = std::move(url)]() mutable { common::send_url_to_running_instance(std::move(url)); });
}

}  // namespace

bool reopen_hands_off(std::string_view first_argument) {
  return first_argument == "--cm" || first_argument == "--tray" || first_argument == "--server";
}

void handle_reopen_from_icon() {
  zqh_common::log::target("vantor::platform::linux")->debug("icon clicked on finder");
  if (reopen_hands_off(common::first_argument())) hand_off("");
}

}  // namespace vantor::platform::delegate

extern "C" void handle_open_urls(const char* const* urls, size_t count) {
  namespace delegate = vantor::platform::delegate;
  for (size_t i = 0; i < count; ++i) {
    if (!urls[i]) continue;
    std::string url = zqh_common::config::utf8_lossy(std::string_view(urls[i], std::strlen(urls[i])));
    // A link's query can carry a password or a token: it stays out of the log.
    zqh_common::log::target("vantor::platform::delegate")->debug("URL received: {}", url.substr(0, url.find('?')));
    delegate::hand_off(std::move(url));
  }
}

extern "C" bool service_should_handle_reopen() {
  zqh_common::log::target("vantor::platform::delegate")->debug("Invoking the main process");
  vantor::platform::delegate::hand_off("");
  return false;
}

extern "C" void handle_applicationShouldOpenUntitledFile() { vantor::platform::delegate::handle_reopen_from_icon(); }
