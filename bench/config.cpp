// Configuration store figures: option lookups per second under 32 reader threads (with a
// plain map lookup as the baseline) and the time to build a peer list of 1,000 profiles.
// Prints "name value unit" lines.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "tests/fixtures/config_home.h"

namespace cfg = zqh_common::config;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kThreads = 32;
constexpr auto kRun = std::chrono::milliseconds(1000);

template <typename Lookup>
double lookups_per_second(Lookup lookup) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      long n = 0;
      while (!stop) {
        for (int i = 0; i < 64; ++i) lookup(t, i);
        n += 64;
      }
      total += n;
    });
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(kRun);
  stop = true;
  for (auto& th : threads) th.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return total / secs;
}

std::vector<std::string> keys() {
  std::vector<std::string> k;
  for (int i = 0; i < 64; ++i) k.push_back("option-key-" + std::to_string(i));
  return k;
}

}  // namespace

int main() {
  vantor::testkit::TempConfigHome home;
  auto names = keys();
  std::map<std::string, std::string> plain;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i % 3 == 0) cfg::Config::set_option(names[i], "stored");
    if (i % 3 == 1) cfg::DEFAULT_SETTINGS.set(names[i], "default");
    plain[names[i]] = "value";
  }
  cfg::OVERRIDE_SETTINGS.set("option-key-5", "override");

  std::atomic<size_t> sink{0};
  double base = lookups_per_second([&](int, int i) { sink += plain.find(names[i])->second.size(); });
  double rate = lookups_per_second([&](int, int i) { sink += cfg::Config::get_option(names[i]).size(); });
  std::printf("baseline_map_lookups_32_threads %.0f lookups/s\n", base);
  std::printf("get_option_lookups_32_threads %.0f lookups/s\n", rate);

  cfg::PeerProfile p = cfg::PeerProfile::default_profile();
  p.info = {"user", "host", "Linux"};
  p.password = {'s', 'e', 'c', 'r', 'e', 't'};
  p.options["os-password"] = "pw";
  p.transfer.write_jobs = {"job-a", "job-b"};
  for (int i = 0; i < 1000; ++i) cfg::PeerProfile::store(p, std::to_string(100000000 + i));

  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    auto list = cfg::PeerProfile::peers(std::nullopt);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (list.size() != 1000) {
      std::fprintf(stderr, "peer list holds %zu profiles\n", list.size());
      return 1;
    }
    best = std::min(best, ms);
  }
  std::printf("peer_list_load_1000 %.1f ms\n", best);
  return sink == 0;  // keeps the lookups from being optimised away
}
