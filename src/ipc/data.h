#pragma once

// `Data`, the one message type of every IPC channel, and the enums and records that travel
// inside it. Every enum here is generated from its table below: the table fixes the variant
// names, their order (the index, which never travels) and their contents, and both the C++
// types and the JSON reader and writer (data.cpp) follow from it.
//
// Wire form: a tagged enum is the object {"t":<variant name>,"c":<content>} ("t" alone for a
// variant without content); a plain enum is "Name" or {"Name":<value>}. `Data::serialize` writes
// compact JSON; `Data::deserialize` reads one message and refuses, with a reason, anything that
// does not name a variant and carry its content in the right form. Pure values, any thread.
//
// The keyboard and mouse records come from data_input.h; keys and mouse buttons from `keyjet`.

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/error.h"
#include "src/ipc/data_input.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace vantor::ipc {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;
using StringMap = std::map<std::string, std::string>;
using Socks5Server = zqh_common::config::Socks5Server;
// The configuration pair that the user's server and the root service keep in step.
using ConfigPair = std::pair<zqh_common::config::Config, zqh_common::config::Config2>;
// A write job's files: name and size in bytes.
using FileEntries = std::vector<std::pair<std::string, std::uint64_t>>;

// The error side of a result: written {"Err":text}; the success side is {"Ok":value}.
struct ResultError {
  std::string text;
  friend bool operator==(const ResultError&, const ResultError&) = default;
};
template <class T>
using IpcResult = std::variant<T, ResultError>;
using BytesResult = IpcResult<Bytes>;

// A file block's bytes inside a write request: written as an array of numbers; read from
// that or from a string (its UTF-8 bytes).
struct BlockBytes {
  Bytes bytes;
  friend bool operator==(const BlockBytes&, const BlockBytes&) = default;
};

// Bytes that travel in the raw frame after their message and never in its JSON text: the
// writer leaves them out, the reader leaves them empty.
struct RawBlock {
  Bytes bytes;
  friend bool operator==(const RawBlock&, const RawBlock&) = default;
};

// ---------------------------------------------------------------------------------------------
// How a table is written. Each table is a macro taking three macros, one per kind of variant:
//   UNIT(Name)                       no content
//   VALUE(Name, Type)                one value (a tuple is one value: std::tuple<...>); when
//                                    Type is std::optional, a message without "c" carries none
//   RECORD(Name, (Type, field)...)   named fields, written in this order, all required
// A record field whose type has a comma needs an alias.

// A sequence (A, a)(B, b)... turned into declarations and into calls of a visitor.
#define VANTOR_IPC_CAT(a, b) VANTOR_IPC_CAT_I(a, b)
#define VANTOR_IPC_CAT_I(a, b) a##b
#define VANTOR_IPC_DECL_A(T, n) T n; VANTOR_IPC_DECL_B
#define VANTOR_IPC_DECL_B(T, n) T n; VANTOR_IPC_DECL_A
#define VANTOR_IPC_DECL_A_END
#define VANTOR_IPC_DECL_B_END
#define VANTOR_IPC_DECLS(seq) VANTOR_IPC_CAT(VANTOR_IPC_DECL_A seq, _END)
#define VANTOR_IPC_VISIT_A(T, n) f(#n, s.n); VANTOR_IPC_VISIT_B
#define VANTOR_IPC_VISIT_B(T, n) f(#n, s.n); VANTOR_IPC_VISIT_A
#define VANTOR_IPC_VISIT_A_END
#define VANTOR_IPC_VISIT_B_END
#define VANTOR_IPC_VISITS(seq) VANTOR_IPC_CAT(VANTOR_IPC_VISIT_A seq, _END)

// A record: its fields, and `each_field(record, f)` calling f(name, member) in order.
#define VANTOR_IPC_RECORD_TYPE(Name, fields)                  \
  struct Name {                                               \
    VANTOR_IPC_DECLS(fields)                                  \
    template <class S, class Fn>                              \
    static void each_field(S& s, Fn&& f) {                    \
      VANTOR_IPC_VISITS(fields)                               \
    }                                                         \
    friend bool operator==(const Name&, const Name&) = default; \
  };
#define VANTOR_IPC_UNIT_TYPE(Name) \
  struct Name {                    \
    friend bool operator==(const Name&, const Name&) = default; \
  };
#define VANTOR_IPC_VALUE_TYPE(Name, ...) \
  struct Name {                          \
    __VA_ARGS__ value;                   \
    friend bool operator==(const Name&, const Name&) = default; \
  };
#define VANTOR_IPC_NAME_STRING(Name, ...) #Name,
#define VANTOR_IPC_NAME_LIST(Name, ...) , Name

template <class Head, class... Alternatives>
struct VariantOf {
  using type = std::variant<Alternatives...>;
};

