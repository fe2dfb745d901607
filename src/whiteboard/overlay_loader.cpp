#include "libs/zqh_common/src/lib/log.h"
#include "src/whiteboard/overlay.h"
#include "src/whiteboard/overlay_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace vantor::whiteboard {
namespace {

// The module beside the core library, loaded once; null (logged) when it does not load.
const OverlayModule* overlay_module() {
  static const OverlayModule* module = []() -> const OverlayModule* {
    std::string path = kOverlayModule;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&overlay_module), &self) && self.dli_fname) {
      path = (std::filesystem::path(self.dli_fname).parent_path() / kOverlayModule).string();
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = handle ? dlsym(handle, "vantor_whiteboard_overlay") : nullptr;
    if (!entry) {
      const char* why = dlerror();
      ZLOG_ERROR("vantor::whiteboard::server", "Failed to create event loop: cannot load {}: {}", path,
                 why ? why : "no entry point");
      return nullptr;
    }
    return reinterpret_cast<decltype(&vantor_whiteboard_overlay)>(entry)();
  }();
  return module;
}

}  // namespace

void set_frame_observer(std::function<void(size_t window)> observer) {
  if (const OverlayModule* module = overlay_module()) module->set_frame_observer(std::move(observer));
}

// Like a set-up that fails, a module that does not load ends the process with 0 (logged).
int run_overlay() {
  const OverlayModule* module = overlay_module();
  return module ? module->run_overlay() : 0;
}

}  // namespace vantor::whiteboard
