// test-label: transport
// Which temporaries of an awaited expression the compiler destroys once. GCC 12 destroys some
// twice when the full expression holds a co_await: a class prvalue chosen by a conditional, an
// aggregate built in braces, a lambda's by-value captures. Where such a value has a heap
// buffer or a reference count, that is a double free; the code names such values before the
// await. The shapes it does use here directly are checked to destroy each value once.
#include "libs/zqh_common/src/async/runtime.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <string>
#include <gtest/gtest.h>

namespace zqh_common {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using vantor::testing::run_task;

// Counts what is made and destroyed, without a heap buffer, so that a double destruction shows
// as a count rather than as a crash.
struct Tracked {
  static inline int made = 0;
  static inline int destroyed = 0;
  Tracked() { ++made; }
  Tracked(const Tracked&) { ++made; }
  Tracked(Tracked&&) noexcept { ++made; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { ++destroyed; }
};

struct Pair {
  Tracked a;
  Tracked b;
};

// A constructor rather than an aggregate.
struct Built {
  Built(Tracked a, Tracked b) : a(std::move(a)), b(std::move(b)) {}
  Tracked a;
  Tracked b;
};

Task<void> suspend() { co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable); }
Task<int> by_value(Tracked) {
  co_await suspend();
  co_return 1;
}
Task<int> by_ref(const Tracked&) {
  co_await suspend();
  co_return 1;
}
Task<int> pair_by_value(Pair) {
  co_await suspend();
  co_return 1;
}
Task<int> built_by_value(Built) {
  co_await suspend();
  co_return 1;
}
Task<int> call(std::function<int()> f) {
  co_await suspend();
  co_return f();
}
Tracked make() { return {}; }

volatile bool yes = true;

struct Shape {
  const char* name;
  std::function<Task<int>()> run;
};

// The surplus of destructions over constructions once `run` is done and every value it made is gone.
int extra_destructions(const Shape& shape) {
  Tracked::made = Tracked::destroyed = 0;
  EXPECT_EQ(run_task(shape.run()), 1) << shape.name;
  return Tracked::destroyed - Tracked::made;
}

TEST(CoroutineTemporaries, TheFormsTheCodeAwaitsDestroyEachValueOnce) {
  const Shape shapes[] = {
      {"temporary by value", []() -> Task<int> { co_return co_await by_value(Tracked()); }},
      {"function result bound to a reference", []() -> Task<int> { co_return co_await by_ref(make()); }},
      {"class built by its constructor in braces",
       []() -> Task<int> { co_return co_await built_by_value(Built{Tracked(), make()}); }},
      {"conditional over two lvalues",
       []() -> Task<int> {
         Tracked a, b;
         co_return co_await by_ref(yes ? a : b);
       }},
      {"conditional named before the await",
       []() -> Task<int> {
         Tracked a;
         const Tracked chosen = yes ? Tracked() : a;
         co_return co_await by_value(chosen);
       }},
      {"aggregate named before the await",
       []() -> Task<int> {
         Pair pair{Tracked(), make()};
         co_return co_await pair_by_value(std::move(pair));
       }},
      {"lambda named before the await",
       []() -> Task<int> {
         Tracked held;
         auto f = [held] { return 1; };
         co_return co_await call(std::move(f));
       }},
      {"co_return of a conditional",
       []() -> Task<int> {
         auto pick = []() -> Task<Tracked> {
           Tracked a;
           co_return yes ? Tracked() : a;
         };
         co_await pick();
         co_return 1;
       }},
      {"race of temporaries by value", []() -> Task<int> {
         auto won = co_await (by_value(Tracked()) || by_ref(make()));
         co_return won.index() == 0 ? 1 : 0;
       }},
  };
  for (const auto& shape : shapes) EXPECT_EQ(extra_destructions(shape), 0) << shape.name;
}

// The shapes that must be named first. On GCC 12 each destroys a value twice; a compiler for
// which a case here stops doing so no longer needs the naming.
TEST(CoroutineTemporaries, ShapesThatGcc12DestroysTwiceInAnAwait) {
  const Shape shapes[] = {
      {"conditional, temporary on one side, by value",
       []() -> Task<int> {
         Tracked a;
         co_return co_await by_value(yes ? a : Tracked());
       }},
      {"conditional, temporary on one side, by reference",
       []() -> Task<int> {
         Tracked a;
         co_return co_await by_ref(yes ? a : Tracked());
       }},
      {"conditional, temporaries on both sides", []() -> Task<int> { co_return co_await by_value(yes ? Tracked() : make()); }},
      {"conditional in a call beside the await",
       []() -> Task<int> {
         Tracked a;
         co_return (yes ? a : Tracked(), 0) + co_await by_ref(a);
       }},
      {"aggregate in braces by value", []() -> Task<int> { co_return co_await pair_by_value({Tracked(), make()}); }},
      {"aggregate of lvalues in braces",
       []() -> Task<int> {
         Tracked a;
         co_return co_await pair_by_value(Pair{a, a});
       }},
      {"lambda capturing by value",
       []() -> Task<int> {
         Tracked held;
         co_return co_await call([held] { return 1; });
       }},
      {"conditional inside a race", []() -> Task<int> {
         Tracked a;
         auto won = co_await (by_value(yes ? a : Tracked()) || by_ref(a));
         co_return won.index() == 0 ? 1 : 0;
       }},
  };
  for (const auto& shape : shapes) {
    const int extra = extra_destructions(shape);
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
    EXPECT_GT(extra, 0) << shape.name << ": this compiler now destroys it once";
#else
    EXPECT_EQ(extra, 0) << shape.name;
#endif
  }
}

}  // namespace
}  // namespace zqh_common
