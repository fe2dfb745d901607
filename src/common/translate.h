#pragma once

// User-visible texts by their key. Message boxes and events carry text keys; whatever shows
// them to a person turns them into text here. Only English is built in: a key without an
// English row (a phrase key such as "Connection Error") is its own text.

#include <string>

namespace vantor::common {

std::string translate(const std::string& name);

}  // namespace vantor::common
