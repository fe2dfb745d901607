#pragma once

// A process-wide value made on first use, safely from any thread, and never destroyed: threads
// that still run while the process exits (detached watchers, IPC tasks) may use it to the end.
// Define it `constinit` at namespace scope; it needs no dynamic initialisation, so no static
// initialiser of another file can find it unmade, and it has nothing to destroy at exit.
//
//   extern zqh_common::ProcessWide<Registry> REGISTRY;      // header
//   constinit zqh_common::ProcessWide<Registry> REGISTRY;   // one source file
//   std::lock_guard lock(REGISTRY->mutex);

#include <mutex>

namespace zqh_common {

template <class T>
class ProcessWide {
 public:
  constexpr ProcessWide() = default;
  ProcessWide(const ProcessWide&) = delete;
  ProcessWide& operator=(const ProcessWide&) = delete;

  T& operator*() {
    std::call_once(once_, [this] { value_ = new T(); });
    return *value_;
  }
  T* operator->() { return &**this; }

 private:
  std::once_flag once_;
  T* value_ = nullptr;
};

}  // namespace zqh_common
