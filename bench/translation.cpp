// Time per text lookup: the full translation (language code, placeholder search, table,
// fallback, family-name pass) against a bare hash map holding the same rows, which returns a
// copy of the text. The goal is the translation within twice the bare lookup.

#include "src/lang/lang.h"
#include "tests/fixtures/config_home.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

const std::vector<std::string>& names() {
  static const std::vector<std::string> list = {"Status", "Show Hidden Files", "desk_tip", "Stop service",
                                                "Requires at least {8} characters", "Open", "Not a key at all"};
  return list;
}

void BM_BareHashMap(benchmark::State& state) {
  std::unordered_map<std::string, std::string> table;
  for (const auto& [key, text] : vantor::lang::persian_rows()) table.emplace(key, text);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& name = names()[i++ % names().size()];
    const auto it = table.find(name);
    std::string out = it == table.end() ? name : it->second;
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TranslateWith(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    auto out = vantor::lang::translate_with(names()[i++ % names().size()], "fa-IR", "", "Vantor", "");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// With the process's own "lang" option, application name and built-in setting reads.
void BM_TranslateLocale(benchmark::State& state) {
  vantor::testkit::TempConfigHome home;
  size_t i = 0;
  for (auto _ : state) {
    auto out = vantor::lang::translate_locale(names()[i++ % names().size()], "fa-IR");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareHashMap);
BENCHMARK(BM_TranslateWith);
BENCHMARK(BM_TranslateLocale);

}  // namespace

BENCHMARK_MAIN();