// The body of an enum generated from `table`: a type per variant, `value` holding one of them,
// `kNames` in index order. `kPlain`: written "Name" / {"Name":value} rather than "t"/"c".
#define VANTOR_IPC_ENUM_BODY(EnumName, table, plain)                                          \
  table(VANTOR_IPC_UNIT_TYPE, VANTOR_IPC_VALUE_TYPE, VANTOR_IPC_RECORD_TYPE)                  \
  static constexpr std::string_view kEnumName = #EnumName;                                    \
  static constexpr bool kPlain = plain;                                                       \
  static constexpr auto kNames = std::to_array<std::string_view>(                             \
      {table(VANTOR_IPC_NAME_STRING, VANTOR_IPC_NAME_STRING, VANTOR_IPC_NAME_STRING)});       \
  using Value = typename ::vantor::ipc::VariantOf<                                            \
      void table(VANTOR_IPC_NAME_LIST, VANTOR_IPC_NAME_LIST, VANTOR_IPC_NAME_LIST)>::type;    \
  Value value;                                                                                \
  std::string_view name() const { return kNames[value.index()]; }                             \
  friend bool operator==(const EnumName&, const EnumName&) = default;

// ---------------------------------------------------------------------------------------------
// The tables.

// The mode of a switch-sides query: only look the record up, or look it up and use it up.
#define VANTOR_IPC_SWITCH_SIDES_UUID_MODE(UNIT, VALUE, RECORD) \
  UNIT(Check)                                                  \
  UNIT(Consume)

#define VANTOR_IPC_TRUSTED_DEVICE_REQUEST(UNIT, VALUE, RECORD) \
  UNIT(List)                                                   \
  UNIT(Clear)                                                  \
  VALUE(Remove, std::vector<Key32>)                            \
  VALUE(Renew, std::vector<Key32>)

#define VANTOR_IPC_TRUSTED_DEVICE_RESPONSE(UNIT, VALUE, RECORD) \
  UNIT(Done)                                                    \
  VALUE(Devices, std::string)

#define VANTOR_IPC_PRIVACY_MODE_STATE(UNIT, VALUE, RECORD) \
  UNIT(OffSucceeded)                                       \
  UNIT(OffByPeer)                                          \
  UNIT(OffUnknown)

// An annotation cursor event; also read from an array of the five values in order. Positions
// that are not finite are written as null.
VANTOR_IPC_RECORD_TYPE(Cursor, (float, x)(float, y)(std::uint32_t, argb)(std::int32_t, btns)(std::string, text))

#define VANTOR_IPC_CUSTOM_EVENT(UNIT, VALUE, RECORD) \
  VALUE(Cursor, ::vantor::ipc::Cursor)               \
  UNIT(Clear)                                        \
  UNIT(Exit)

#define VANTOR_IPC_DATA_CONTROL(UNIT, VALUE, RECORD) \
  RECORD(Resolution, (std::int32_t, minx)(std::int32_t, maxx)(std::int32_t, miny)(std::int32_t, maxy))

#define VANTOR_IPC_DATA_PORTABLE_SERVICE(UNIT, VALUE, RECORD)                               \
  UNIT(Ping)                                                                                \
  UNIT(Pong)                                                                                \
  VALUE(AuthToken, std::string)                                                             \
  VALUE(AuthResult, bool)                                                                   \
  VALUE(ConnCount, std::optional<std::uint64_t>)                                            \
  VALUE(Mouse, std::tuple<Bytes, std::int32_t, std::string, std::uint32_t, bool, bool>)     \
  VALUE(Pointer, std::tuple<Bytes, std::int32_t>)                                           \
  VALUE(Key, Bytes)                                                                         \
  UNIT(RequestStart)                                                                        \
  UNIT(WillClose)                                                                           \
  VALUE(CmShowElevation, bool)

