// test-label: ipc
// The IPC message's JSON form: the exact text written for each kind of content, the spellings
// the reader accepts, what it refuses, a round trip of every variant with random contents,
// and the redacted debug form.
#include "src/ipc/data.h"

#include "tests/fixtures/sanitizer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <new>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vantor::ipc {
namespace {

using keyjet::Key;
using keyjet::MouseButton;

std::string nested_arrays(int n) { return std::string(n, '[') + std::string(n, ']'); }

Data login() {
  Data::Login l{};
  l.id = 3;
  l.peer_id = "123456789";
  l.name = "ann";
  l.authorized = true;
  l.keyboard = l.clipboard = l.audio = l.file = l.file_transfer_enabled = l.restart = true;
  return Data{l};
}

Key32 key32(std::uint8_t first) {
  Key32 k{};
  k[0] = first;
  return k;
}

struct Written {
  Data data;
  std::string text;
};

TEST(DataJson, WritesExactText) {
  Cursor cursor{10.5F, 20.25F, 4278190335U, 1, ""};
  Cursor nan_cursor{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), 0, -1, "a"};
  FS::NewWrite new_write{"/Users/a/in", 4, 0, {{"a.txt", 12}, {"b/c.bin", 4096}}, true, 4108, 1};
  Data::FileBlockFromCM block{1, 0, RawBlock{{1, 2, 3}}, true, 2};
  const std::vector<Written> cases = {
      {Data{Data::Close{}}, R"({"t":"Close"})"},
      {Data{Data::Authorize{}}, R"({"t":"Authorize"})"},
      {Data{Data::ClickTime{5}}, R"({"t":"ClickTime","c":5})"},
      {Data{Data::MouseMoveTime{-9223372036854775807LL - 1}}, R"({"t":"MouseMoveTime","c":-9223372036854775808})"},
      {Data{Data::Config{{"id", std::nullopt}}}, R"({"t":"Config","c":["id",null]})"},
      {Data{Data::Options{}}, R"({"t":"Options","c":null})"},
      {Data{Data::Options{StringMap{{"a", "Y"}, {"b", ""}}}}, R"({"t":"Options","c":{"a":"Y","b":""}})"},
      {Data{Data::ChatMessage{"hi"}}, R"({"t":"ChatMessage","c":{"text":"hi"}})"},
      {Data{Data::SwitchSidesUuid{{"a", "b", {SwitchSidesUuidMode::Check{}}, std::nullopt}}},
       R"({"t":"SwitchSidesUuid","c":["a","b","Check",null]})"},
      {Data{Data::SwitchSidesUuid{{"a", "b", {SwitchSidesUuidMode::Consume{}}, true}}},
       R"({"t":"SwitchSidesUuid","c":["a","b","Consume",true]})"},
      {login(),
       R"({"t":"Login","c":{"id":3,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,)"
       R"("peer_id":"123456789","name":"ann","avatar":"","authorized":true,"port_forward":"","keyboard":true,)"
       R"("clipboard":true,"audio":true,"file":true,"file_transfer_enabled":true,"restart":true,"recording":false,)"
       R"("block_input":false,"privacy_mode":false,"from_switch":false}})"},
      {Data{Data::RawMessage{}}, R"({"t":"RawMessage","c":[]})"},
      {Data{Data::RawMessage{{0, 255, 7}}}, R"({"t":"RawMessage","c":[0,255,7]})"},
      {Data{Data::Whiteboard{{"k1", CustomEvent{CustomEvent::Cursor{cursor}}}}},
       R"({"t":"Whiteboard","c":["k1",{"t":"Cursor","c":{"x":10.5,"y":20.25,"argb":4278190335,"btns":1,"text":""}}]})"},
      {Data{Data::Whiteboard{{"", CustomEvent{CustomEvent::Cursor{nan_cursor}}}}},
       R"({"t":"Whiteboard","c":["",{"t":"Cursor","c":{"x":null,"y":null,"argb":0,"btns":-1,"text":"a"}}]})"},
      {Data{Data::Whiteboard{{"k", CustomEvent{CustomEvent::Clear{}}}}}, R"({"t":"Whiteboard","c":["k",{"t":"Clear"}]})"},
      {Data{Data::PrivacyModeState{{5, PrivacyModeState{PrivacyModeState::OffByPeer{}}, "x"}}},
       R"({"t":"PrivacyModeState","c":[5,{"t":"OffByPeer"},"x"]})"},
      {Data{Data::FS{FS{FS::CancelWrite{7}}}}, R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":7}}})"},
      {Data{Data::FS{FS{FS::RemoveDir{"/Users/a/tmp", 3, true}}}},
       R"({"t":"FS","c":{"t":"RemoveDir","c":{"path":"/Users/a/tmp","id":3,"recursive":true}}})"},
      {Data{Data::FS{FS{new_write}}},
       R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/Users/a/in","id":4,"file_num":0,"files":[["a.txt",12],["b/c.bin",4096]],)"
       R"("overwrite_detection":true,"total_size":4108,"conn_id":1}}})"},
      {Data{Data::FS{FS{FS::SendConfirm{{8, 4, 16, 0}}}}}, R"({"t":"FS","c":{"t":"SendConfirm","c":[8,4,16,0]}})"},
      {Data{Data::FS{FS{FS::WriteDone{4, 1}}}}, R"({"t":"FS","c":{"t":"WriteDone","c":{"id":4,"file_num":1}}})"},
      {Data{Data::FS{FS{FS::WriteBlock{1, 2, {}, false}}}},
       R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[],"compressed":false}}})"},
      {Data{Data::FS{FS{FS::CheckDigest{1, 2, 30, 40, true, false}}}},
       R"({"t":"FS","c":{"t":"CheckDigest","c":{"id":1,"file_num":2,"file_size":30,"last_modified":40,"is_upload":true,"is_resume":false}}})"},
      {Data{Data::FileDigestFromCM{1, 2, 40, 30, true, 5}},
       R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":40,"file_size":30,"is_resume":true,"conn_id":5}})"},
      {Data{Data::ReadJobInitResult{1, 2, false, 3, ResultError{"text"}}},
       R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":false,"conn_id":3,"result":{"Err":"text"}}})"},
      {Data{Data::AllFilesResult{1, 3, "/p", Bytes{1, 2}}},
       R"({"t":"AllFilesResult","c":{"id":1,"conn_id":3,"path":"/p","result":{"Ok":[1,2]}}})"},
      {Data{block}, R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":0,"compressed":true,"conn_id":2}})"},
      {Data{Data::Keyboard{DataKeyboard{DataKeyboard::KeyDown{Key::Shift}}}},
       R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Shift"}})"},
      {Data{Data::Keyboard{DataKeyboard{DataKeyboard::KeyClick{Key::layout(U'a')}}}},
       R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Layout":"a"}}})"},
      {Data{Data::Keyboard{DataKeyboard{DataKeyboard::Sequence{"abc"}}}}, R"({"t":"Keyboard","c":{"t":"Sequence","c":"abc"}})"},
      {Data{Data::KeyboardResponse{DataKeyboardResponse{DataKeyboardResponse::GetKeyState{true}}}},
       R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":true}})"},
      {Data{Data::Mouse{DataMouse{DataMouse::MoveTo{100, -20}}}}, R"({"t":"Mouse","c":{"t":"MoveTo","c":[100,-20]}})"},
      {Data{Data::Mouse{DataMouse{DataMouse::Click{MouseButton::Left}}}}, R"({"t":"Mouse","c":{"t":"Click","c":"Left"}})"},
      {Data{Data::Mouse{DataMouse{DataMouse::Refresh{}}}}, R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {Data{Data::Control{DataControl{DataControl::Resolution{0, 1919, 0, 1079}}}},
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0,"maxy":1079}}})"},
      {Data{Data::DataPortableService{DataPortableService{DataPortableService::ConnCount{}}}},
       R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})"},
      {Data{Data::DataPortableService{DataPortableService{DataPortableService::Pointer{{{1, 2}, 7}}}}},
       R"({"t":"DataPortableService","c":{"t":"Pointer","c":[[1,2],7]}})"},
      {Data{Data::DataPortableService{DataPortableService{DataPortableService::Ping{}}}},
       R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
      {Data{Data::TrustedDeviceManagement{TrustedDeviceRequest{TrustedDeviceRequest::List{}}}},
       R"({"t":"TrustedDeviceManagement","c":"List"})"},
      {Data{Data::TrustedDeviceManagement{TrustedDeviceRequest{TrustedDeviceRequest::Remove{{key32(9)}}}}},
       R"({"t":"TrustedDeviceManagement","c":{"Remove":[[9,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]]}})"},
      {Data{Data::TrustedDeviceResponse{TrustedDeviceResponse{TrustedDeviceResponse::Done{}}}},
       R"({"t":"TrustedDeviceResponse","c":{"Ok":"Done"}})"},
      {Data{Data::TrustedDeviceResponse{TrustedDeviceResponse{TrustedDeviceResponse::Devices{"{}"}}}},
       R"({"t":"TrustedDeviceResponse","c":{"Ok":{"Devices":"{}"}}})"},
      {Data{Data::TrustedDeviceResponse{ResultError{"x"}}}, R"({"t":"TrustedDeviceResponse","c":{"Err":"x"}})"},
      {Data{Data::SocksWs{{{std::nullopt, "Y"}}}}, R"({"t":"SocksWs","c":[null,"Y"]})"},
      {Data{Data::Socks{Socks5Server{"h:1", "u", "p"}}}, R"({"t":"Socks","c":{"proxy":"h:1","username":"u","password":"p"}})"},
      {Data{Data::OnlineStatus{{{5, true}}}}, R"({"t":"OnlineStatus","c":[5,true]})"},
      {Data{Data::ControllingSessionCount{18446744073709551615ULL}}, R"({"t":"ControllingSessionCount","c":18446744073709551615})"},
      {Data{Data::ControlPermissionsRemoteModify{}}, R"({"t":"ControlPermissionsRemoteModify","c":null})"},
      // Escapes: the short forms, other controls as \u00xx in lower case, the rest as UTF-8.
      {Data{Data::CmErr{std::string("\x01\x1b\"\\\b\t\n\f\r\x7f/\xC3\xA9\xF0\x9F\x98\x80", 17)}},
       "{\"t\":\"CmErr\",\"c\":\"\\u0001\\u001b\\\"\\\\\\b\\t\\n\\f\\r\x7f/\xC3\xA9\xF0\x9F\x98\x80\"}"},
      // Bytes that are not UTF-8 cannot be written as such.
      {Data{Data::Theme{"a\xFF" "b"}}, "{\"t\":\"Theme\",\"c\":\"a\xEF\xBF\xBD" "b\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.data.serialize(), c.text);
    std::string appended = "x";
    c.data.serialize(appended);
    EXPECT_EQ(appended, "x" + c.text);
  }
}

