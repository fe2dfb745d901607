#include "src/common/translate.h"

#include "src/lang/lang.h"

namespace vantor::common {

std::string translate(const std::string& name) { return lang::translate(name); }

}  // namespace vantor::common
