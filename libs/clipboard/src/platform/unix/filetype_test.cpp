// test-label: clipboard

#include "libs/clipboard/src/platform/unix/filetype.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/fixtures/config_home.h"

namespace clipboard::platform::unix {
namespace {

using Bytes = std::vector<uint8_t>;

void put_u32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(Bytes& out, size_t at, uint64_t v) {
  put_u32(out, at, static_cast<uint32_t>(v));
  put_u32(out, at + 4, static_cast<uint32_t>(v >> 32));
}

struct Desc {
  uint32_t flags = kFlagAttributes;
  uint32_t attributes = kAttrNormal;
  uint32_t unix_mode = 0;
  uint64_t write_time = 0;
  uint64_t size = 0;
  std::u16string name = u"a.txt";
  bool terminate = true;  // false: the name fills all 260 units
};

Bytes descriptor(const Desc& d) {
  Bytes out(kDescriptorSize, 0);
  put_u32(out, 0, d.flags);
  put_u32(out, 36, d.attributes);
  put_u32(out, 52, d.unix_mode);
  put_u64(out, 56, d.write_time);
  put_u32(out, 64, static_cast<uint32_t>(d.size >> 32));
  put_u32(out, 68, static_cast<uint32_t>(d.size));
  std::u16string name = d.name;
  if (!d.terminate) name.resize(kNameUnits, u'x');
  for (size_t i = 0; i < name.size() && i < kNameUnits; ++i) {
    out[72 + 2 * i] = static_cast<uint8_t>(name[i]);
    out[73 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
  }
  return out;
}

Bytes list(const std::vector<Desc>& descs) {
  Bytes out(4, 0);
  put_u32(out, 0, static_cast<uint32_t>(descs.size()));
  for (const auto& d : descs) {
    Bytes one = descriptor(d);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

std::string error_text(const CliprdrResult<std::vector<FileDescription>>& result) {
  if (result.index() == 0) return "";
  return std::get<CliprdrError>(result).to_string();
}

const FileDescription& only(const CliprdrResult<std::vector<FileDescription>>& result) {
  static const FileDescription none;
  if (result.index() != 0 || std::get<0>(result).size() != 1) {
    ADD_FAILURE() << "expected one entry, got: " << error_text(result);
    return none;
  }
  return std::get<0>(result)[0];
}

TEST(FileDescriptors, LengthsAndTerminators) {
  struct Case {
    std::string what;
    Bytes input;
    std::string error;  // empty: decodes
  };
  Bytes one = list({Desc{}});
  Bytes short_one(one.begin(), one.end() - 1);
  Bytes long_one = one;
  long_one.push_back(0);
  Bytes zero_then_byte{0, 0, 0, 0, 7};
  Desc full_name;
  full_name.terminate = false;
  Desc name_259;
  name_259.name = std::u16string(259, u'n');
  const Case cases[] = {
      {"three bytes", Bytes{0, 0, 0}, "invalid request: file descriptor request with infficient length"},
      {"empty", Bytes{}, "invalid request: file descriptor request with infficient length"},
      {"count 0, nothing after", Bytes{0, 0, 0, 0}, ""},
      {"count 1, 591 bytes", short_one, "invalid request: file descriptor request with invalid length"},
      {"count 1, 593 bytes", long_one, "invalid request: file descriptor request with invalid length"},
      {"count 0 and a byte", zero_then_byte, "invalid request: file descriptor request with invalid length"},
      {"huge count", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, "invalid request: file descriptor request with invalid length"},
      {"260 units, no zero", list({full_name}), "invalid request: clipboard file name is not null-terminated"},
      {"259 units and the zero", list({name_259}), ""},
      {"no attributes flag", list({Desc{.flags = kFlagWriteTime}}),
       "invalid request: file description must have valid attributes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_text(parse_file_descriptors(c.input, 3)), c.error);
  }
}

TEST(FileDescriptors, ModesTimesAndSizes) {
  struct Case {
    std::string what;
    Desc desc;
    uint16_t mode;
    bool is_dir;
    FileTime time;
  };
  const Case cases[] = {
      {"unix mode wins", {.flags = 0x406C, .attributes = kAttrReadOnly, .unix_mode = 0x000081ED}, 0x81ED, false, {}},
      {"normal", {.flags = 0x0024, .attributes = 0x80}, 0755, false, {}},
      {"read-only", {.flags = 0x0024, .attributes = 0x01}, 0444, false, {}},
      {"read-only wins over hidden", {.flags = 0x0024, .attributes = 0x03}, 0444, false, {}},
      {"hidden", {.flags = 0x0024, .attributes = 0x02}, 0400, false, {}},
      {"archive", {.flags = 0x0024, .attributes = 0x20}, 0644, false, {}},
      {"normal among others", {.flags = 0x0024, .attributes = 0x81}, 0444, false, {}},
      {"folder", {.flags = kFlagAttributes, .attributes = kAttrDirectory}, 0755, true, {}},
      {"the epoch exactly", {.flags = 0x24, .write_time = kUnixEpochInFileTime}, 0755, false, {0, 0}},
      {"100 ns after", {.flags = 0x24, .write_time = kUnixEpochInFileTime + 1}, 0755, false, {0, 100}},
      {"before the epoch", {.flags = 0x24, .write_time = kUnixEpochInFileTime - 1}, 0755, false, {0, 0}},
      {"time not valid", {.flags = 0x04, .write_time = kUnixEpochInFileTime + 10'000'000}, 0755, false, {0, 0}},
      {"a real time",
       {.flags = 0x24, .write_time = kUnixEpochInFileTime + 17'000'000'000'000'000ULL + 1234567}, 0755, false,
       {1'700'000'000, 123'456'700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FileDescription file = only(parse_file_descriptors(list({c.desc}), 9));
    EXPECT_EQ(file.mode, c.mode);
    EXPECT_EQ(file.is_dir, c.is_dir);
    for (const auto& t : file.times) EXPECT_EQ(t, c.time);
  }
  // The size is read whatever the flags say, across the 32-bit halves.
  const FileDescription big = only(parse_file_descriptors(list({Desc{.size = (5ULL << 32) + 7}}), 9));
  EXPECT_EQ(big.size, (5ULL << 32) + 7);
  EXPECT_EQ(big.conn_id, 9);
}

TEST(FileDescriptors, NamesAreNormalizedAndChecked) {
  struct Case {
    std::u16string name;
    std::string decoded;  // empty: refused with `error`
    std::string error;
  };
  const std::string not_normalized = "invalid request: clipboard file name is not a normalized relative path.";
  const Case cases[] = {
      {u"a\\b", "a/b", ""},
      {u"dir/sub/file.txt", "dir/sub/file.txt", ""},
      {u"x:", "x:", ""},
      {u"caf\u00e9 \U0001F600.txt", "caf\xc3\xa9 \xf0\x9f\x98\x80.txt", ""},
      {u"a/./b", "", not_normalized},
      {u"/a", "", not_normalized},
      {u"a/", "", not_normalized},
      {u"a//b", "", not_normalized},
      {u".", "", not_normalized},
      {u"", "", not_normalized},
      {u"C:\\dir\\a.txt", "", not_normalized},
      {u"c:/a", "", not_normalized},
      {u"\\\\server\\share", "", not_normalized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decoded + " / " + c.error);
    auto result = parse_file_descriptors(list({Desc{.name = c.name}}), 1);
    if (c.decoded.empty()) {
      EXPECT_EQ(error_text(result), c.error);
    } else {
      EXPECT_EQ(only(result).name, c.decoded);
    }
  }
  // ".." is refused by the file-transfer name rules, with their text.
  auto dots = parse_file_descriptors(list({Desc{.name = u"a/../b"}}), 1);
  ASSERT_EQ(dots.index(), 1u);
  EXPECT_EQ(std::get<CliprdrError>(dots).kind, CliprdrError::Kind::InvalidRequest);
  EXPECT_EQ(check_relative_name("a/../b"), std::get<CliprdrError>(dots));
  auto lone = check_relative_name("..");
  ASSERT_TRUE(lone.has_value());
  EXPECT_EQ(lone->kind, CliprdrError::Kind::InvalidRequest);
  EXPECT_NE(lone->to_string(), not_normalized);
  EXPECT_EQ(check_relative_name("a/b"), std::nullopt);
}

TEST(FileDescriptors, BadUtf16FailsTheWholeListWithOneLogLine) {
  for (const std::u16string& bad : {std::u16string(u"ok") + char16_t(0xD800), std::u16string(1, char16_t(0xDC00)) + u"x",
                                    std::u16string(1, char16_t(0xD800)) + u"x"}) {
    vantor::testkit::LogCapture logs;
    // A good entry first: a failing list returns nothing of it.
    auto result = parse_file_descriptors(list({Desc{}, Desc{.name = bad}}), 1);
    ASSERT_EQ(result.index(), 1u);
    EXPECT_EQ(std::get<CliprdrError>(result), CliprdrError::of(CliprdrError::Kind::ConversionFailure));
    EXPECT_EQ(logs.count("cannot convert file descriptor path: "), 1u);
  }
}

TEST(FileDescriptors, EveryEntryCarriesTheListId) {
  Bytes bytes = list({Desc{.flags = kFlagAttributes, .attributes = kAttrDirectory, .name = u"dir"}, Desc{.name = u"dir/f"}});
  auto result = parse_file_descriptors(bytes, 4);
  ASSERT_EQ(result.index(), 0u) << error_text(result);
  const auto& files = std::get<0>(result);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "dir");
  EXPECT_TRUE(files[0].is_dir);
  EXPECT_EQ(files[1].name, "dir/f");
  EXPECT_EQ(files[0].clip_data_id, list_id(bytes));
  EXPECT_EQ(files[1].clip_data_id, list_id(bytes));
  // Known FNV-1a values, and a change in an ignored byte (the clsid) changes the id.
  EXPECT_EQ(list_id({}), 0x811C9DC5u);
  const uint8_t a[] = {'a'};
  EXPECT_EQ(list_id(a), 0xE40C292Cu);
  Bytes other = bytes;
  other[4 + 4] ^= 1;
  EXPECT_NE(list_id(other), list_id(bytes));
  auto again = parse_file_descriptors(other, 4);
  ASSERT_EQ(again.index(), 0u);
  EXPECT_EQ(std::get<0>(again)[0].clip_data_id, list_id(other));
}

TEST(CliprdrErrors, DisplayAndDebugTexts) {
  EXPECT_EQ(CliprdrError::invalid_request("x").to_string(), "invalid request: x");
  EXPECT_EQ(CliprdrError::invalid_request("x").debug_string(), "InvalidRequest { description: \"x\" }");
  EXPECT_EQ(CliprdrError::common_error("channel closed").to_string(), "common request: channel closed");
  EXPECT_EQ(CliprdrError::of(CliprdrError::Kind::ConversionFailure).to_string(), "conversion failure");
  EXPECT_EQ(CliprdrError::of(CliprdrError::Kind::ClipboardOccupied).debug_string(), "ClipboardOccupied");
  EXPECT_EQ(CliprdrError::unknown(7).to_string(), "unknown cliprdr error");
  EXPECT_EQ(CliprdrError::unknown(7).debug_string(), "Unknown(7)");
  auto file = CliprdrError::file_error("/a", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(file.to_string(), "failure to read file metadata or content, path: /a, err: No such file or directory");
  EXPECT_EQ(file.debug_string(), "FileError { path: \"/a\", err: \"No such file or directory\" }");
}

}  // namespace
}  // namespace clipboard::platform::unix