TEST(DataJson, SyncConfigLeavesOutEmptyIdAndTrustedDevices) {
  ConfigPair pair;
  pair.first.password = "p";
  const std::string text = Data{Data::SyncConfig{pair}}.serialize();
  EXPECT_TRUE(text.starts_with(R"({"t":"SyncConfig","c":[{)")) << text;
  EXPECT_EQ(text.find("\"id\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"trusted_devices\""), std::string::npos) << text;
  pair.first.id = "123";
  pair.second.options["a"] = "b";
  auto back = Data::deserialize(Data{Data::SyncConfig{pair}}.serialize());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(std::get<Data::SyncConfig>(back->value).value, pair);
}

// Accepted spellings, each with the text the message is written back as.
TEST(DataJson, ReadsEverySpellingThatIsAccepted) {
  const std::string deep_skipped = R"({"t":"Test","x":)" + nested_arrays(127) + "}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"t":"Close","c":null})", R"({"t":"Close"})"},
      {R"({"c":["k",null],"t":"Config"})", R"({"t":"Config","c":["k",null]})"},
      {R"({"t":"SystemInfo"})", R"({"t":"SystemInfo","c":null})"},
      {R"({"t":"Test","x":[1,{"y":2}]})", R"({"t":"Test"})"},
      {deep_skipped, R"({"t":"Test"})"},
      {R"({"t":{"Close":null}})", R"({"t":"Close"})"},
      {R"(["ClickTime",5])", R"({"t":"ClickTime","c":5})"},
      {R"(["Close",null])", R"({"t":"Close"})"},
      {R"({"t":"ChatMessage","c":{"text":"hi","extra":1}})", R"({"t":"ChatMessage","c":{"text":"hi"}})"},
      {" \t\n\r{\"t\":\"Close\"} \r\n", R"({"t":"Close"})"},
      {R"({"t":"ClickTime","c":-0})", R"({"t":"ClickTime","c":0})"},
      {R"({"t":"ControlPermissionsRemoteModify"})", R"({"t":"ControlPermissionsRemoteModify","c":null})"},
      {R"({"t":"OnlineStatus"})", R"({"t":"OnlineStatus","c":null})"},
      {R"({"t":"Options","c":{"a":"1","a":"2"}})", R"({"t":"Options","c":{"a":"2"}})"},
      {R"({"t":"CmErr","c":"\ud83d\ude00\u00e9"})", "{\"t\":\"CmErr\",\"c\":\"\xF0\x9F\x98\x80\xC3\xA9\"}"},
      {R"({"t":"UserSid","c":4294967295})", R"({"t":"UserSid","c":4294967295})"},
      {R"({"t":"PrivacyModeState","c":[1,{"t":"OffUnknown"},""]})", R"({"t":"PrivacyModeState","c":[1,{"t":"OffUnknown"},""]})"},
      {R"({"t":"SwitchSidesUuid","c":["a","b",{"Consume":null},false]})", R"({"t":"SwitchSidesUuid","c":["a","b","Consume",false]})"},
      // The login record with its keys in another order.
      {R"({"c":{"from_switch":false,"privacy_mode":false,"block_input":false,"recording":false,"restart":true,)"
       R"("file_transfer_enabled":true,"file":true,"audio":true,"clipboard":true,"keyboard":true,"port_forward":"",)"
       R"("authorized":true,"avatar":"","name":"ann","peer_id":"123456789","is_terminal":false,"is_view_camera":false,)"
       R"("is_file_transfer":false,"id":3},"t":"Login"})",
       login().serialize()},
      // Input records.
      {R"({"t":"Mouse","c":{"t":"Refresh","c":null}})", R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {R"({"t":"Mouse","c":{"c":[5,6],"t":"MoveRelative"}})", R"({"t":"Mouse","c":{"t":"MoveRelative","c":[5,6]}})"},
      {R"({"t":"Mouse","c":{"t":"Down","c":"ScrollRight"}})", R"({"t":"Mouse","c":{"t":"Down","c":"ScrollRight"}})"},
      {R"({"t":"Control","c":{"t":"Resolution","c":{"maxy":4,"miny":3,"maxx":2,"minx":1,"z":0}}})",
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4}}})"},
      {R"({"t":"Control","c":{"t":{"Resolution":null},"c":{"maxy":4,"miny":3,"maxx":2,"minx":1}}})",
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4}}})"},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":"F10"}})", R"({"t":"Keyboard","c":{"t":"KeyDown","c":"F10"}})"},
      {R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Raw":65535}}})", R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Raw":65535}}})"},
      {R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Alt":null}}})", R"({"t":"Keyboard","c":{"t":"KeyUp","c":"Alt"}})"},
      {R"({"t":"DataPortableService","c":{"t":"ConnCount"}})", R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})"},
      {R"({"t":"DataPortableService","c":{"t":"ConnCount","c":3}})", R"({"t":"DataPortableService","c":{"t":"ConnCount","c":3}})"},
      {R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[],-1,"",4294967295,true,false]}})",
       R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[],-1,"",4294967295,true,false]}})"},
      {R"({"t":"DataPortableService","c":["CmShowElevation",true]})",
       R"({"t":"DataPortableService","c":{"t":"CmShowElevation","c":true}})"},
      // Proxy records are read leniently.
      {R"({"t":"Socks","c":{"proxy":"a"}})", R"({"t":"Socks","c":{"proxy":"a","username":"","password":""}})"},
      {R"({"t":"Socks","c":{"proxy":5,"username":"u"}})", R"({"t":"Socks","c":{"proxy":"","username":"u","password":""}})"},
      {R"({"t":"Socks","c":["a"]})", R"({"t":"Socks","c":{"proxy":"a","username":"","password":""}})"},
      {R"({"t":"SocksWs","c":[null,"Y"]})", R"({"t":"SocksWs","c":[null,"Y"]})"},
      // Plain enums and results.
      {R"({"t":"TrustedDeviceResponse","c":{"Ok":"Done"}})", R"({"t":"TrustedDeviceResponse","c":{"Ok":"Done"}})"},
      {R"({"t":"TrustedDeviceResponse","c":{"Ok":{"Done":null}}})", R"({"t":"TrustedDeviceResponse","c":{"Ok":"Done"}})"},
      {R"({"t":"TrustedDeviceResponse","c":{"Err":"x"}})", R"({"t":"TrustedDeviceResponse","c":{"Err":"x"}})"},
      {R"({"t":"TrustedDeviceManagement","c":"List"})", R"({"t":"TrustedDeviceManagement","c":"List"})"},
      {R"({"t":"TrustedDeviceManagement","c":{"Renew":[]}})", R"({"t":"TrustedDeviceManagement","c":{"Renew":[]}})"},
      // File-system messages.
      {R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":3}}})", R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":3}}})"},
      {R"({"t":"FS","c":{"t":"ReadDir","c":{"include_hidden":false,"dir":"/x","more":1}}})",
       R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"/x","include_hidden":false}}})"},
      {R"({"t":"FS","c":{"t":"SendConfirm","c":[]}})", R"({"t":"FS","c":{"t":"SendConfirm","c":[]}})"},
      {R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":0,"data":"abc","compressed":false}}})",
       R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":0,"data":[97,98,99],"compressed":false}}})"},
      {R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":0,"data":[97,98,99],"compressed":false}}})",
       R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":0,"data":[97,98,99],"compressed":false}}})"},
      {R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/a","id":1,"file_num":0,"files":[],"overwrite_detection":false,"total_size":0,"conn_id":1}}})",
       R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/a","id":1,"file_num":0,"files":[],"overwrite_detection":false,"total_size":0,"conn_id":1}}})"},
      {R"({"t":"FS","c":{"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":4294967295}}})",
       R"({"t":"FS","c":{"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":4294967295}}})"},
      {R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":0,"compressed":true,"conn_id":2}})",
       R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":0,"compressed":true,"conn_id":2}})"},
      // Cursor events: a record also from an array; numbers of any form.
      {R"({"t":"Whiteboard","c":["k",{"t":"Cursor","c":[1,2.5,3,4,"t"]}]})",
       R"({"t":"Whiteboard","c":["k",{"t":"Cursor","c":{"x":1,"y":2.5,"argb":3,"btns":4,"text":"t"}}]})"},
      {R"({"t":"Whiteboard","c":["k",{"t":"Exit"}]})", R"({"t":"Whiteboard","c":["k",{"t":"Exit"}]})"},
  };
  for (const auto& [in, out] : cases) {
    auto d = Data::deserialize(in);
    ASSERT_TRUE(d) << in << ": " << d.error().message;
    EXPECT_EQ(d->serialize(), out) << in;
  }
  auto block = Data::deserialize(R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":0,"compressed":true,"conn_id":2}})");
  ASSERT_TRUE(block);
  EXPECT_TRUE(std::get<Data::FileBlockFromCM>(block->value).block.bytes.empty());
}

