#include <cstring>
#include <iostream>

#include "vantor/version.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << vantor::kVersion << "\n";
    return 0;
  }
  std::cerr << "service: nothing to serve yet\n";
  return 1;
}
