#include "ui/models/file_listing.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <string>
#include <string_view>

#include "ui/models/file_listing_reader.h"

namespace vantor::ui {

namespace {

bridge::BridgeError formatError(const QString& message) { return {"FORMAT_ERROR", message, {}}; }

// A JSON number that is a whole number within 64 bits, exact however large (the JSON reader
// keeps such numbers as integers).
// Keys as Latin-1 views: a listing reads four per entry, and a QString made for each would cost
// more than the lookup.
std::optional<int64_t> integerOf(const QJsonObject& json, const char* key) {
  const QJsonValue value = json.value(QLatin1StringView(key));
  // The fallback is answered for anything else: two different ones tell that case apart.
  const qint64 asZero = value.toInteger(0);
  if (asZero != value.toInteger(1)) return std::nullopt;
  return asZero;
}

std::optional<QString> textOf(const QJsonObject& json, const char* key) {
  const QJsonValue value = json.value(QLatin1StringView(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// Appends the lower-cased name to `keys`; names in ASCII need no new string.
void appendLower(std::u16string& keys, const QString& name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
  if (!ascii) {
    const QString lowered = name.toLower();
    keys.append(reinterpret_cast<const char16_t*>(lowered.utf16()), lowered.size());
    return;
  }
  for (const QChar c : name) {
    const char16_t unit = c.unicode();
    keys.push_back(unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit);
  }
}

template <class Less>
EntryList sorted(EntryList list, Less less) {
  std::stable_sort(list.begin(), list.end(), less);
  return list;
}

EntryList reversed(EntryList list) {
  std::reverse(list.begin(), list.end());
  return list;
}

bool isWindowsSeparator(QChar c) { return c == '\\' || c == '/'; }

// The root of a Windows path ("C:\", "C:", "\"), empty for a relative one.
QString windowsRoot(const QString& path) {
  if (path.size() >= 2 && path[0].isLetter() && path[1] == ':') {
    return path.size() >= 3 && isWindowsSeparator(path[2]) ? path.left(2) + "\\" : path.left(2);
  }
  if (!path.isEmpty() && isWindowsSeparator(path[0])) return "\\";
  return {};
}

QString root(const QString& path, bool isWindows) {
  if (isWindows) return windowsRoot(path);
  return path.startsWith('/') ? "/" : QString();
}

bool isBareDrive(const QString& path) { return path.size() == 2 && path[0].isLetter() && path[1] == ':'; }

}  // namespace

bridge::BridgeResult<Entry> Entry::fromJson(const QJsonObject& json) {
  const std::optional<int64_t> type = integerOf(json, "entry_type");
  const std::optional<int64_t> modified = integerOf(json, "modified_time");
  const std::optional<QString> name = textOf(json, "name");
  const std::optional<int64_t> size = integerOf(json, "size");
  if (!type) return formatError("entry_type is not an integer");
  if (!modified) return formatError("modified_time is not an integer");
  if (!name) return formatError("name is not a text");
  if (!size) return formatError("size is not an integer");
  return Entry{static_cast<int>(*type), *modified, *name, {}, *size};
}

QDateTime Entry::lastModified() const {
  int64_t milliseconds = 0;
  if (__builtin_mul_overflow(modifiedTime, int64_t{1000}, &milliseconds)) return {};
  return QDateTime::fromMSecsSinceEpoch(milliseconds);
}

EntryList shareEntries(std::vector<Entry> entries) {
  const auto block = std::make_shared<std::vector<Entry>>(std::move(entries));
  EntryList shared;
  shared.reserve(block->size());
  for (Entry& entry : *block) shared.push_back(EntryPtr(block, &entry));
  return shared;
}

QString sortByDisplay(SortBy by) {
  switch (by) {
    case SortBy::name: return "Name";
    case SortBy::type: return "Type";
    case SortBy::modified: return "Modified";
    case SortBy::size: return "Size";
  }
  return {};
}

QString sortByDiagnostic(SortBy by) { return "SortBy." + sortByDisplay(by).toLower(); }

enum class TextKey { name, extension };

// Sorts by the lower-cased name or its extension (the part after the last ".", the whole name
// without one). The keys are made once, all in one buffer, and the sort moves indices:
// lower-casing in every comparison, or a string per key, would dominate.
EntryList sortedByText(const EntryList& list, TextKey by) {
  std::u16string keys;
  std::vector<std::pair<size_t, size_t>> spans;  // offset and length in `keys`
  spans.reserve(list.size());
  for (const EntryPtr& entry : list) {
    const size_t start = keys.size();
    appendLower(keys, entry->name);
    size_t from = start;
    if (by == TextKey::extension) {
      const size_t dot = std::u16string_view(keys).substr(start).rfind(u'.');
      if (dot != std::u16string_view::npos) from = start + dot + 1;
    }
    spans.emplace_back(from, keys.size() - from);
  }
  const auto key = [&](size_t i) { return QStringView(keys.data() + spans[i].first, qsizetype(spans[i].second)); };
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  EntryList out;
  out.reserve(list.size());
  for (const size_t i : order) out.push_back(list[qsizetype(i)]);
  return out;
}

EntryList sortList(const EntryList& entries, SortBy by, bool ascending) {
  if (by == SortBy::modified) {
    EntryList newestFirst =
        sorted(entries, [](const EntryPtr& a, const EntryPtr& b) { return a->modifiedTime > b->modifiedTime; });
    return ascending ? newestFirst : reversed(newestFirst);
  }
  EntryList folders;
  EntryList files;
  for (const EntryPtr& entry : entries) (entry->isFile() ? files : folders).push_back(entry);
  folders = sortedByText(folders, TextKey::name);
  switch (by) {
    case SortBy::name:
      files = sortedByText(files, TextKey::name);
      break;
    case SortBy::type:
      files = sortedByText(files, TextKey::extension);
      break;
    case SortBy::size:
      files = sorted(files, [](const EntryPtr& a, const EntryPtr& b) { return a->size > b->size; });
      break;
    case SortBy::modified: break;
  }
  if (!ascending) {
    folders = reversed(folders);
    files = reversed(files);
  }
  return folders + files;
}

bridge::BridgeResult<FileDirectory> FileDirectory::fromJson(const QJsonObject& json) {
  const std::optional<int64_t> id = integerOf(json, "id");
  const std::optional<QString> path = textOf(json, "path");
  const QJsonValue entries = json.value("entries");
  if (!id) return formatError("id is not an integer");
  if (!path) return formatError("path is not a text");
  if (!entries.isArray()) return formatError("entries is not a list");
  const QJsonArray items = entries.toArray();
  std::vector<Entry> read;
  read.reserve(items.size());
  for (const QJsonValue& item : items) {
    if (!item.isObject()) return formatError("an entry is not an object");
    bridge::BridgeResult<Entry> entry = Entry::fromJson(item.toObject());
    if (!entry) return entry.error();
    read.push_back(std::move(entry).value());
  }
  return FileDirectory{*id, *path, shareEntries(std::move(read))};
}

bridge::BridgeResult<FileDirectory> FileDirectory::fromJsonText(const QString& text) {
  if (std::optional<FileDirectory> plain = readPlainListing(text)) return std::move(*plain);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return formatError(error.errorString());
  if (!document.isObject()) return formatError("the listing is not an object");
  return fromJson(document.object());
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> by, bool ascending) {
  for (const EntryPtr& entry : entries) entry->path = PathUtil::join(path, entry->name, isWindows);
  if (by) changeSortStyle(*by, ascending);
}

void FileDirectory::changeSortStyle(SortBy by, bool ascending) { entries = sortList(entries, by, ascending); }

void FileDirectory::clear() { *this = FileDirectory{}; }

namespace PathUtil {

QString join(const QString& directory, const QString& name, bool isWindows) {
  // A bare drive ("C:", as a Windows peer lists its drives) is no absolute path: below the drive
  // list "/" it becomes "/C:", which the pane opens at the drive's root.
  const bool absolute = !root(name, isWindows).isEmpty() && !(isWindows && isBareDrive(name));
  if (absolute || directory.isEmpty()) return name;
  if (name.isEmpty()) return directory;
  const bool endsWithSeparator = isWindows ? isWindowsSeparator(directory.back()) : directory.endsWith('/');
  // "C:" joined with a name stays on that drive's current folder, as Windows paths do.
  const bool bareDrive = isWindows && isBareDrive(directory);
  if (endsWithSeparator || bareDrive) return directory + name;
  return directory + (isWindows ? "\\" : "/") + name;
}

QStringList split(const QString& path, bool isWindows) {
  const QString top = root(path, isWindows);
  QStringList parts;
  if (!top.isEmpty()) parts.push_back(top);
  const QString rest = path.mid(top.size());
  static const QRegularExpression windowsSeparators("[\\\\/]");
  for (const QString& part :
       isWindows ? rest.split(windowsSeparators, Qt::SkipEmptyParts) : rest.split('/', Qt::SkipEmptyParts)) {
    parts.push_back(part);
  }
  return parts;
}

QString dirname(const QString& path, bool isWindows) {
  QStringList parts = split(path, isWindows);
  const QString top = root(path, isWindows);
  if (parts.isEmpty()) return ".";
  // A root is its own parent as it is written: a Windows peer's drive list "/" stays "/".
  if (parts.size() == 1) return top.isEmpty() ? "." : path;
  parts.pop_back();
  QString parent = parts.front();
  for (qsizetype i = 1; i < parts.size(); ++i) parent = join(parent, parts[i], isWindows);
  return parent;
}

bool validName(const QString& name, bool isWindows) {
  if (name.isEmpty()) return false;
  static const QString windowsRefused = "<>:\"/\\|?*";
  for (const QChar c : name) {
    if (isWindows ? windowsRefused.contains(c) : (c == '/' || c == QChar(0))) return false;
  }
  return true;
}

QString getOtherSidePath(const QString& sourceBase, const QString& sourcePath, bool sourceIsWindows,
                         const QString& targetBase, bool targetIsWindows) {
  const QStringList base = split(sourceBase, sourceIsWindows);
  const QStringList path = split(sourcePath, sourceIsWindows);
  const Qt::CaseSensitivity cs = sourceIsWindows ? Qt::CaseInsensitive : Qt::CaseSensitive;
  qsizetype common = 0;
  while (common < base.size() && common < path.size() && base[common].compare(path[common], cs) == 0) ++common;
  QString target = targetBase;
  for (qsizetype i = common; i < base.size(); ++i) target = join(target, "..", targetIsWindows);
  for (qsizetype i = common; i < path.size(); ++i) target = join(target, path[i], targetIsWindows);
  return target;
}

}  // namespace PathUtil

void SelectedItems::add(const EntryPtr& entry) {
  if (!entry || entry->isDrive() || items_.value().contains(entry)) return;
  EntryList next = items_.value();
  next.push_back(entry);
  items_.set(std::move(next));
}

void SelectedItems::remove(const EntryPtr& entry) {
  EntryList next = items_.value();
  if (next.removeAll(entry) > 0) items_.set(std::move(next));
}

void SelectedItems::clear() { items_.set({}); }

void SelectedItems::selectAll(const EntryList& entries) {
  clear();
  items_.set(entries);
}

bool SelectedItems::valid() const {
  return std::any_of(list().begin(), list().end(), [](const EntryPtr& e) { return !e->isDrive(); });
}

void SelectedItems::reconcile(const EntryList& entries) {
  if (list().isEmpty()) return;
  QHash<QString, EntryPtr> byPath;
  for (const EntryPtr& entry : entries) byPath.insert(entry->path, entry);
  EntryList kept;
  for (const EntryPtr& selected : list()) {
    const EntryPtr fresh = byPath.value(selected->path);
    if (fresh && fresh->entryType == selected->entryType) kept.push_back(fresh);
  }
  clear();
  items_.set(std::move(kept));
}

}  // namespace vantor::ui
