#include "ui/models/event_json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cstdint>
#include <cstring>
#include <optional>

namespace vantor::ui {
namespace {

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The reader of a flat object of strings. Whatever it does not know for certain (other value
// kinds, a key twice, a lone surrogate, a raw control character, any error) makes it give up,
// and the full parser decides.
class FlatReader {
 public:
  explicit FlatReader(QStringView text) : text_(text) {}

  std::optional<QVariantMap> object() {
    QVariantMap map;
    skipSpace();
    if (!take(u'{')) return std::nullopt;
    skipSpace();
    if (!take(u'}')) {
      while (true) {
        QString key, value;
        if (!take(u'"') || !string(key)) return std::nullopt;
        skipSpace();
        if (!take(u':')) return std::nullopt;
        skipSpace();
        if (!take(u'"') || !string(value)) return std::nullopt;
        const qsizetype before = map.size();
        map.insert(key, QVariant(std::move(value)));
        if (map.size() == before) return std::nullopt;  // a key twice
        skipSpace();
        if (take(u'}')) break;
        if (!take(u',')) return std::nullopt;
        skipSpace();
      }
    }
    skipSpace();
    if (at_ != text_.size()) return std::nullopt;
    return map;
  }

 private:
  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_].unicode())) ++at_;
  }
  bool take(char16_t c) {
    if (at_ >= text_.size() || text_[at_].unicode() != c) return false;
    ++at_;
    return true;
  }

  // Past the opening quote. Plain runs are found eight characters at a time and copied whole;
  // a string without escapes is one copy of its slice.
  bool string(QString& out) {
    out.clear();
    while (true) {
      const qsizetype end = plainRunEnd(at_);
      if (end == text_.size()) return false;
      const QStringView run = text_.sliced(at_, end - at_);
      if (out.isEmpty()) {
        out = run.toString();
      } else {
        out.append(run);
      }
      at_ = end;
      const QChar c = text_[at_];
      if (c == u'"') {
        ++at_;
        return true;
      }
      if (c == u'\\') {
        if (!escape(out)) return false;
      } else if (c.isHighSurrogate() && at_ + 1 < text_.size() && text_[at_ + 1].isLowSurrogate()) {
        out.append(text_.sliced(at_, 2));
        at_ += 2;
      } else {
        return false;  // a raw control character or a lone surrogate
      }
    }
  }

  // The first position from `from` on that holds a quote, a backslash, a control character or
  // a surrogate, or the end of the text.
  qsizetype plainRunEnd(qsizetype from) const {
    using Lanes = uint16_t __attribute__((vector_size(16)));
    const char16_t* data = text_.utf16();
    const qsizetype size = text_.size();
    qsizetype i = from;
    for (; i + 8 <= size; i += 8) {
      Lanes v;
      std::memcpy(&v, data + i, sizeof v);
      const auto stop = (v == u'"') | (v == u'\\') | (v < 0x20) | ((v & 0xF800) == 0xD800);
      uint64_t halves[2];
      std::memcpy(halves, &stop, sizeof halves);
      if (halves[0] | halves[1]) break;
    }
    for (; i < size; ++i) {
      const char16_t c = data[i];
      if (c == u'"' || c == u'\\' || c < 0x20 || (c & 0xF800) == 0xD800) return i;
    }
    return size;
  }

  bool escape(QString& out) {
    if (at_ + 1 >= text_.size()) return false;
    const char16_t c = text_[at_ + 1].unicode();
    at_ += 2;
    switch (c) {
      case u'"': out.append(u'"'); return true;
      case u'\\': out.append(u'\\'); return true;
      case u'/': out.append(u'/'); return true;
      case u'b': out.append(u'\b'); return true;
      case u'f': out.append(u'\f'); return true;
      case u'n': out.append(u'\n'); return true;
      case u'r': out.append(u'\r'); return true;
      case u't': out.append(u'\t'); return true;
      case u'u': break;
      default: return false;
    }
    std::optional<char16_t> unit = hex4();
    if (!unit || QChar::isLowSurrogate(*unit)) return false;
    if (!QChar::isHighSurrogate(*unit)) {
      out.append(QChar(*unit));
      return true;
    }
    if (!take(u'\\') || !take(u'u')) return false;
    std::optional<char16_t> low = hex4();
    if (!low || !QChar::isLowSurrogate(*low)) return false;
    out.append(QChar(*unit));
    out.append(QChar(*low));
    return true;
  }

  std::optional<char16_t> hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    char16_t value = 0;
    for (qsizetype i = 0; i < 4; ++i) {
      const char16_t c = text_[at_ + i].unicode();
      int digit = -1;
      if (c >= u'0' && c <= u'9') digit = c - u'0';
      if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
      if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
      if (digit < 0) return std::nullopt;
      value = static_cast<char16_t>(value * 16 + digit);
    }
    at_ += 4;
    return value;
  }

  QStringView text_;
  qsizetype at_ = 0;
};

}  // namespace

DecodedEvent decodeEventJson(const QString& text) {
  if (std::optional<QVariantMap> flat = FlatReader(text).object()) return {std::move(*flat), {}};
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return {{}, error.errorString()};
  if (!document.isObject()) return {{}, "not an object"};
  return {document.object().toVariantMap(), {}};
}

}  // namespace vantor::ui
