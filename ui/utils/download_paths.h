// Path rules of file transfers: whether a file name can exist at the destination, where a
// peer's folder lands inside a local download folder (refusing anything that would leave it),
// refusing symbolic links on the way down, and the peer paths that stand for document trees a
// mobile peer granted. Pure text and file-system work; any thread.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

namespace vantor::ui {

// A refused path: "Invalid download directory: ..." or "Download directory contains a link: ...".
struct FormatError {
  QString message;
  bool operator==(const FormatError&) const = default;
};

// A mapped folder, or why it was refused.
using MappedDirectory = std::variant<QString, FormatError>;

struct DownloadPaths {
  static bool validName(const QString& name, bool destinationIsWindows);
  // `sourceDirectory` (at or below `sourceRoot`, in the source's path rules) as the same folder
  // below `destinationRoot`, in the destination's rules. Refused when it holds a NUL or a ".."
  // component, lies outside the root, or one of its names cannot exist at the destination.
  static MappedDirectory mapDirectory(const QString& sourceRoot, const QString& sourceDirectory,
                                      const QString& destinationRoot, bool destinationIsWindows,
                                      bool sourceIsWindows);
  // None when no component from `base` (excluded) down to `target` is a symbolic link; paths
  // that do not exist yet pass. `target` must lie strictly inside `base`.
  static QCoro::Task<std::optional<FormatError>> ensureNoLinks(QString base, QString target);
  // The same, at once.
  static std::optional<FormatError> checkNoLinks(const QString& base, const QString& target);
};

struct AndroidDocuments {
  // Begins with "/@vantor/".
  static bool isPath(const QString& path);
  // "/@vantor/tree/<name>/<name>": the root of a granted tree, which has no parent to go to.
  static bool isRoot(const QString& path);
};

}  // namespace vantor::ui
