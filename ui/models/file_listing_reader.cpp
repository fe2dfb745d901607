/*
 * Turns the text of a directory listing into a `FileDirectory` in one forward pass, without
 * building a JSON document. `read` walks the outer object, `readEntries` the array and `readEntry`
 * each object in it, and they share one cursor that moves only forward. A step that meets
 * something else returns false, its caller returns too, and the half-filled directory is dropped
 * with an answer of none. Keys may come in any order, because a bit mask records which ones have
 * been read.
 */
#include "ui/models/file_listing_reader.h"

#include <cstdint>
#include <limits>

namespace vantor::ui {

namespace {

// UTF-16 writes a character beyond U+FFFF as two halves from this range, a high one and then a low
// one: U+1F600 is D83D DE00.
bool isSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A cursor over the text. Every step answers false where the text leaves the plain shape; the
// reader then gives up, so no step needs to recover.
class PlainListingReader {
 public:
  // Only pointers into the caller's text are kept, so the text must stay alive until `read`
  // returns.
  explicit PlainListingReader(QStringView text)
      : at_(reinterpret_cast<const char16_t*>(text.data())), end_(at_ + text.size()) {}

  std::optional<FileDirectory> read() {
    FileDirectory directory;
    enum : unsigned { kId = 1, kPath = 2, kEntries = 4 };
    unsigned seen = 0;
    if (!take('{')) return std::nullopt;
    do {
      QStringView key;
      if (!readKey(key)) return std::nullopt;
      unsigned bit = 0;
      bool ok = false;
      if (key == u"id") {
        bit = kId;
        ok = readInteger(directory.id);
      } else if (key == u"path") {
        bit = kPath;
        ok = readText(directory.path);
      } else if (key == u"entries") {
        bit = kEntries;
        ok = readEntries(directory.entries);
      }
      // An unknown key leaves `ok` false, and a repeated one finds its bit already set; both end
      // the quick read.
      if (!ok || (seen & bit)) return std::nullopt;
      seen |= bit;
    } while (take(','));
    // A missing comma ends the loop, so the brace must follow and the mask must be full: 1 | 2 | 4
    // = 7.
    if (!take('}') || seen != (kId | kPath | kEntries)) return std::nullopt;
    skipSpace();
    if (at_ != end_) return std::nullopt;
    return directory;
  }

 private:
  void skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool take(char16_t c) {
    skipSpace();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // A key without escapes, and the colon after it.
  bool readKey(QStringView& key) {
    if (!take('"')) return false;
    const char16_t* start = at_;
    while (at_ != end_ && *at_ != '"') {
      // Giving up on escapes lets `key` be a view straight into the text, with nothing to decode.
      if (*at_ == '\\' || *at_ < 0x20) return false;
      ++at_;
    }
    if (at_ == end_) return false;
    key = QStringView(start, at_ - start);
    ++at_;
    return take(':');
  }

  // A whole number of at most 64 bits, without fraction or exponent.
  bool readInteger(int64_t& out) {
    skipSpace();
    const bool negative = at_ != end_ && *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    const bool leadingZero = *at_ == '0';
    uint64_t value = 0;
    // The negative side reaches one further: 9223372036854775808 against 9223372036854775807.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    const char16_t* start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
      const uint64_t digit = *at_ - '0';
      // Tested before the multiplication, so `value` cannot pass the limit. With the positive
      // limit and 922337203685477580 read so far, a 7 still fits, while an 8 lowers the quotient
      // to ...579 and is refused.
      if (value > (limit - digit) / 10) return false;
      value = value * 10 + digit;
      ++at_;
    }
    if (leadingZero && at_ - start > 1) return false;
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
    // Negated while unsigned, since the smallest `int64_t` has no positive counterpart to negate.
    out = negative ? int64_t(0 - value) : int64_t(value);
    return true;
  }

  bool readText(QString& out) {
    if (!take('"')) return false;
    const char16_t* start = at_;
    // Most names hold no escape: one copy of the run.
    while (at_ != end_ && *at_ != '"' && *at_ != '\\' && *at_ >= 0x20 && !isSurrogate(*at_)) ++at_;
    if (at_ != end_ && *at_ == '"') {
      out = QString(reinterpret_cast<const QChar*>(start), at_ - start);
      ++at_;
      return true;
    }
    // Keeps the run read so far; the loop goes on at the character that stopped it.
    out = QString(reinterpret_cast<const QChar*>(start), at_ - start);
    while (at_ != end_ && *at_ != '"') {
      char16_t c = *at_++;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!readEscape(c)) return false;
      }
      // `c` may come from an escape by now, so raw and escaped halves meet the same check.
      if (isSurrogate(c)) {
        // Only whole pairs, given raw or as two escapes.
        if (!isHighSurrogate(c) || at_ == end_) return false;
        char16_t low = *at_++;
        if (low == '\\' && !readEscape(low)) return false;
        if (!isLowSurrogate(low)) return false;
        out.append(QChar(c));
        c = low;
      }
      out.append(QChar(c));
    }
    if (at_ == end_) return false;
    ++at_;
    return true;
  }

  // After a backslash: the character it stands for.
  bool readEscape(char16_t& c) {
    if (at_ == end_) return false;
    switch (*at_++) {
      case '"': c = '"'; return true;
      case '\\': c = '\\'; return true;
      case '/': c = '/'; return true;
      case 'b': c = '\b'; return true;
      case 'f': c = '\f'; return true;
      case 'n': c = '\n'; return true;
      case 'r': c = '\r'; return true;
      case 't': c = '\t'; return true;
      case 'u': break;
      default: return false;
    }
    // Checked once here, so the loop can read four digits without looking for the end.
    if (end_ - at_ < 4) return false;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      const char16_t h = *at_;
      code <<= 4;
      if (h >= '0' && h <= '9') code |= h - '0';
      else if (h >= 'a' && h <= 'f') code |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') code |= h - 'A' + 10;
      else return false;
    }
    c = char16_t(code);
    // A NUL would end a name early on most sides; the general reader decides about it.
    return code != 0;
  }

  bool readEntries(EntryList& entries) {
    if (!take('[')) return false;
    std::vector<Entry> read;
    if (!take(']')) {
      do {
        if (!readEntry(read.emplace_back())) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    // Entries become shared objects only after the closing bracket, so an array given up halfway
    // makes none.
    entries = shareEntries(std::move(read));
    return true;
  }

  // `path` stays empty here, as the text holds only the name; `FileDirectory::format` fills it
  // later.
  bool readEntry(Entry& entry) {
    enum : unsigned { kType = 1, kModified = 2, kName = 4, kSize = 8 };
    unsigned seen = 0;
    if (!take('{')) return false;
    do {
      QStringView key;
      if (!readKey(key)) return false;
      unsigned bit = 0;
      bool ok = false;
      int64_t number = 0;
      if (key == u"entry_type") {
        bit = kType;
        ok = readInteger(number);
        entry.entryType = static_cast<int>(number);
      } else if (key == u"modified_time") {
        bit = kModified;
        ok = readInteger(entry.modifiedTime);
      } else if (key == u"name") {
        bit = kName;
        ok = readText(entry.name);
      } else if (key == u"size") {
        bit = kSize;
        ok = readInteger(entry.size);
      }
      if (!ok || (seen & bit)) return false;
      seen |= bit;
    } while (take(','));
    return take('}') && seen == (kType | kModified | kName | kSize);
  }

  const char16_t* at_;
  const char16_t* end_;
};

}  // namespace

std::optional<FileDirectory> readPlainListing(QStringView text) { return PlainListingReader(text).read(); }

}  // namespace vantor::ui
