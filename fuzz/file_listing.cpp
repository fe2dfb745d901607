// Reads arbitrary text as a directory listing from the core: wherever the quick reader of the
// plain shape answers, the general JSON reader must read the very same listing.
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "ui/models/file_listing.h"
#include "ui/models/file_listing_reader.h"

using vantor::ui::FileDirectory;

namespace {

bool sameListing(const FileDirectory& a, const FileDirectory& b) {
  if (a.id != b.id || a.path != b.path || a.entries.size() != b.entries.size()) return false;
  for (qsizetype i = 0; i < a.entries.size(); ++i) {
    const vantor::ui::Entry& x = *a.entries[i];
    const vantor::ui::Entry& y = *b.entries[i];
    if (x.entryType != y.entryType || x.modifiedTime != y.modifiedTime || x.name != y.name || x.size != y.size) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<FileDirectory> plain = vantor::ui::readPlainListing(text);
  if (!plain) return 0;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isObject()) std::abort();
  const vantor::ui::bridge::BridgeResult<FileDirectory> general = FileDirectory::fromJson(document.object());
  if (!general || !sameListing(*plain, general.value())) std::abort();
  return 0;
}