// File-system requests from an incoming connection to the connection manager.
#define VANTOR_IPC_FS(UNIT, VALUE, RECORD)                                                        \
  RECORD(ReadEmptyDirs, (std::string, dir)(bool, include_hidden))                                 \
  RECORD(ReadDir, (std::string, dir)(bool, include_hidden))                                       \
  RECORD(RemoveDir, (std::string, path)(std::int32_t, id)(bool, recursive))                       \
  RECORD(RemoveFile, (std::string, path)(std::int32_t, id)(std::int32_t, file_num))               \
  RECORD(CreateDir, (std::string, path)(std::int32_t, id))                                        \
  RECORD(NewWrite, (std::string, path)(std::int32_t, id)(std::int32_t, file_num)                  \
                   (FileEntries, files)(bool, overwrite_detection)(std::uint64_t, total_size)     \
                   (std::int32_t, conn_id))                                                       \
  RECORD(CancelWrite, (std::int32_t, id))                                                         \
  RECORD(WriteBlock, (std::int32_t, id)(std::int32_t, file_num)(BlockBytes, data)(bool, compressed)) \
  RECORD(WriteDone, (std::int32_t, id)(std::int32_t, file_num))                                   \
  RECORD(WriteError, (std::int32_t, id)(std::int32_t, file_num)(std::string, err))                \
  RECORD(WriteOffset, (std::int32_t, id)(std::int32_t, file_num)(std::uint32_t, offset_blk))      \
  RECORD(CheckDigest, (std::int32_t, id)(std::int32_t, file_num)(std::uint64_t, file_size)        \
                      (std::uint64_t, last_modified)(bool, is_upload)(bool, is_resume))           \
  VALUE(SendConfirm, Bytes)                                                                       \
  RECORD(Rename, (std::int32_t, id)(std::string, path)(std::string, new_name))                    \
  RECORD(ReadFile, (std::string, path)(std::int32_t, id)(std::int32_t, file_num)                  \
                   (bool, include_hidden)(std::int32_t, conn_id)(bool, overwrite_detection))      \
  RECORD(CancelRead, (std::int32_t, id)(std::int32_t, conn_id))                                   \
  RECORD(SendConfirmForRead, (std::int32_t, id)(std::int32_t, file_num)(bool, skip)               \
                             (std::uint32_t, offset_blk)(std::int32_t, conn_id))                  \
  RECORD(ReadAllFiles, (std::string, path)(std::int32_t, id)(bool, include_hidden)(std::int32_t, conn_id))

struct SwitchSidesUuidMode {
  VANTOR_IPC_ENUM_BODY(SwitchSidesUuidMode, VANTOR_IPC_SWITCH_SIDES_UUID_MODE, true)
};
struct TrustedDeviceRequest {
  VANTOR_IPC_ENUM_BODY(TrustedDeviceRequest, VANTOR_IPC_TRUSTED_DEVICE_REQUEST, true)
};
struct TrustedDeviceResponse {
  VANTOR_IPC_ENUM_BODY(TrustedDeviceResponse, VANTOR_IPC_TRUSTED_DEVICE_RESPONSE, true)
};
struct PrivacyModeState {
  VANTOR_IPC_ENUM_BODY(PrivacyModeState, VANTOR_IPC_PRIVACY_MODE_STATE, false)
};
struct CustomEvent {
  VANTOR_IPC_ENUM_BODY(CustomEvent, VANTOR_IPC_CUSTOM_EVENT, false)
};
struct DataControl {
  VANTOR_IPC_ENUM_BODY(DataControl, VANTOR_IPC_DATA_CONTROL, false)
};
struct DataPortableService {
  VANTOR_IPC_ENUM_BODY(DataPortableService, VANTOR_IPC_DATA_PORTABLE_SERVICE, false)
};
struct FS {
  VANTOR_IPC_ENUM_BODY(FS, VANTOR_IPC_FS, false)
};

