// test-label: platform

#include "libs/base/src/platform/crash_handler.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

namespace base::platform {
namespace {

TEST(CrashFrames, MarkersAreSubstringsAndOnlySomeIgnoreCase) {
  struct Case {
    std::string name;
    bool software_render;
    bool hwcodec;
  };
  const Case cases[] = {
      {"libnvidia-glcore.so.535", true, true},
      {"NVIDIA_dispatch", true, true},
      {"nouveau_pushbuf_kick", true, false},
      {"Nouveau_pushbuf_kick", false, false},
      {"gdk_window_end_draw_frame", true, false},
      {"glGetString", true, false},
      {"glgetstring", false, false},
      {"AmfEncoder::submit()", false, true},
      {"MFXVideoCORE_SyncOperation", false, true},
      {"cuProfilerStop", false, true},
      {"cuprofilerstop", false, false},
      {"main", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_software_render_frame(c.name), c.software_render);
    EXPECT_EQ(is_hwcodec_frame(c.name), c.hwcodec);
  }
  CrashVerdict both = judge_frames({"main", "glGetString", "libmfx_dispatch"});
  EXPECT_TRUE(both.software_render);
  EXPECT_TRUE(both.disable_hwcodec);
  CrashVerdict none = judge_frames({});
  EXPECT_FALSE(none.software_render || none.disable_hwcodec);
}

TEST(CrashFrames, NamesAreShownDemangled) {
  std::vector<std::string> names;
  push_frame_name(names, "_ZN12crash_frames5faultEv");
  push_frame_name(names, "glGetString");
  push_frame_name(names, nullptr);
  push_frame_name(names, "");
  EXPECT_EQ(names, (std::vector<std::string>{"crash_frames::fault()", "glGetString"}));
  // A frame inside a shared library resolves to that library's exported name.
  names.clear();
  collect_frame_symbols(reinterpret_cast<char*>(&abi::__cxa_demangle) + 1, names);
  EXPECT_EQ(names, std::vector<std::string>{"__cxa_demangle"});
}

}  // namespace
}  // namespace base::platform
