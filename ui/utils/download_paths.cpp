#include "ui/utils/download_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace vantor::ui {
namespace {

// A path split by its platform's rules: its anchor ("/", "C:", "\\\\server", or empty when
// relative) and its names, without empty and "." components.
struct SplitPath {
  QString anchor;
  QStringList names;
};

SplitPath split(const QString& path, bool windows) {
  SplitPath result;
  QString rest = path;
  if (windows) {
    rest.replace('/', '\\');
    if (rest.size() >= 2 && rest[1] == ':' && rest[0].isLetter()) {
      result.anchor = rest.left(2).toUpper();
      rest = rest.mid(2);
      if (rest.startsWith('\\')) result.anchor += '\\';
    } else if (rest.startsWith("\\\\")) {
      result.anchor = "\\\\";
    } else if (rest.startsWith('\\')) {
      result.anchor = "\\";
    }
  } else if (rest.startsWith('/')) {
    result.anchor = "/";
  }
  const QChar separator = windows ? '\\' : '/';
  for (const QString& name : rest.split(separator, Qt::SkipEmptyParts)) {
    if (name != ".") result.names << name;
  }
  return result;
}

bool sameName(const QString& a, const QString& b, bool windows) {
  return a.compare(b, windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// The names of `path` below `root`, or none when it is not at or below it.
std::optional<QStringList> relative(const SplitPath& root, const SplitPath& path, bool windows) {
  if (!sameName(root.anchor, path.anchor, windows)) return std::nullopt;
  if (path.names.size() < root.names.size()) return std::nullopt;
  for (qsizetype i = 0; i < root.names.size(); ++i) {
    if (!sameName(root.names[i], path.names[i], windows)) return std::nullopt;
  }
  return path.names.mid(root.names.size());
}

FormatError invalid(const QString& directory) { return {"Invalid download directory: " + directory}; }

QString joinedPath(const QString& root, const QStringList& names, bool windows) {
  const QChar separator = windows ? '\\' : '/';
  QString path = root;
  for (const QString& name : names) {
    if (!path.isEmpty() && !path.endsWith(separator) && !(windows && path.endsWith('/'))) path += separator;
    path += name;
  }
  return path;
}

}  // namespace

bool DownloadPaths::validName(const QString& name, bool destinationIsWindows) {
  if (name.isEmpty() || name == "." || name == ".." || name.contains(QChar(0)) || name.contains('/')) return false;
  if (!destinationIsWindows) return true;
  static const QString forbidden = "<>:\"\\|?*";
  for (const QChar c : name) {
    if (forbidden.contains(c)) return false;
  }
  return !name.endsWith('.') && !name.endsWith(' ');
}

MappedDirectory DownloadPaths::mapDirectory(const QString& sourceRoot, const QString& sourceDirectory,
                                            const QString& destinationRoot, bool destinationIsWindows,
                                            bool sourceIsWindows) {
  if (sourceDirectory.contains(QChar(0))) return invalid(sourceDirectory);
  const SplitPath directory = split(sourceDirectory, sourceIsWindows);
  if (directory.names.contains("..")) return invalid(sourceDirectory);
  const std::optional<QStringList> names = relative(split(sourceRoot, sourceIsWindows), directory, sourceIsWindows);
  if (!names) return invalid(sourceDirectory);
  if (names->isEmpty()) return destinationRoot;
  for (const QString& name : *names) {
    if (!validName(name, destinationIsWindows)) return invalid(sourceDirectory);
  }
  return joinedPath(destinationRoot, *names, destinationIsWindows);
}

std::optional<FormatError> DownloadPaths::checkNoLinks(const QString& base, const QString& target) {
  const std::optional<QStringList> names = relative(split(base, false), split(target, false), false);
  if (!names || names->isEmpty() || names->contains("..")) return invalid(target);
  QString path = QDir::cleanPath(base);
  for (const QString& name : *names) {
    path = joinedPath(path, {name}, false);
    // QFileInfo does not follow the link it is asked about.
    if (QFileInfo(path).isSymLink()) return FormatError{"Download directory contains a link: " + path};
  }
  return std::nullopt;
}

QCoro::Task<std::optional<FormatError>> DownloadPaths::ensureNoLinks(QString base, QString target) {
  co_return checkNoLinks(base, target);
}

bool AndroidDocuments::isPath(const QString& path) { return path.startsWith("/@vantor/"); }

bool AndroidDocuments::isRoot(const QString& path) {
  static const QRegularExpression root("^/@vantor/tree/[^/]+/[^/]+$");
  return root.match(path).hasMatch();
}

}  // namespace vantor::ui
