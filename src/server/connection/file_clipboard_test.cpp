// test-label: server
// Which local file-clipboard messages a connection forwards to its peer.

#include "src/server/connection/file_clipboard.h"

#include "libs/clipboard/src/platform/unix/local_file.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/clipboard_file/clipboard_file.h"
#include "tests/fixtures/config_home.h"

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
      {"notices reach the peer as a message box", K::Notice, true, true, false, true},
      {"one way: notices still pass", K::Notice, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::BUILTIN_SETTINGS.set("one-way-file-transfer", c.one_way ? "Y" : "");
    auto msg = clipboard_file_for_peer(clip(c.kind), c.authorized, c.transfer_enabled);
    ASSERT_EQ(msg.has_value(), c.passes);
    if (msg && c.kind == K::Notice) {
      EXPECT_TRUE(msg->has_message_box());
    } else if (msg) {
      EXPECT_EQ(msg->cliprdr().SerializeAsString(), clip(c.kind).cliprdr.SerializeAsString());
    }
  }
  cfg::BUILTIN_SETTINGS.set("one-way-file-transfer", "");
}

// The installed service answers the peer's requests through the connection's channel and
// hands offers to the process's file-clipboard context.
TEST(FileClipboardService, AnswersGoThroughTheConnectionsChannel) {
  vantor::testkit::TempConfigHome home;
  vantor::testkit::write_file(home.root() / "a", "abc");
  ASSERT_EQ(::clipboard::platform::unix::sync_local_clipboard_files({home.root() / "a"}), std::nullopt);
  const auto saved = file_clipboard_service();
  install_file_clipboard_service();
  std::vector<K> context_saw;
  struct Fake : ::clipboard::FileClipboardContext {
    std::vector<K>* saw;
    bool empty_clipboard(int32_t) override { return true; }
    std::optional<::clipboard::CliprdrError> handle_clip_file_message(int32_t, ClipboardFile m) override {
      saw->push_back(m.kind);
      return std::nullopt;
    }
    std::optional<::clipboard::PasteProgress> paste_task_progress() override { return std::nullopt; }
    void cancel_paste_task() override {}
    void stop(int32_t) override {}
  };
  auto previous = vantor::clipboard_file::set_context_factory(
      [&]() -> ::clipboard::CliprdrResult<std::unique_ptr<::clipboard::FileClipboardContext>> {
        auto f = std::make_unique<Fake>();
        f->saw = &context_saw;
        return std::unique_ptr<::clipboard::FileClipboardContext>(std::move(f));
      });

  auto rx = file_clipboard_service().open_channel(11);
  ASSERT_TRUE(rx);
  zqh::Cliprdr request;
  request.mutable_format_data_request()->set_requested_format_id(49334);
  ASSERT_TRUE(file_clipboard_service().serve(11, request));
  auto answer = rx->try_recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->cliprdr.format_data_response().msg_flags(), 1);
  EXPECT_FALSE(answer->cliprdr.format_data_response().format_data().empty());

  // The library reaches the connection by its id, or every connection with 0.
  EXPECT_EQ(::clipboard::send_clip_data(11, ClipboardFile::format_data_request(49334)), std::nullopt);
  EXPECT_EQ(rx->try_recv()->kind, K::FormatDataRequest);
  EXPECT_EQ(::clipboard::send_clip_data(12, ClipboardFile::format_data_request(1))->to_string(),
            "invalid request: conn_id not found");

  zqh::Cliprdr offer = vantor::clipboard_file::new_file_format_list().cliprdr;
  ASSERT_TRUE(file_clipboard_service().serve(11, offer));
  EXPECT_EQ(context_saw, std::vector<K>{K::FormatList});

  rx.reset();
  EXPECT_EQ(::clipboard::send_clip_data(11, ClipboardFile::format_data_request(1))->to_string(),
            "common request: channel closed");
  vantor::clipboard_file::drop_file_clipboard_context();
  vantor::clipboard_file::set_context_factory(std::move(previous));
  ::clipboard::set_clip_sender({});
  file_clipboard_service() = saved;
}

}  // namespace
}  // namespace vantor::server
