#include <cstring>
#include <iostream>

#include "src/version.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << vantor::version() << "\n";
    return 0;
  }
  std::cout << "Vantor " << vantor::version() << "\n";
  return 0;
}
