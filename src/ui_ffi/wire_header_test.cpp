// test-label: api
// The UI's C header and the library's exports come from the operation table: the header's
// export block is the table's, it compiles warning-free as C11 and as C++20, and the shared
// library exports every operation.
#include "src/ui_ffi/operations.h"
#include "tests/fixtures/test_main.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace vantor::ui_ffi {
namespace {

constexpr const char* kBegin = "/* exports begin */\n";
constexpr const char* kEnd = "/* exports end */\n";
const std::filesystem::path kHeader = std::filesystem::path(VANTOR_SOURCE_DIR) / "src/ui_ffi/vantor_wire.h";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (pclose(p) != 0) out += "\n(exit status not 0)";
  }
  return out;
}

// Rewrites the export block of the header given as the argument from the table.
VANTOR_TEST_HELPER(write_wire_header) {
  const std::string text = read_file(args.at(0));
  const size_t b = text.find(kBegin), e = text.find(kEnd);
  if (b == std::string::npos || e == std::string::npos) return 1;
  std::ofstream(args.at(0)) << text.substr(0, b + std::strlen(kBegin)) << wire_header_exports() << text.substr(e);
  return 0;
}

TEST(WireHeader, ExportBlockIsTheTables) {
  const std::string text = read_file(kHeader);
  const size_t b = text.find(kBegin), e = text.find(kEnd);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(e, std::string::npos);
  EXPECT_EQ(text.substr(b + std::strlen(kBegin), e - b - std::strlen(kBegin)), wire_header_exports())
      << "run scripts/gen-wire-header.sh";
}

TEST(WireHeader, CompilesWarningFreeAsC11AndCxx20) {
  const auto dir = std::filesystem::temp_directory_path() / ("vantor-wire-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string include = "#include \"" + kHeader.string() + "\"\nint main(void) { return 0; }\n";
  std::ofstream(dir / "use.c") << include;
  std::ofstream(dir / "use.cpp") << include;
  EXPECT_EQ(run("cc -std=c11 -Wall -Wextra -Wpedantic -Werror -c -o /dev/null " + (dir / "use.c").string()), "");
  EXPECT_EQ(run("c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -c -o /dev/null " + (dir / "use.cpp").string()), "");
  std::filesystem::remove_all(dir);
}

TEST(WireHeader, TheLibraryExportsEveryOperation) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&vantor_set_post_routine), &info), 0);
  const std::string symbols = run(std::string("nm -D --defined-only ") + info.dli_fname);
  std::set<std::string> exported;
  std::istringstream lines(symbols);
  for (std::string line; std::getline(lines, line);) exported.insert(line.substr(line.rfind(' ') + 1));
  std::set<std::string> names;
  for (const auto& op : operation_table()) {
    EXPECT_TRUE(names.insert(op.name).second) << "twice in the table: " << op.name;
    EXPECT_TRUE(exported.count(std::string("wire_") + op.name)) << op.name;
  }
  for (const char* fixed : {"vantor_set_post_routine", "new_uint_8_list_0", "new_int_32_list_0", "new_StringList_0",
                            "free_WireSyncReturn", "session_get_rgba", "handle_applicationShouldOpenUntitledFile",
                            "handle_open_urls", "service_should_handle_reopen", "vantor_core_main",
                            "free_c_args"}) {
    EXPECT_TRUE(exported.count(fixed)) << fixed;
  }
}

}  // namespace
}  // namespace vantor::ui_ffi
