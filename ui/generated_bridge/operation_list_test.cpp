// test-label: ui
// The operation list against the core's header and the stand-in core: every row's export is
// declared in vantor_wire.h (and its style, argument order and C types match there, or this
// program would not compile), every export of the header has a row, and every row's method
// reaches its export with all its arguments and decodes the empty answer of its result type.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "ui/generated_bridge/bridge.h"

namespace vantor::ui::bridge {
namespace {

namespace fake = vantor::testing::fake_core;

// Runs one call of each style to its end on the GUI loop; true when it succeeded.
struct Runner {
  template <class T>
  bool runSync(const BridgeResult<T>& result) {
    return result.ok();
  }
  template <class T>
  bool runAsync(QCoro::Task<BridgeResult<T>> task) {
    return fake::waitFor(std::move(task)).ok();
  }
  template <class Decoder>
  bool runStream(BridgeStream<Decoder> stream) {
    bool failed = false;
    stream.listen([&](typename BridgeStream<Decoder>::Event event) {
      failed = failed || std::holds_alternative<BridgeError>(event);
    });
    return !failed;
  }
};

struct Row {
  std::string exportName;
  int argCount;
  std::function<bool(Bridge&, Runner&)> call;
};

std::vector<Row> rows() {
  std::vector<Row> all;
#define VANTOR_DEFAULT_ARG(i, word, name) BOOST_PP_COMMA_IF(i) words::word{}
#define VANTOR_COUNT_ARG(i, word, name) +1
#define VANTOR_OP(method, op, style, decoder, args)                                         \
  all.push_back({"wire_" #op, 0 VANTOR_FOR_EACH_ARG(VANTOR_COUNT_ARG, args),                \
                 [](Bridge& bridge, Runner& runner) {                                       \
                   return runner.run##style(bridge.method(VANTOR_FOR_EACH_ARG(VANTOR_DEFAULT_ARG, args))); \
                 }});
#include "ui/generated_bridge/operations.def"
#undef VANTOR_OP
  return all;
}

std::set<std::string> headerExports() {
  std::ifstream file(VANTOR_WIRE_HEADER);
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  const size_t begin = all.find("/* exports begin */");
  const size_t end = all.find("/* exports end */");
  EXPECT_NE(begin, std::string::npos);
  const std::string block = all.substr(begin, end - begin);
  std::set<std::string> names;
  const std::regex prototype(R"(\b(wire_\w+)\()");
  for (std::sregex_iterator it(block.begin(), block.end(), prototype), last; it != last; ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(OperationListTest, HasARowForEveryExportOfTheHeader) {
  std::set<std::string> listed;
  for (const Row& row : rows()) EXPECT_TRUE(listed.insert(row.exportName).second) << row.exportName << " twice";
  const std::set<std::string> declared = headerExports();
  EXPECT_GT(declared.size(), 300u);
  EXPECT_EQ(listed, declared);
}

TEST(OperationListTest, EveryRowReachesItsExportAndDecodesTheEmptyAnswer) {
  fake::testApp();
  fake::reset();
  QObject owner;
  Bridge bridge(&owner, PortRegistry::process(), processSymbols());
  ASSERT_TRUE(bridge.setUp().ok());
  Runner runner;
  for (const Row& row : rows()) {
    const size_t before = fake::journal().size();
    EXPECT_TRUE(row.call(bridge, runner)) << row.exportName;
    const std::vector<fake::Call> journal = fake::journal();
    ASSERT_EQ(journal.size(), before + 1) << row.exportName;
    EXPECT_EQ(journal.back().exportName, row.exportName);
    EXPECT_EQ(static_cast<int>(journal.back().args.size()), row.argCount) << row.exportName;
  }
  fake::waitIdle();
  QCoreApplication::processEvents();
  PortRegistry::process().closeAll(&owner);
  EXPECT_EQ(fake::frees(), fake::syncReturns());
}

}  // namespace
}  // namespace vantor::ui::bridge
