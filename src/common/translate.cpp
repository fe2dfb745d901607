#include "src/common/translate.h"

#include <string_view>
#include <utility>

namespace vantor::common {

namespace {

// Keys whose English text is not the key itself.
constexpr std::pair<std::string_view, std::string_view> kEnglish[] = {
    {"conn-e2ee-unavailable-tip",
     "End-to-end encryption is not available for this connection: the identity of the remote device cannot be "
     "verified. Continue only if you trust the network between you and that device."},
};

}  // namespace

std::string translate(const std::string& name) {
  for (const auto& [key, text] : kEnglish) {
    if (key == name) return std::string(text);
  }
  return name;
}

}  // namespace vantor::common
