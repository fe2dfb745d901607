// test-label: server
// Choosing the source to record from what the sound server answers, with a scripted server.
#include "src/server/audio_service/device_impl.h"

#include <gtest/gtest.h>

#include <map>

namespace vantor::server::audio_service {
namespace {

// Stands in for the sound server: a map of sources, a default name that can be absent, empty or
// unknown, and a count of how often the default was asked for.
struct ScriptedServer {
  std::map<std::string, InputDevice> sources;
  std::optional<std::string> default_source;
  int default_queries = 0;

  // The lambdas capture `this`, so the server must outlive the lookup and its counter sees each
  // call.
  SourceLookup lookup() {
    return SourceLookup{
        [this](const std::string& name) -> std::optional<InputDevice> {
          // An empty name is not a key in the map, so it misses just as the real source_by_name
          // does.
          auto it = sources.find(name);
          if (it == sources.end()) return std::nullopt;
          return it->second;
        },
        [this] {
          ++default_queries;
          return default_source;
        },
    };
  }
};

TEST(SourceChoice, ANamedSourceThatExistsNeedsNoDefaultSource) {
  const InputDevice mic{"mic", {44100, 1, SampleFormat::I16}};
  const InputDevice fallback{"fallback", {48000, 2, SampleFormat::F32}};
  constexpr const char* kNoDefault = "Failed to get default input device for loopback";
  struct Case {
    const char* name;
    std::string wanted;
    std::optional<std::string> default_source;
    std::optional<std::string> chosen;  // nothing: the error
    int default_queries;
  };
  // The last number checks that the default is asked for lazily: 0 when "mic" is found, 1
  // otherwise. For "gone" with "vanished", both lookups miss after one default query and the error
  // is returned.
  const Case cases[] = {
      {"named source, no default source", "mic", std::nullopt, "mic", 0},
      {"named source, a default source", "mic", "fallback", "mic", 0},
      {"missing name, the default takes over", "gone", "fallback", "fallback", 1},
      {"no name, the default", "", "fallback", "fallback", 1},
      {"missing name, no default source", "gone", std::nullopt, std::nullopt, 1},
      {"missing name, an empty default", "gone", "", std::nullopt, 1},
      {"missing name, the default is missing too", "gone", "vanished", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server{{{"mic", mic}, {"fallback", fallback}}, c.default_source};
    auto got = choose_source(c.wanted, server.lookup());
    if (c.chosen) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->name, *c.chosen);
      // The rates differ so that this proves the whole description belongs to the chosen source,
      // not just its name.
      EXPECT_EQ(got->config.sample_rate, *c.chosen == "mic" ? 44100u : 48000u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, kNoDefault);
    }
    EXPECT_EQ(server.default_queries, c.default_queries);
  }
}

}  // namespace
}  // namespace vantor::server::audio_service