// Refused input, each with a piece of the reason.
TEST(DataJson, RefusesWhatIsNotAMessage) {
  const std::string kAllData = "`Login`, `ChatMessage`";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"t":"Close","c":0})", "unit variant Data::Close"},
      {R"({"t":"ClickTime"})", "missing field `c`"},
      {R"({})", "missing field `t`"},
      {R"({"c":1})", "missing field `t`"},
      {R"({"t":"Test","t":"Test"})", "duplicate field `t`"},
      {R"({"t":"ClickTime","c":1,"c":2})", "duplicate field `c`"},
      {R"({"t":"close"})", "`ControlPermissionsRemoteModify`"},
      {R"({"t":"close"})", "unknown variant `close`, expected one of " + kAllData},
      {R"({"t":" Close"})", "unknown variant"},
      {R"(["ClickTime"])", "invalid length 1"},
      {R"([])", "invalid length 0"},
      {R"(["Close"])", "invalid length 1"},
      {R"(["Close",null,1])", "invalid length 3"},
      {R"([5,null])", "variant identifier"},
      {R"([{"Close":null},null])", "variant identifier"},
      {R"(5)", "adjacently tagged enum Data"},
      {R"("Close")", "adjacently tagged enum Data"},
      {R"(null)", "adjacently tagged enum Data"},
      {R"({"t":5})", "expected value"},
      {R"({"t":{"Close":1}})", "expected value"},
      {R"({"t":{"Close":null,"Test":null}})", "expected value"},
      {R"({"t":"ChatMessage","c":["hi"]})", "struct variant Data::ChatMessage"},
      {R"({"t":"ChatMessage","c":{}})", "missing field `text`"},
      {R"({"t":"ChatMessage","c":{"text":"a","text":"b"}})", "duplicate field `text`"},
      {R"({"t":"Close"}{"t":"Close"})", ""},
      {R"({"t":"Close"} x)", ""},
      {R"({"t":"Close",})", ""},
      {R"({"t":"Close")", ""},
      {"", ""},
      {"\xEF\xBB\xBF{\"t\":\"Close\"}", ""},
      {R"({"c":)" + nested_arrays(127) + R"(,"t":"Test"})", "recursion limit exceeded"},
      {R"({"t":"RawMessage","c":)" + nested_arrays(127) + "}", ""},
      {R"({"t":"Login","c":{"id":3}})", "missing field `is_file_transfer`"},
      {R"({"t":"SwitchSidesUuid","c":["a","b","Check"]})", "invalid length 3, expected tuple variant Data::SwitchSidesUuid with 4 elements"},
      {R"({"t":"SwitchSidesUuid","c":["a","b","Check",null,1]})", "invalid length 5"},
      {R"({"t":"SwitchSidesUuid","c":"x"})", "tuple variant Data::SwitchSidesUuid"},
      {R"({"t":"SwitchSidesUuid","c":["a","b","check",null]})", "unknown variant"},
      {R"({"t":"SwitchSidesUuid","c":["a","b",{"Check":1},null]})", ""},
      {R"({"t":"PrivacyModeState","c":[1,"OffUnknown",""]})", "adjacently tagged enum PrivacyModeState"},
      {R"({"t":"Config","c":["id"]})", "invalid length 1"},
      {R"({"t":"Config","c":["id",null,1]})", "invalid length 3"},
      {R"({"t":"Config","c":[1,null]})", ""},
      {R"({"t":"ClickTime","c":1.5})", "invalid type"},
      {R"({"t":"ClickTime","c":1e2})", "invalid type"},
      {R"({"t":"ClickTime","c":"5"})", "invalid type"},
      {R"({"t":"ClickTime","c":9223372036854775808})", "invalid value"},
      {R"({"t":"VideoConnCount","c":-1})", "invalid value"},
      {R"({"t":"ControllingSessionCount","c":-1})", "invalid value"},
      {R"({"t":"UserSid","c":4294967296})", "invalid value"},
      {R"({"t":"NatType","c":2147483648})", "invalid value"},
      {R"({"t":"RawMessage","c":[256]})", "invalid value"},
      {R"({"t":"RawMessage","c":"abc"})", "invalid type"},
      {R"({"t":"ClipboardFileEnabled","c":1})", "invalid type"},
      {R"({"t":"OnlineStatus","c":[5]})", "invalid length 1"},
      {R"({"t":"OnlineStatus","c":[5,true,1]})", "invalid length 3"},
      {R"({"t":"Socks","c":{"proxy":"a","proxy":"b"}})", ""},
      {R"({"t":"Socks","c":"h"})", "struct Socks5Server"},
      {R"({"t":"Socks","c":["a","b","c","d"]})", ""},
      {R"({"t":"TrustedDeviceManagement","c":"Remove"})", "newtype variant"},
      {R"({"t":"TrustedDeviceManagement","c":{"Remove":[[1,2]]}})", "invalid length 2"},
      {R"({"t":"TrustedDeviceManagement","c":{"List":null,"Clear":null}})", "single key"},
      {R"({"t":"TrustedDeviceManagement","c":5})", "string or map"},
      // The trusted-device enums are named, never numbered: no writer sends an index, and a
      // JSON object key is a name, so an index in either place is refused.
      {R"({"t":"TrustedDeviceManagement","c":0})", "string or map"},
      {R"({"t":"TrustedDeviceManagement","c":{"2":[]}})", "unknown variant"},
      {R"({"t":"TrustedDeviceResponse","c":{"Ok":0}})", "string or map"},
      {R"({"t":"TrustedDeviceManagement","c":{"List":1}})", "unit variant"},
      {R"({"t":"TrustedDeviceResponse","c":{"Ok":"Done","Err":"x"}})", ""},
      {R"({"t":"TrustedDeviceResponse","c":"Done"})", ""},
      // Input records.
      {R"({"t":"Mouse","c":{"t":"ScrollY"}})", "missing field `c`"},
      {R"({"t":"Mouse","c":{"t":"Refresh","c":1}})", "unit variant DataMouse::Refresh"},
      {R"({"t":"Mouse","c":{"t":"MoveRelative","c":[5]}})", "invalid length 1, expected tuple variant DataMouse::MoveRelative with 2 elements"},
      {R"({"t":"Mouse","c":{"t":"MoveRelative","c":[5,6,7]}})", ""},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[2147483648,0]}})", ""},
      {R"({"t":"Mouse","c":{"t":"Down","c":"scrollright"}})", ""},
      {R"({"t":"Control","c":{"t":"Resolution","c":[1,2,3,4]}})", "struct variant DataControl::Resolution"},
      {R"({"t":"Control","c":{"t":"Resolution","c":{"minx":1,"miny":3}}})", "missing field `maxx`"},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":"f10"}})", ""},
      {R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Raw":65536}}})", ""},
      {R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Layout":"ab"}}})", ""},
      {R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[],-1,"",4294967295,true]}})", "a tuple of size 6"},
      {R"({"t":"DataPortableService","c":{"t":"Pointer","c":[[1]]}})", "a tuple of size 2"},
      {R"({"t":"DataPortableService","c":{"t":"AuthResult","c":"true"}})", "a boolean"},
      {R"({"t":"DataPortableService","c":{"t":"Ping","c":false}})", "unit variant DataPortableService::Ping"},
      // File-system messages.
      {R"({"t":"FS","c":{"t":"CancelWrite","c":{}}})", "missing field `id`"},
      {R"({"t":"FS","c":{"t":"CancelWrite"}})", "missing field `c`"},
      {R"({"t":"FS","c":{"t":"ReadDir","c":["/x",false]}})", "struct variant FS::ReadDir"},
      {R"({"t":"FS","c":{"t":"SendConfirm","c":"abc"}})", "a sequence"},
      {R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":0,"data":[256],"compressed":false}}})", "invalid value"},
      {R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/a","id":1,"file_num":0,"files":[["a.txt"]],"overwrite_detection":false,"total_size":0,"conn_id":1}}})",
       "invalid length 1"},
      {R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/a","id":1,"file_num":0,"files":[["a.txt",1,2]],"overwrite_detection":false,"total_size":0,"conn_id":1}}})",
       "invalid length 3"},
      {R"({"t":"FS","c":{"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":-1}}})", "invalid value"},
      {R"({"t":"FS","c":{"t":"Rename","c":{"id":1,"path":"/a","new_name":"b","id":2}}})", "duplicate field `id`"},
      {R"({"t":"FS","c":{"t":"readdir","c":{}}})", "expected one of `ReadEmptyDirs`, "},
      {R"({"t":"FS","c":{"t":"readdir","c":{}}})", ", `ReadAllFiles`"},
      {R"({"t":"FS","c":{"t":"CancelWrite","t":"CancelWrite","c":{"id":1}}})", "duplicate field `t`"},
      {R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":false,"conn_id":3,"result":{"Ok":"x"}}})", ""},
      {R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":false,"conn_id":3,"result":{"Maybe":"x"}}})", ""},
      // Cursor events.
      {R"({"t":"Whiteboard","c":["k",{"t":"Cursor","c":[1,2,3,4]}]})", "struct Cursor with 5 elements"},
      {R"({"t":"Whiteboard","c":["k",{"t":"Cursor","c":"x"}]})", "struct Cursor"},
      {R"({"t":"Whiteboard","c":["k",{"t":"Cursor"}]})", "missing field `c`"},
      {R"({"t":"Whiteboard","c":["k",{"t":"Cursor","c":[null,2,3,4,""]}]})", ""},
      {R"({"t":"Whiteboard","c":["k",{"t":"Cursor","c":[1e400,2,3,4,""]}]})", ""},
  };
  for (const auto& [in, reason] : cases) {
    auto d = Data::deserialize(in);
    ASSERT_FALSE(d) << in << " read as " << d->serialize();
    EXPECT_NE(d.error().message.find(reason), std::string::npos) << in << ": " << d.error().message;
  }
}

