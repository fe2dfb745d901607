// test-label: account
// The update manifest: every field check and the RSA-PSS signature (per-run RSA-3072 keys made
// with the openssl tool), the fetch against a local HTTPS update server (sizes, statuses, the
// array form) and the answers of the check.
#include "src/updater/update_manifest.h"

#include "src/updater/update_test_support.h"
#include "src/version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace vantor::updater {
namespace {

using testkit::LocalHttpServer;

// Adds nothing of its own; it gives these tests a suite name, and with it one pair of keys for all
// of them.
class ManifestTest : public UpdateServerTest {};

// Each case starts from a valid manifest, is edited, signed, edited again and then verified.
TEST_F(ManifestTest, FieldChecksAndSignature) {
  using Edit = std::function<void(Manifest&)>;
  // An edit before signing leaves the signature valid, so the error must come from the field
  // check. An edit after signing breaks the signature if it touches a signed field.
  struct Case {
    const char* name;
    Edit before_signing;  // changes that are signed
    Edit after_signing;   // changes made after signing
    std::string error;    // empty: verifies
  };
  auto none = [](Manifest&) {};
  // The second platform case also breaks the signature, yet expects the platform's text, which
  // pins the order of the checks. The sizes sit on both sides of the limit: 2,147,483,648 passes
  // and 2,147,483,649 does not. In the padding case, six characters of base64 lack the two "="
  // that would complete the second group of four.
  const Case cases[] = {
      {"valid", none, none, ""},
      {"platform in another case", [](Manifest& m) { m.platform = "Linux"; }, none,
       "update manifest is for another platform"},
      {"another platform, bad signature too", none, [](Manifest& m) { m.platform = "mac"; },
       "update manifest is for another platform"},
      {"algorithm", none, [](Manifest& m) { m.algorithm = "RSA-PKCS1-SHA256"; }, "unsupported update signature"},
      {"key id", none, [](Manifest& m) { m.key_id = "another-key"; }, "unsupported update signature"},
      {"trailing dot", [](Manifest& m) { m.version = "9.1."; }, none, "invalid update version"},
      {"doubled dot", [](Manifest& m) { m.version = "9..1"; }, none, "invalid update version"},
      {"letter", [](Manifest& m) { m.version = "9.1a"; }, none, "invalid update version"},
      {"sign", [](Manifest& m) { m.version = "+9.1"; }, none, "invalid update version"},
      {"33 characters", [](Manifest& m) { m.version = "1.2.3.4.5.6.7.8.9.10.11.12.13.145"; }, none,
       "invalid update version"},
      {"five parts, leading zeros", [](Manifest& m) { m.version = "0009.01.2.3.004"; }, none, ""},
      {"bad minVersion", none, [](Manifest& m) { m.min_version = "1.x"; }, "invalid update version"},
      {"size 0", [](Manifest& m) { m.size = 0; }, none, "invalid update size"},
      {"size 2^31 + 1", [](Manifest& m) { m.size = 2'147'483'649ULL; }, none, "invalid update size"},
      {"size 2^31", [](Manifest& m) { m.size = 2'147'483'648ULL; }, none, ""},
      {"63 digits", [](Manifest& m) { m.sha256.pop_back(); }, none, "invalid update hash"},
      {"letter past f", [](Manifest& m) { m.sha256[0] = 'g'; }, none, "invalid update hash"},
      {"upper-case digest", [](Manifest& m) { m.sha256 = upper(m.sha256); }, none, ""},
      {"signature in white space", none, [](Manifest& m) { m.signature = "  " + m.signature + "\n"; }, ""},
      {"URL-safe alphabet", none, [](Manifest& m) { m.signature = urlsafe(m.signature); },
       "invalid update signature encoding"},
      {"no padding", none, [](Manifest& m) { m.signature = "QUJD"; m.signature += "RA"; },
       "invalid update signature encoding"},
      {"unsigned fields changed", none,
       [](Manifest& m) {
         // These three are not part of the signed text, so the signature still holds. The minimum
         // version must nevertheless be well-formed, or its own check would fail first.
         m.url = "/elsewhere";
         m.version_code = 77;
         m.min_version = "9000";
       },
       ""},
      {"signed field changed", none, [](Manifest& m) { m.size += 1; }, "update signature is not valid"},
      {"another key", none, [this](Manifest& m) { m.signature = sign_with_other_key(m); },
       "update signature is not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = base_manifest("9.1");
    c.before_signing(m);
    m.signature = sign(m);
    c.after_signing(m);
    auto verified = verify_manifest(m, channel());
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << verified.error().message;
    } else {
      // Has to stop the test here, as the error may only be read from a failed result.
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().message, c.error);
    }
  }

  // Signed over the upper-case digest, given in lower case.
  Manifest m = base_manifest("9.1");
  // Unlike the upper-case entry in the table, which verifies at the first try, this manifest
  // differs from the signed text in the letters of its digest and passes only through the second
  // try in verify_manifest.
  Manifest shouted = m;
  shouted.sha256 = upper(m.sha256);
  m.signature = sign(shouted);
  EXPECT_TRUE(verify_manifest(m, channel()));
}

// Runs the whole fetch over HTTPS, one scripted response for each case, and ends with the
// request's path and headers and the array form.
TEST_F(ManifestTest, FetchAgainstTheServer) {
  const std::string good = manifest_json(signed_manifest("9.1"));
  // An error of "*" asks only for a failure; its text comes from the JSON reader and is not pinned
  // here.
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    std::string error;  // "" verified, "none" nothing published
  };
  // White space after a JSON value is allowed, so the padded body is still the same signed
  // manifest at exactly 65,536 bytes, and one more space goes over the limit.
  std::string padded = good + std::string(kMaxManifestBytes - good.size(), ' ');
  // The server error carries a valid manifest on purpose: the status alone must be enough to
  // refuse it.
  const Case cases[] = {
      {"verified", 200, good, ""},
      {"exactly 64 KiB", 200, padded, ""},
      {"one byte more", 200, padded + " ", "update manifest is too large"},
      {"nothing published", 404, "", "none"},
      {"server error", 500, good, "update manifest request failed: HTTP 500"},
      {"redirect", 302, "", "update manifest request failed: HTTP 302"},
      {"not JSON", 200, "{", "*"},
      {"missing field", 200, R"({"platform":"linux"})", "missing field `version`"},
      {"short array", 200, R"(["linux","9.1"])", "*"},
      {"key twice", 200, R"({"platform":"linux","platform":"linux"})", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_manifest(c.status, c.body);
    auto fetched = fetch_verified_manifest(channel());
    if (c.error.empty()) {
      ASSERT_TRUE(fetched) << fetched.error().message;
      ASSERT_TRUE(*fetched);
      EXPECT_EQ((*fetched)->version, "9.1");
    } else if (c.error == "none") {
      // The fetch itself succeeds here; it is the optional inside that is empty.
      ASSERT_TRUE(fetched);
      EXPECT_FALSE(*fetched);
    } else {
      ASSERT_FALSE(fetched);
      if (c.error != "*") {
        EXPECT_EQ(fetched.error().message, c.error);
      }
    }
  }
  // These look at the last request of the loop; path and headers do not depend on the case.
  EXPECT_EQ(last_target(), "/orbit-api/update/linux");
  EXPECT_EQ(last_header("X-Vantor-Platform"), "linux");
  EXPECT_EQ(last_header("X-Vantor-Version"), vantor::version());

  // The array form of the same record.
  Manifest m = signed_manifest("9.1");
  // The values stand in the order in which parse_manifest reads them. All ten are needed, even the
  // empty minimum version, which an object could leave out.
  nlohmann::json array = {m.platform, m.version, m.version_code, m.size, m.sha256,
                          m.algorithm, m.key_id, m.signature, m.min_version, m.url};
  serve_manifest(200, array.dump());
  auto fetched = fetch_verified_manifest(channel());
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_TRUE(*fetched);
}

// Covers the answer for a verified manifest, for none published, for a server error and for an
// unset server.
TEST_F(ManifestTest, CheckAnswers) {
  const std::string current = vantor::version();
  struct Case {
    const char* name;
    std::string version, min_version;
    bool available, required;
  };
  // The third case sets the minimum to the running version itself: only a version older than the
  // minimum makes the update required.
  const Case cases[] = {
      {"same version", current, "", false, false},
      {"newer, minimum newer too", "9999.0", "9998", true, true},
      {"newer, minimum is ours", "9999.0", current, true, false},
      {"newer, no minimum", "9999.0", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = signed_manifest(c.version);
    // Set after signing without harm, since the minimum version is outside the signed text.
    m.min_version = c.min_version;
    serve_manifest(200, manifest_json(m));
    auto answer = nlohmann::json::parse(check_for_update(channel()));
    EXPECT_EQ(answer["available"], c.available);
    EXPECT_EQ(answer["required"], c.required);
    // The published version is reported even when it is not newer than the running one.
    EXPECT_EQ(answer["version"], c.version);
    EXPECT_EQ(answer["current"], current);
    EXPECT_FALSE(answer.contains("error"));
  }
  serve_manifest(404, "");
  // Compares the whole object, so an extra "required", "version" or "error" key would fail the
  // test.
  EXPECT_EQ(nlohmann::json::parse(check_for_update(channel())),
            (nlohmann::json{{"available", false}, {"current", current}}));
  serve_manifest(500, "");
  EXPECT_EQ(nlohmann::json::parse(check_for_update(channel()))["error"], "update manifest request failed: HTTP 500");

  // No update server configured: nothing is sent.
  int before = server().requests();
  // Only the address is removed; the key stays usable, so the refusal can only be due to the
  // missing server.
  UpdateChannel unset = channel();
  unset.base_url.clear();
  auto answer = nlohmann::json::parse(check_for_update(unset));
  EXPECT_EQ(answer["available"], false);
  EXPECT_EQ(answer["error"], "no update server configured");
  EXPECT_EQ(server().requests(), before);
  EXPECT_TRUE(configured_update_channel().base_url.empty());
}

// Shows the gap between the two functions: comparison accepts text that the syntax check refuses,
// such as " 2 .+1" or "1.x".
TEST(UpdateVersions, CompareAndSyntax) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // In " 2 .+1" the spaces and the plus sign are dropped, leaving 2 and 1. The long row of nines
  // does not fit 64 bits and so counts as 0, which makes it equal to "0".
  const Case order[] = {{"1.5", "1.5.0", 0},   {"1.10", "1.9", 1},     {"1.9", "1.10", -1}, {" 2 .+1", "2.1", 0},
                        {"1.x", "1.0", 0},     {"1.2.3", "1.2.4", -1}, {"", "0", 0},
                        {"99999999999999999999999", "0", 0}};
  for (const auto& c : order) EXPECT_EQ(compare_update_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  // The limit lies between the nine digits of "123456789" and the ten of "1234567890"; leading
  // zeros count as digits and are allowed.
  for (const char* ok : {"1", "1.5.3", "000.1", "123456789.1"}) EXPECT_TRUE(is_valid_update_version(ok)) << ok;
  for (const char* bad : {"", ".1", "1.", "1..2", "1234567890", "1 .2", "-1", "v1"})
    EXPECT_FALSE(is_valid_update_version(bad)) << bad;
}

}  // namespace
}  // namespace vantor::updater
