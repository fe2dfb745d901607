// Prepares the configuration of a controlled side (the folder of $VANTOR_CONFIG_DIR):
//   vantor_config set-password        reads the permanent password from standard input
//   vantor_config set-option KEY VALUE
//   vantor_config id                  prints the device ID (made on first use)
#include <cstring>
#include <iostream>
#include <string>

#include "libs/zqh_common/src/config/config.h"

int main(int argc, char** argv) {
  namespace cfg = zqh_common::config;
  if (argc == 2 && std::strcmp(argv[1], "set-password") == 0) {
    std::string password;
    std::getline(std::cin, password);
    if (password.empty()) {
      std::cerr << "no password on standard input\n";
      return 2;
    }
    if (!cfg::Config::set_permanent_password(password)) {
      std::cerr << "the password could not be stored\n";
      return 1;
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "set-option") == 0) {
    cfg::Config::set_option(argv[2], argv[3]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "id") == 0) {
    std::cout << cfg::Config::get_id() << '\n';
    return 0;
  }
  std::cerr << "usage: vantor_config set-password < password-file\n"
               "       vantor_config set-option KEY VALUE\n"
               "       vantor_config id\n";
  return 2;
}