// The nesting limit counts every array and object open at once, the message's own included.
TEST(DataJson, NestingLimitCountsHeldContentButNotSkippedValues) {
  auto held = [](int n) { return R"({"c":)" + nested_arrays(n) + R"(,"t":"Test"})"; };
  EXPECT_FALSE(Data::deserialize(held(126)).has_value());  // a unit variant refuses [..] anyway
  auto msg = Data::deserialize(held(127));
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().message, "recursion limit exceeded");
  // Held content that would be skipped once the tag is known still counts.
  auto chat = [](int n) { return R"({"c":{"text":"a","x":)" + nested_arrays(n) + R"(},"t":"ChatMessage"})"; };
  EXPECT_TRUE(Data::deserialize(chat(125)).has_value());
  EXPECT_FALSE(Data::deserialize(chat(126)).has_value());
  // With the tag first, the skipped key is not counted at any depth.
  EXPECT_TRUE(Data::deserialize(R"({"t":"ChatMessage","c":{"text":"a","x":)" + nested_arrays(5000) + "}}").has_value());
}

// A skipped value is read past whatever its depth, but what lies deeper than any read may go is
// not built: two million nested arrays (a 4 MiB frame, what the service channel takes) would
// otherwise cost hundreds of MiB, and a process under a memory limit ended on the failed
// allocation. Each case runs in a child whose address space allows 128 MiB more than it has.
TEST(DataJson, DeepSkippedValueCostsNoMemoryBeyondItsText) {
  if (testkit::kUnderSanitizer) GTEST_SKIP() << "a sanitizer runtime needs more address space than the bound";
  constexpr int kDepth = 2'000'000;
  const std::string deep = nested_arrays(kDepth);
  struct Case {
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {R"({"t":"Test","x":)" + deep + "}", true},
      {R"({"t":"ChatMessage","c":{"text":"a","x":)" + deep + "}}", true},
      {R"({"x":)" + deep + R"(,"t":"Close"})", true},
      // Held content, and content read in its place, are still too deep.
      {R"({"c":)" + deep + R"(,"t":"Test"})", false},
      {R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":)" + deep + "}]}", false},
      // Cut short inside the deep value: not JSON.
      {R"({"t":"Test","x":)" + std::string(kDepth, '['), false},
  };
  for (const auto& c : cases) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      const rlim_t bound = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (128u << 20);
      const rlimit limit{bound, bound};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
      try {
        ::_exit(Data::deserialize(c.text).has_value() ? 0 : 1);
      } catch (const std::bad_alloc&) {
        ::_exit(2);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.text.substr(0, 40);
    EXPECT_EQ(WEXITSTATUS(status), c.reads ? 0 : 1) << "2: out of memory; " << c.text.substr(0, 40);
  }
}

