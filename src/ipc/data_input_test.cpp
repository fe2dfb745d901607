// test-label: ipc
// The keyboard and mouse IPC records: written forms, the spellings readers accept, and what
// they refuse, read from text the way the IPC reader parses it.
#include "src/ipc/data_input.h"

#include "libs/zqh_common/src/config/json_strict.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace vantor::ipc {
namespace {

using keyjet::Key;
using keyjet::MouseButton;
using Json = nlohmann::ordered_json;

template <class T>
T read(const std::string& text) {
  auto parsed = zqh_common::config::parse_json_keeping_duplicates(text);
  if (!parsed) throw std::invalid_argument("not JSON");
  return parsed->get<T>();
}

template <class T>
std::string write(const T& value) {
  return Json(value).dump();
}

template <class T>
void expect_round_trip(const T& value, const std::string& text) {
  EXPECT_EQ(write(value), text);
  EXPECT_EQ(read<T>(text), value) << text;
}

TEST(DataInputJson, WrittenForms) {
  expect_round_trip(DataKeyboard{DataKeyboard::Sequence{"abc"}}, R"({"t":"Sequence","c":"abc"})");
  expect_round_trip(DataKeyboard{DataKeyboard::Sequence{"\x01\xC3\xA9\"\n"}},
                    "{\"t\":\"Sequence\",\"c\":\"\\u0001\xC3\xA9\\\"\\n\"}");
  expect_round_trip(DataKeyboard{DataKeyboard::KeyDown{Key::Shift}}, R"({"t":"KeyDown","c":"Shift"})");
  expect_round_trip(DataKeyboard{DataKeyboard::KeyUp{Key::raw(50)}}, R"({"t":"KeyUp","c":{"Raw":50}})");
  expect_round_trip(DataKeyboard{DataKeyboard::KeyClick{Key::layout(U'a')}}, R"({"t":"KeyClick","c":{"Layout":"a"}})");
  expect_round_trip(DataKeyboard{DataKeyboard::GetKeyState{Key::CapsLock}}, R"({"t":"GetKeyState","c":"CapsLock"})");
  expect_round_trip(DataKeyboardResponse{DataKeyboardResponse::GetKeyState{true}}, R"({"t":"GetKeyState","c":true})");
  expect_round_trip(DataKeyboardResponse{DataKeyboardResponse::GetKeyState{false}}, R"({"t":"GetKeyState","c":false})");
  expect_round_trip(DataMouse{DataMouse::MoveTo{100, -20}}, R"({"t":"MoveTo","c":[100,-20]})");
  expect_round_trip(DataMouse{DataMouse::MoveRelative{-2147483647 - 1, 2147483647}},
                    R"({"t":"MoveRelative","c":[-2147483648,2147483647]})");
  expect_round_trip(DataMouse{DataMouse::Down{MouseButton::Left}}, R"({"t":"Down","c":"Left"})");
  expect_round_trip(DataMouse{DataMouse::Up{MouseButton::Right}}, R"({"t":"Up","c":"Right"})");
  expect_round_trip(DataMouse{DataMouse::Click{MouseButton::Back}}, R"({"t":"Click","c":"Back"})");
  expect_round_trip(DataMouse{DataMouse::ScrollX{-3}}, R"({"t":"ScrollX","c":-3})");
  expect_round_trip(DataMouse{DataMouse::ScrollY{5}}, R"({"t":"ScrollY","c":5})");
  expect_round_trip(DataMouse{DataMouse::Refresh{}}, R"({"t":"Refresh"})");
}

TEST(DataInputJson, OtherAcceptedSpellings) {
  const DataMouse move{DataMouse::MoveTo{1, 2}};
  const DataMouse refresh{DataMouse::Refresh{}};
  EXPECT_EQ(read<DataMouse>(R"({"c":[1,2],"t":"MoveTo"})"), move);
  EXPECT_EQ(read<DataMouse>(R"(["MoveTo",[1,2]])"), move);
  EXPECT_EQ(read<DataMouse>(R"({"t":{"MoveTo":null},"c":[1,2]})"), move);
  EXPECT_EQ(read<DataMouse>(R"({"x":[1,{"y":2}],"t":"MoveTo","c":[1,2],"z":null})"), move);
  EXPECT_EQ(read<DataMouse>(R"({"t":"Refresh","c":null})"), refresh);
  EXPECT_EQ(read<DataMouse>(R"(["Refresh",null])"), refresh);
  EXPECT_EQ(read<DataMouse>(R"({"t":"Click","c":{"Middle":null}})"), DataMouse{DataMouse::Click{MouseButton::Middle}});
  EXPECT_EQ(read<DataKeyboard>(R"({"c":{"Alt":null},"t":"KeyDown"})"), DataKeyboard{DataKeyboard::KeyDown{Key::Alt}});
  EXPECT_EQ(read<DataKeyboardResponse>(R"(["GetKeyState",true])"),
            DataKeyboardResponse{DataKeyboardResponse::GetKeyState{true}});
}

TEST(DataInputJson, Refused) {
  struct Case {
    std::string text;
    std::string error_part;  // empty: any error
  };
  auto check = [](const char* record, const std::vector<Case>& cases, const std::function<void(const std::string&)>& rd) {
    for (const auto& c : cases) {
      try {
        rd(c.text);
        ADD_FAILURE() << record << " accepted " << c.text;
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << c.text << ": " << e.what();
      }
    }
  };
  check("DataMouse",
        {
            {R"({"t":"MoveTo","c":[1]})", "invalid length 1, expected tuple variant DataMouse::MoveTo with 2 elements"},
            {R"({"t":"MoveTo","c":[1,2,3]})", "invalid length 3"},
            {R"({"t":"MoveRelative","c":[]})", "tuple variant DataMouse::MoveRelative with 2 elements"},
            {R"({"t":"MoveTo","c":[2147483648,0]})", "expected i32"},
            {R"({"t":"MoveTo","c":[0,-2147483649]})", "expected i32"},
            {R"({"t":"MoveTo","c":[1.5,0]})", "expected i32"},
            {R"({"t":"MoveTo","c":["1",0]})", "expected i32"},
            {R"({"t":"MoveTo","c":{"x":1,"y":2}})", "expected tuple variant DataMouse::MoveTo"},
            {R"({"t":"MoveTo"})", "missing field `c`"},
            {R"({"t":"moveto","c":[1,2]})", "unknown variant `moveto`, expected one of `MoveTo`, `MoveRelative`, "
                                            "`Down`, `Up`, `Click`, `ScrollX`, `ScrollY`, `Refresh`"},
            {R"({"t":"REFRESH"})", "unknown variant"},
            {R"({"t":"Refresh","c":0})", "expected unit variant DataMouse::Refresh"},
            {R"({})", "missing field `t`"},
            {R"({"c":[1,2]})", "missing field `t`"},
            {R"({"t":"Refresh","t":"Refresh"})", "duplicate field `t`"},
            {R"({"t":"ScrollX","c":1,"c":2})", "duplicate field `c`"},
            {R"(["Refresh"])", "invalid length 1, expected adjacently tagged enum DataMouse"},
            {R"([])", "invalid length 0, expected adjacently tagged enum DataMouse"},
            {R"(["ScrollX",1,2])", ""},
            {R"([5,null])", "expected variant identifier"},
            {R"("Refresh")", "expected adjacently tagged enum DataMouse"},
            {R"(7)", "expected adjacently tagged enum DataMouse"},
            {R"({"t":5})", ""},
            {R"({"t":{"Refresh":1}})", ""},
            {R"({"t":{"Refresh":null,"Up":null}})", ""},
            {R"({"t":"Down","c":"left"})", "unknown variant `left`"},
            {R"({"t":"Down","c":9})", "variant index 0 <= i < 9"},
            {R"({"t":"ScrollY","c":2147483648})", "expected i32"},
            {R"({"t":"ScrollY","c":true})", "expected i32"},
        },
        [](const std::string& t) { read<DataMouse>(t); });
  check("DataKeyboard",
        {
            {R"({"t":"sequence","c":"a"})", "unknown variant `sequence`, expected one of `Sequence`, `KeyDown`"},
            {R"({"t":"Sequence","c":5})", "expected a string"},
            {R"({"t":"Sequence"})", "missing field `c`"},
            {R"({"t":"KeyDown","c":"Layout"})", "newtype variant"},
            {R"({"t":"KeyDown","c":{"Raw":70000}})", ""},
            {R"({"t":"KeyClick","c":82})", "variant index 0 <= i < 82"},
            {R"({"t":"GetKeyState"})", "missing field `c`"},
            {R"(["KeyUp"])", "expected adjacently tagged enum DataKeyboard"},
        },
        [](const std::string& t) { read<DataKeyboard>(t); });
  check("DataKeyboardResponse",
        {
            {R"({"t":"KeyState","c":true})", "unknown variant `KeyState`, expected `GetKeyState`"},
            {R"({"t":"getkeystate","c":true})", "unknown variant"},
            {R"({"t":"KeyDown","c":true})", "unknown variant"},
            {R"({"t":"GetKeyState","c":1})", "expected a boolean"},
            {R"({"t":"GetKeyState"})", "missing field `c`"},
            {R"(true)", "expected adjacently tagged enum DataKeyboardResponse"},
        },
        [](const std::string& t) { read<DataKeyboardResponse>(t); });
}

}  // namespace
}  // namespace vantor::ipc
