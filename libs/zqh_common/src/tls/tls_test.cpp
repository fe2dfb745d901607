// test-label: transport

#include "libs/zqh_common/src/tls/tls.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/verifier/root_store.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

namespace zqh_common {
namespace {

TEST(TlsCacheKey, Table) {
  struct Case {
    std::string url, key;
  };
  const Case cases[] = {
      {"wss://h.example/ws/id", "h.example"},
      {"https://h.example", "h.example"},
      {"wss://h.example:443/ws/id", "h.example:443"},
      {"https://user:pw@h.example:8443/p?q=1", "h.example:8443"},
      // Only the authority counts: an "@" in the path or query never names the host.
      {"https://h.example/a@b.example", "h.example"},
      {"https://h.example?x=a@b.example", "h.example"},
      {"https://h.example#a@b.example", "h.example"},
      {"https://[2001:db8::1]:8443/x", "[2001:db8::1]:8443"},
      {"h.example:21118", "h.example:21118"},
  };
  for (const auto& c : cases) EXPECT_EQ(tls_cache_key(c.url), c.key) << c.url;
}

TEST(TlsCache, LookupsAndPlainUrls) {
  vantor::testkit::TempConfigHome home;
  reset_tls_cache();
  EXPECT_EQ(get_cached_tls_type("ws://h.example/ws/id"), TlsType::Plain);
  EXPECT_EQ(get_cached_tls_type("http://h.example"), TlsType::Plain);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("ws://h.example"), false);
  upsert_tls_cache("http://h.example", TlsType::StandaloneTls, false);
  EXPECT_EQ(get_cached_tls_type("https://h.example"), std::nullopt);
  // Capital schemes are not plain URLs.
  upsert_tls_cache("WS://h.example", TlsType::PlatformTls, false);
  EXPECT_EQ(get_cached_tls_type("https://h.example/other"), TlsType::PlatformTls);

  // Without the option the accept flag is "no" whatever is cached; with it, "none" until known.
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://new.example"), false);
  config::Config::set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://new.example"), std::nullopt);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://h.example"), false);
  // A success that needed verification off is not remembered.
  upsert_tls_cache("wss://insecure.example", TlsType::StandaloneTls, true);
  EXPECT_EQ(get_cached_tls_type("wss://insecure.example"), std::nullopt);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://insecure.example"), std::nullopt);

  reset_tls_cache();
  EXPECT_EQ(get_cached_tls_type("https://h.example"), std::nullopt);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("https://h.example"), std::nullopt);
}

TEST(TlsConfig, BuiltInAnchorsAreCompiledIn) {
  EXPECT_GT(builtin_root_count(), 50u);
  EXPECT_TRUE(build_standalone_tls_config(false).has_value());
  EXPECT_TRUE(build_standalone_tls_config(true).has_value());
  EXPECT_FALSE(tls_config_for(TlsType::Plain, false).has_value());
}

}  // namespace
}  // namespace zqh_common