// ---------------------------------------------------------------------------------------------
// Random contents for every variant.

struct Random {
  std::mt19937_64 rng{20261218};

  std::uint64_t next() { return rng(); }
  bool chance() { return next() & 1; }

  void fill(bool& v) { v = chance(); }
  template <std::integral T>
  void fill(T& v) {
    v = static_cast<T>(next());
  }
  void fill(float& v) {
    // Finite values: those are the ones that come back.
    do {
      const std::uint32_t bits = static_cast<std::uint32_t>(next());
      std::memcpy(&v, &bits, sizeof v);
    } while (!std::isfinite(v));
  }
  void fill(std::string& v) {
    static const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\\", "\n", "\x01", "\x1f", "\x7f",
                                                    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "/", "{}"};
    v.clear();
    const auto n = next() % 8;
    for (std::uint64_t i = 0; i < n; ++i) v += pieces[next() % pieces.size()];
  }
  void fill(Bytes& v) {
    v.resize(next() % 6);
    for (auto& b : v) b = static_cast<std::uint8_t>(next());
  }
  void fill(BlockBytes& v) { fill(v.bytes); }
  void fill(RawBlock& v) { v.bytes.clear(); }
  void fill(Key32& v) {
    for (auto& b : v) b = static_cast<std::uint8_t>(next());
  }
  void fill(StringMap& v) {
    v.clear();
    const auto n = next() % 4;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::string k;
      fill(k);
      fill(v[k]);
    }
  }
  void fill(Socks5Server& v) {
    fill(v.proxy);
    fill(v.username);
    fill(v.password);
  }
  void fill(ConfigPair& v) {
    v = {};
    fill(v.first.id);
    fill(v.first.password);
    fill(v.first.salt);
    fill(v.first.key_pair.secret_key);
    fill(v.first.key_pair.public_key);
    v.first.key_confirmed = chance();
    fill(v.second.rendezvous_server);
    fill(v.second.unlock_pin);
    fill(v.second.options);
  }
  void fill(keyjet::Key& v) {
    const auto variant = next() % keyjet::Key::kVariantCount;
    if (variant == keyjet::Key::Layout) {
      v = keyjet::Key::layout(static_cast<char32_t>(U'a' + next() % 26));
    } else if (variant == keyjet::Key::Raw) {
      v = keyjet::Key::raw(static_cast<std::uint16_t>(next()));
    } else {
      v = keyjet::Key(static_cast<keyjet::Key::Variant>(variant));
    }
  }
  void fill(keyjet::MouseButton& v) {
    v = keyjet::MouseButton(static_cast<keyjet::MouseButton::Variant>(next() % keyjet::MouseButton::kVariantCount));
  }
  void fill(DataKeyboard& v) { fill_alternative(v.value); }
  void fill(DataKeyboardResponse& v) { fill_alternative(v.value); }
  void fill(DataMouse& v) { fill_alternative(v.value); }
  template <class T>
  void fill(std::optional<T>& v) {
    if (chance()) {
      v.emplace();
      fill(*v);
    } else {
      v.reset();
    }
  }
  template <class... T>
  void fill(std::tuple<T...>& v) {
    std::apply([&](auto&... e) { (fill(e), ...); }, v);
  }
  template <class A, class B>
  void fill(std::pair<A, B>& v) {
    fill(v.first);
    fill(v.second);
  }
  template <class T>
  void fill(std::vector<T>& v) {
    v.resize(next() % 4);
    for (auto& e : v) fill(e);
  }
  template <class T>
  void fill(IpcResult<T>& v) {
    if (chance()) {
      T ok{};
      fill(ok);
      v = std::move(ok);
    } else {
      ResultError e;
      fill(e.text);
      v = std::move(e);
    }
  }
  template <class T>
    requires requires(T& t) { T::each_field(t, [](std::string_view, auto&) {}); }
  void fill(T& v) {
    T::each_field(v, [&](std::string_view, auto& field) { fill(field); });
  }
  template <class T>
    requires requires { T::kNames; }
  void fill(T& v) {
    fill_alternative(v.value);
  }
  // A random alternative of a variant, then random contents for it.
  template <class... A>
  void fill_alternative(std::variant<A...>& v) {
    fill_index(v, next() % sizeof...(A));
  }
  template <class... A>
  void fill_index(std::variant<A...>& v, std::size_t index) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == index ? (fill_one(v.template emplace<I>()), 0) : 0), ...);
    }(std::index_sequence_for<A...>{});
  }
  template <class A>
  void fill_one(A& a) {
    if constexpr (requires { a.value; }) {
      fill(a.value);
    } else if constexpr (requires(A& t) { A::each_field(t, [](std::string_view, auto&) {}); }) {
      fill(a);
    } else if constexpr (requires { a.text; }) {
      fill(a.text);
    } else if constexpr (requires { a.key; }) {
      fill(a.key);
    } else if constexpr (requires { a.button; }) {
      fill(a.button);
    } else if constexpr (requires { a.amount; }) {
      fill(a.amount);
    } else if constexpr (requires { a.down; }) {
      fill(a.down);
    } else if constexpr (requires { a.x; }) {
      fill(a.x);
      fill(a.y);
    } else if constexpr (requires { a.dx; }) {
      fill(a.dx);
      fill(a.dy);
    }
  }
};

