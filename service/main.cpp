#include <cstring>
#include <iostream>

#include "src/common/builtin_config.h"
#include "src/common/crash_handler.h"
#include "vantor/version.h"

int main(int argc, char** argv) {
  // Before anything reads an option.
  vantor::common::apply_custom_client_config();
  vantor::common::install_crash_handler({});
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << vantor::kVersion << "\n";
    return 0;
  }
  std::cerr << "service: nothing to serve yet\n";
  return 1;
}
