#pragma once

// One step of file copy and paste between the peers, as the library and the core pass it
// around inside the process: the peer form of the step (`cliprdr`) with its kind, or a local
// notice (type, title, text) shown to the peer as a message box. `Files` is outgoing only.

#include "proto/message.pb.h"

#include <cstdint>
#include <string>

namespace clipboard {

// Clipboard format ids of the file clipboard: the descriptor list and the file data.
inline constexpr int32_t kFileDescriptorFormatId = 49334;
inline constexpr int32_t kFileContentsFormatId = 49267;
inline constexpr char kFileDescriptorFormatName[] = "FileGroupDescriptorW";
inline constexpr char kFileContentsFormatName[] = "FileContents";

// msg_flags of the answers: the request was served, or it failed.
inline constexpr int32_t kMsgFlagsOk = 1;
inline constexpr int32_t kMsgFlagsFail = 2;

// dw_flags of a file-contents request.
inline constexpr int32_t kContentsSize = 1;
inline constexpr int32_t kContentsRange = 2;

struct ClipboardFile {
  enum class Kind {
    MonitorReady,
    FormatList,
    FormatListResponse,
    FormatDataRequest,
    FormatDataResponse,
    FileContentsRequest,
    FileContentsResponse,
    TryEmpty,
    Files,
    Notice,
  };
  Kind kind = Kind::MonitorReady;
  zqh::Cliprdr cliprdr;  // every kind but Notice
  std::string notice_type, notice_title, notice_text;

  static ClipboardFile of(zqh::Cliprdr cliprdr, Kind kind) {
    ClipboardFile c;
    c.kind = kind;
    c.cliprdr = std::move(cliprdr);
    return c;
  }
  static ClipboardFile format_data_request(int32_t format_id) {
    zqh::Cliprdr c;
    c.mutable_format_data_request()->set_requested_format_id(format_id);
    return of(std::move(c), Kind::FormatDataRequest);
  }
  static ClipboardFile format_data_response(int32_t msg_flags, std::string data) {
    zqh::Cliprdr c;
    c.mutable_format_data_response()->set_msg_flags(msg_flags);
    c.mutable_format_data_response()->set_format_data(std::move(data));
    return of(std::move(c), Kind::FormatDataResponse);
  }
  static ClipboardFile file_contents_response(int32_t msg_flags, int32_t stream_id, std::string data) {
    zqh::Cliprdr c;
    auto* r = c.mutable_file_contents_response();
    r->set_msg_flags(msg_flags);
    r->set_stream_id(stream_id);
    r->set_requested_data(std::move(data));
    return of(std::move(c), Kind::FileContentsResponse);
  }
  static ClipboardFile notice(std::string type, std::string title, std::string text) {
    ClipboardFile c;
    c.kind = Kind::Notice;
    c.notice_type = std::move(type);
    c.notice_title = std::move(title);
    c.notice_text = std::move(text);
    return c;
  }
};

}  // namespace clipboard
