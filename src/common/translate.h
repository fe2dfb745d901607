#pragma once

// User-visible texts by their key. Message boxes and events carry text keys; whatever shows
// them to a person turns them into text here, in the preferred language of the environment
// (src/lang/lang.h holds the tables and the lookup rules).

#include <string>

namespace vantor::common {

std::string translate(const std::string& name);

}  // namespace vantor::common
