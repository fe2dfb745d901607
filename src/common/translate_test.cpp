// test-label: ui
#include "src/common/translate.h"

#include <gtest/gtest.h>

namespace vantor::common {
namespace {

TEST(Translate, KeysGiveTheirEnglishTextAndPhrasesThemselves) {
  const std::pair<const char*, const char*> cases[] = {
      {"conn-e2ee-unavailable-tip",
       "End-to-end encryption is not available for this connection: the identity of the remote device cannot be "
       "verified. Continue only if you trust the network between you and that device."},
      {"Insecure Connection", "Insecure Connection"},
      {"Connection in progress. Please wait.", "Connection in progress. Please wait."},
      {"conn-e2ee-unavailable-tip ", "conn-e2ee-unavailable-tip "},  // keys match exactly
      {"", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(translate(name), text) << name;
}

}  // namespace
}  // namespace vantor::common