TEST(DataJson, EveryVariantRoundTripsRandomContents) {
  Random random;
  for (std::size_t index = 0; index < Data::kNames.size(); ++index) {
    for (int round = 0; round < 40; ++round) {
      Data d;
      random.fill_index(d.value, index);
      const std::string text = d.serialize();
      auto back = Data::deserialize(text);
      ASSERT_TRUE(back) << Data::kNames[index] << " " << text << ": " << back.error().message;
      EXPECT_EQ(*back, d) << text;
      EXPECT_EQ(back->serialize(), text);
      EXPECT_EQ(back->name(), Data::kNames[index]);
    }
  }
}

// ---------------------------------------------------------------------------------------------

TEST(DataJson, DebugFormHidesSecrets) {
  ConfigPair pair;
  pair.first.password = "pw-secret";
  pair.first.salt = "salt-secret";
  pair.first.key_pair = {Bytes{201, 202, 203}, Bytes{211, 212}};
  pair.second.unlock_pin = "pin-secret";
  pair.second.socks = Socks5Server{"proxy.host", "user", "socks-secret"};
  pair.second.options["view-only"] = "Y";
  const std::vector<std::pair<Data, std::vector<std::string>>> secrets = {
      {Data{Data::Config{{"permanent-password", "pw-secret"}}}, {"pw-secret"}},
      {Data{Data::Config{{"salt", "salt-secret"}}}, {"salt-secret"}},
      {Data{Data::Config{{"unlock-pin", "pin-secret"}}}, {"pin-secret"}},
      {Data{Data::Config{{"temporary-password", "tmp-secret"}}}, {"tmp-secret"}},
      {Data{Data::Config{{"permanent-password-storage-and-salt", "store-secret\nsalt-secret"}}}, {"store-secret"}},
      {Data{Data::ConfirmedKey{{{Bytes{201, 202}, Bytes{211}}}}}, {"201", "211"}},
      {Data{Data::Socks{Socks5Server{"h", "u", "socks-secret"}}}, {"socks-secret"}},
      {Data{Data::SocksWs{{{Socks5Server{"h", "u", "socks-secret"}, "Y"}}}}, {"socks-secret"}},
      {Data{Data::SyncConfig{pair}}, {"pw-secret", "salt-secret", "pin-secret", "socks-secret", "201", "211"}},
      {Data{Data::DataPortableService{DataPortableService{DataPortableService::AuthToken{"tok-secret"}}}}, {"tok-secret"}},
      {Data{Data::WaylandScreencastRestoreToken{{"k", "tok-secret"}}}, {"tok-secret"}},
  };
  for (const auto& [data, hidden] : secrets) {
    const std::string debug = data.debug_string();
    for (const auto& secret : hidden) {
      EXPECT_EQ(debug.find(secret), std::string::npos) << debug;
    }
    EXPECT_NE(debug.find("<redacted>"), std::string::npos) << debug;
  }
  // What is not secret stays readable.
  const Data id{Data::Config{{"id", "123"}}};
  EXPECT_EQ(id.debug_string(), R"({"t":"Config","c":["id","123"]})");
  const Data salt_query{Data::Config{{"salt", std::nullopt}}};
  EXPECT_EQ(salt_query.debug_string(), R"({"t":"Config","c":["salt",null]})");
  EXPECT_NE(Data{Data::SyncConfig{pair}}.debug_string().find("view-only"), std::string::npos);
  EXPECT_NE(Data{Data::SyncConfig{pair}}.debug_string().find("proxy.host"), std::string::npos);
}

}  // namespace
}  // namespace vantor::ipc
