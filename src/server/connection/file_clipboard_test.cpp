// test-label: server
// Which local file-clipboard messages a connection forwards to its peer.

#include "src/server/connection/file_clipboard.h"

#include "libs/zqh_common/src/config/options.h"

#include <gtest/gtest.h>

namespace vantor::server {
namespace {

namespace cfg = zqh_common::config;
using K = ClipboardFile::Kind;

ClipboardFile clip(K kind) {
  ClipboardFile c;
  c.kind = kind;
  if (kind == K::FormatList) c.cliprdr.mutable_format_list()->add_formats()->set_format("FileGroupDescriptorW");
  if (kind == K::FormatDataRequest) c.cliprdr.mutable_format_data_request()->set_requested_format_id(49158);
  if (kind == K::FormatDataResponse) c.cliprdr.mutable_format_data_response()->set_format_data("x");
  if (kind == K::MonitorReady) c.cliprdr.mutable_ready();
  return c;
}

TEST(FileClipboardForPeer, StopAndOneWayRules) {
  struct Case {
    const char* name;
    K kind;
    bool authorized, transfer_enabled, one_way, passes;
  };
  const Case cases[] = {
      {"nothing before login", K::FormatDataResponse, false, true, false, false},
      {"data answers pass with transfer off", K::FormatDataResponse, true, false, false, true},
      {"announcements stop with transfer off", K::FormatList, true, false, false, false},
      {"requests stop with transfer off", K::FormatDataRequest, true, false, false, false},
      {"ready stops with transfer off", K::MonitorReady, true, false, false, false},
      {"announcements pass with transfer on", K::FormatList, true, true, false, true},
      {"one way: no announcement of this side's files", K::FormatList, true, true, true, false},
      {"one way: no ready either", K::MonitorReady, true, true, true, false},
      {"one way: requests for the peer's files pass", K::FormatDataRequest, true, true, true, true},
      {"local notifications never reach the peer", K::Notification, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::BUILTIN_SETTINGS.set("one-way-file-transfer", c.one_way ? "Y" : "");
    auto msg = clipboard_file_for_peer(clip(c.kind), c.authorized, c.transfer_enabled);
    ASSERT_EQ(msg.has_value(), c.passes);
    if (msg) {
      EXPECT_EQ(msg->cliprdr().SerializeAsString(), clip(c.kind).cliprdr.SerializeAsString());
    }
  }
  cfg::BUILTIN_SETTINGS.set("one-way-file-transfer", "");
}

}  // namespace
}  // namespace vantor::server