// The message. `FileBlockFromCM` keeps its block's bytes in `block`, filled from the raw frame
// that follows the message.
#define VANTOR_IPC_DATA(UNIT, VALUE, RECORD)                                                          \
  RECORD(Login, (std::int32_t, id)(bool, is_file_transfer)(bool, is_view_camera)(bool, is_terminal)   \
                (std::string, peer_id)(std::string, name)(std::string, avatar)(bool, authorized)      \
                (std::string, port_forward)(bool, keyboard)(bool, clipboard)(bool, audio)(bool, file) \
                (bool, file_transfer_enabled)(bool, restart)(bool, recording)(bool, block_input)      \
                (bool, privacy_mode)(bool, from_switch))                                              \
  RECORD(ChatMessage, (std::string, text))                                                            \
  RECORD(SwitchPermission, (std::string, name)(bool, enabled))                                        \
  VALUE(SystemInfo, std::optional<std::string>)                                                      \
  VALUE(ClickTime, std::int64_t)                                                                      \
  VALUE(MouseMoveTime, std::int64_t)                                                                  \
  UNIT(Authorize)                                                                                     \
  UNIT(Close)                                                                                         \
  VALUE(UserSid, std::optional<std::uint32_t>)                                                        \
  VALUE(OnlineStatus, std::optional<std::tuple<std::int64_t, bool>>)                                  \
  VALUE(Config, std::tuple<std::string, std::optional<std::string>>)                                  \
  VALUE(Options, std::optional<StringMap>)                                                            \
  VALUE(NatType, std::optional<std::int32_t>)                                                         \
  VALUE(ConfirmedKey, std::optional<std::tuple<Bytes, Bytes>>)                                        \
  VALUE(RawMessage, Bytes)                                                                            \
  VALUE(Socks, std::optional<Socks5Server>)                                                           \
  VALUE(FS, ::vantor::ipc::FS)                                                                        \
  UNIT(Test)                                                                                          \
  VALUE(SyncConfig, std::optional<ConfigPair>)                                                        \
  VALUE(ClipboardFileEnabled, bool)                                                                   \
  VALUE(PrivacyModeState, std::tuple<std::int32_t, ::vantor::ipc::PrivacyModeState, std::string>)     \
  UNIT(TestRendezvousServer)                                                                          \
  UNIT(Deployed)                                                                                      \
  VALUE(Keyboard, DataKeyboard)                                                                       \
  VALUE(KeyboardResponse, DataKeyboardResponse)                                                       \
  VALUE(Mouse, DataMouse)                                                                             \
  VALUE(Control, DataControl)                                                                         \
  VALUE(Theme, std::string)                                                                           \
  VALUE(Language, std::string)                                                                        \
  UNIT(Empty)                                                                                         \
  UNIT(Disconnected)                                                                                  \
  VALUE(DataPortableService, ::vantor::ipc::DataPortableService)                                      \
  VALUE(SwitchSidesRequest, std::string)                                                              \
  VALUE(SwitchSidesUuid, std::tuple<std::string, std::string, SwitchSidesUuidMode, std::optional<bool>>) \
  UNIT(SwitchSidesBack)                                                                               \
  VALUE(UrlLink, std::string)                                                                         \
  UNIT(VoiceCallIncoming)                                                                             \
  UNIT(StartVoiceCall)                                                                                \
  VALUE(VoiceCallResponse, bool)                                                                      \
  VALUE(CloseVoiceCall, std::string)                                                                  \
  VALUE(FileTransferLog, std::tuple<std::string, std::string>)                                        \
  VALUE(CmErr, std::string)                                                                           \
  RECORD(ReadJobInitResult, (std::int32_t, id)(std::int32_t, file_num)(bool, include_hidden)          \
                            (std::int32_t, conn_id)(BytesResult, result))                             \
  RECORD(FileBlockFromCM, (std::int32_t, id)(std::int32_t, file_num)(RawBlock, block)(bool, compressed) \
                          (std::int32_t, conn_id))                                                    \
  RECORD(FileReadDone, (std::int32_t, id)(std::int32_t, file_num)(std::int32_t, conn_id))             \
  RECORD(FileReadError, (std::int32_t, id)(std::int32_t, file_num)(std::string, err)(std::int32_t, conn_id)) \
  RECORD(FileDigestFromCM, (std::int32_t, id)(std::int32_t, file_num)(std::uint64_t, last_modified)   \
                           (std::uint64_t, file_size)(bool, is_resume)(std::int32_t, conn_id))        \
  RECORD(AllFilesResult, (std::int32_t, id)(std::int32_t, conn_id)(std::string, path)(BytesResult, result)) \
  UNIT(CheckHwcodec)                                                                                  \
  VALUE(VideoConnCount, std::optional<std::uint64_t>)                                                 \
  VALUE(WaylandScreencastRestoreToken, std::tuple<std::string, std::string>)                          \
  VALUE(HwCodecConfig, std::optional<std::string>)                                                    \
  VALUE(TrustedDeviceManagement, TrustedDeviceRequest)                                                \
  VALUE(TrustedDeviceResponse, IpcResult<::vantor::ipc::TrustedDeviceResponse>)                       \
  VALUE(SecurityConfigError, std::string)                                                             \
  VALUE(InstallOption, std::optional<std::tuple<std::string, std::string>>)                           \
  VALUE(ControllingSessionCount, std::uint64_t)                                                       \
  VALUE(SocksWs, std::optional<std::tuple<std::optional<Socks5Server>, std::string>>)                 \
  VALUE(HasNoActiveConns, std::optional<bool>)                                                        \
  VALUE(Whiteboard, std::tuple<std::string, CustomEvent>)                                             \
  VALUE(ControlPermissionsRemoteModify, std::optional<bool>)

struct Data {
  VANTOR_IPC_ENUM_BODY(Data, VANTOR_IPC_DATA, false)

  // Appends the message's JSON text to `out`. Never fails; text that is not UTF-8 is written
  // with U+FFFD in place of the bad bytes.
  void serialize(std::string& out) const;
  std::string serialize() const;
  // One message from the text of one frame; whitespace may surround it, nothing else.
  static zqh_common::Result<Data> deserialize(std::string_view text);
  // The form for logs and debugging: the JSON text with passwords, the unlock PIN, salts,
  // stored password forms, key pairs and tokens replaced by "<redacted>".
  std::string debug_string() const;
};

static_assert(Data::kNames.size() == 61);
static_assert(FS::kNames.size() == 18);
static_assert(DataPortableService::kNames.size() == 11);

}  // namespace vantor::ipc
