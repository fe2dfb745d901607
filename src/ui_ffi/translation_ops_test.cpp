// test-label: api
// The UI's text translation and language list through their exports.
#include "src/ui_ffi/operations.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using namespace testkit::wire_calls;

TEST(TranslationOps, TranslateTakesTheUiLocaleAndTheLanguageListIsItsJsonText) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  EXPECT_EQ(sync(wire_translate(text("Stop service"), text("fa-IR"))), json::array({"توقف سرویس", true}));
  EXPECT_EQ(sync(wire_translate(text("Show Lumeo"), text("en-US"))), json::array({"Show Vantor", true}));
  EXPECT_EQ(sync(wire_translate(text("Requires at least {6} characters"), text("de"))),
            json::array({"Requires at least 6 characters", true}));
  EXPECT_EQ(reply(15001, [](int64_t p) { wire_main_get_langs(p); }),
            json::array({0, R"json([["en","English (en)"],["fa","فارسی (fa)"]])json"}));
}

}  // namespace
}  // namespace vantor::ui_ffi
