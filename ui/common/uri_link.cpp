#include "ui/common/uri_link.h"

#include <QDebug>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace vantor::ui {

namespace {

// The link authorities that name a kind, each an option of the argument list.
const QStringList kKindAuthorities = {"connect",     "play", "file-transfer", "view-camera", "port-forward",
                                      "rdp",         "terminal", "terminal-admin"};

QString decoded(const QString& part) { return QUrl::fromPercentEncoding(part.toUtf8()); }
// In a query "+" stands for a blank.
QString decodedQuery(const QString& part) { return decoded(QString(part).replace('+', ' ')); }

std::optional<UriLinkType> kindOption(const QString& option) {
  if (option == "--connect" || option == "--play") return UriLinkType::remoteDesktop;
  if (option == "--file-transfer") return UriLinkType::fileTransfer;
  if (option == "--view-camera") return UriLinkType::viewCamera;
  if (option == "--port-forward") return UriLinkType::portForward;
  if (option == "--rdp") return UriLinkType::rdp;
  if (option == "--terminal" || option == "--terminal-admin") return UriLinkType::terminal;
  return std::nullopt;
}

}  // namespace

QString uriLinkTypeName(UriLinkType type) {
  switch (type) {
    case UriLinkType::remoteDesktop: return "UriLinkType.remoteDesktop";
    case UriLinkType::fileTransfer: return "UriLinkType.fileTransfer";
    case UriLinkType::viewCamera: return "UriLinkType.viewCamera";
    case UriLinkType::portForward: return "UriLinkType.portForward";
    case UriLinkType::rdp: return "UriLinkType.rdp";
    case UriLinkType::terminal: return "UriLinkType.terminal";
  }
  return {};
}

std::optional<ParsedLink> parseLink(const QString& text) {
  static const QRegularExpression shape(R"(^([A-Za-z][A-Za-z0-9+.\-]*)://([^/?#]*)([^?#]*)(?:\?([^#]*))?(?:#.*)?$)");
  const QRegularExpressionMatch match = shape.match(text);
  if (!match.hasMatch()) return std::nullopt;
  ParsedLink link{match.captured(1).toLower(), decoded(match.captured(2)), decoded(match.captured(3)), {}};
  for (const QString& pair : match.captured(4).split('&', Qt::SkipEmptyParts)) {
    const qsizetype eq = pair.indexOf('=');
    if (eq < 0) {
      link.query.append({decodedQuery(pair), QString()});
    } else {
      link.query.append({decodedQuery(pair.left(eq)), decodedQuery(pair.mid(eq + 1))});
    }
  }
  return link;
}

std::optional<QStringList> urlLinkToCmdArgs(const ParsedLink& link) {
  const QString& authority = link.authority;
  const QString& path = link.path;
  QString option;
  std::optional<QString> id;
  if (authority.isEmpty() && QString(path).remove('/').isEmpty()) return QStringList{};
  if (authority == "connection" && path.startsWith("/new/")) {
    option = "--connect";
    id = path.mid(5);
  } else if (authority == "config" || authority == "password") {
    return std::nullopt;
  } else if (kKindAuthorities.contains(authority)) {
    option = "--" + authority;
    if (path.size() >= 2) id = path.mid(1);
  } else if (authority.size() < 3) {
    return std::nullopt;
  } else if (path.size() < 2 || path == "/r" || path.startsWith("/r@")) {
    option = "--connect";
    id = path.size() > 1 ? authority + path : authority;
  } else {
    return std::nullopt;
  }

  std::optional<QString> password, key, switchUuid;
  bool requestApproval = false, relay = false;
  for (const auto& [name, value] : link.query) {
    const QString lower = name.toLower();
    if (lower == "password") password = value;
    if (lower == "key") key = value;
    if (lower == "switch_uuid") switchUuid = value;
    if (lower == "relay") relay = true;
    if (lower == "request-approval") requestApproval = value == "true";
  }
  if (requestApproval) password.reset();
  if (key && id) *id += "?key=" + *key;
  if (option.isEmpty() || !id) return std::nullopt;
  QStringList args{option, *id};
  if (password) args << "--password" << *password;
  if (requestApproval) args << "--request-approval";
  if (switchUuid) args << "--switch_uuid" << *switchUuid;
  if (relay) args << "--relay";
  return args;
}

ConnectionRequest LinkRequest::connection() const {
  ConnectionRequest request;
  request.id = id;
  request.forceRelay = forceRelay;
  request.loginMethod = loginMethod;
  request.password = password;
  switch (kind) {
    case UriLinkType::remoteDesktop: request.switchUuid = switchUuid; break;
    case UriLinkType::fileTransfer: request.isFileTransfer = true; break;
    case UriLinkType::viewCamera: request.isViewCamera = true; break;
    case UriLinkType::portForward: request.isTcpTunneling = true; break;
    case UriLinkType::rdp: request.isRDP = true; break;
    case UriLinkType::terminal: request.isTerminal = true; break;
  }
  return request;
}

QString linkConfirmationText(const LinkRequest& request, const std::function<QString(const QString&)>& translate) {
  QString kind;
  switch (request.kind) {
    case UriLinkType::remoteDesktop: kind = "Remote Desktop"; break;
    case UriLinkType::fileTransfer: kind = "File Transfer"; break;
    case UriLinkType::viewCamera: kind = "View Camera"; break;
    case UriLinkType::portForward: kind = "Port Forward"; break;
    case UriLinkType::rdp: kind = "RDP"; break;
    case UriLinkType::terminal: kind = "Terminal"; break;
  }
  return (translate ? translate(kind) : kind) + ": " + request.id;
}

std::optional<LinkRequest> readLinkArgs(const QStringList& args) {
  LinkRequest request;
  std::optional<UriLinkType> kind;
  QString id;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& option = args[i];
    if (option == "--request-approval") {
      request.loginMethod = "request-approval";
      continue;
    }
    if (option == "--relay") {
      request.forceRelay = true;
      continue;
    }
    const std::optional<UriLinkType> named = kindOption(option);
    const bool takesValue = named || option == "--password" || option == "--switch_uuid";
    if (!takesValue || i + 1 >= args.size()) continue;
    const QString& value = args[++i];
    if (named) {
      kind = named;
      id = value;
      if (option == "--terminal-admin") request.terminalAdmin = true;
    } else if (option == "--password") {
      request.password = value;
    } else {
      request.switchUuid = value;
    }
  }
  if (request.loginMethod == "request-approval") request.password.reset();
  if (!kind || id.isEmpty()) return std::nullopt;
  request.kind = *kind;
  request.id = id;
  return request;
}

LinkHandler::LinkHandler(QObject* owner, SessionOpener& opener, Hooks hooks)
    : owner_(owner), opener_(opener), hooks_(std::move(hooks)) {}

bool LinkHandler::handleUriLink(const QStringList& cmdArgs, const std::optional<ParsedLink>& uri,
                                const std::optional<QString>& uriString) {
  std::optional<QStringList> args;
  if (cmdArgs.isEmpty()) {
    std::optional<ParsedLink> link = uri;
    if (!link && uriString) link = parseLink(*uriString);
    if (link) args = urlLinkToCmdArgs(*link);
  } else {
    const QString prefix = hooks_.uriPrefix ? hooks_.uriPrefix() : QString();
    std::optional<ParsedLink> link;
    if (!prefix.isEmpty() && cmdArgs.first().startsWith(prefix)) link = parseLink(cmdArgs.first());
    args = link ? urlLinkToCmdArgs(*link) : cmdArgs;
  }
  if (!args) return false;
  if (args->isEmpty()) {
    if (hooks_.mainWindowOnTop) QCoro::Task<> onTop = hooks_.mainWindowOnTop();
    return true;
  }
  std::optional<LinkRequest> request = readLinkArgs(*args);
  if (!request) return false;
  QTimer::singleShot(0, owner_.data(), [this, request = *request] {
    QCoro::Task<> open = openAfterConfirmation(request);
  });
  return true;
}

QCoro::Task<> LinkHandler::onUrlSchemeReceived(QVariantMap event) {
  const QString url = event.value("url").toString().trimmed();
  const QString prefix = hooks_.uriPrefix ? hooks_.uriPrefix() : QString();
  if (!prefix.isEmpty() && url.startsWith(prefix) && handleUriLink({}, std::nullopt, url)) co_return;
  if (url == "close") {
    qInfo() << "closing all instances";
    if (hooks_.closeAllWindows) {
      QCoro::Task<> closing = hooks_.closeAllWindows();
      co_await closing;
    }
    co_return;
  }
  if (hooks_.mainWindowOnTop) {
    QCoro::Task<> onTop = hooks_.mainWindowOnTop();
    co_await onTop;
  }
}

QCoro::Task<> LinkHandler::openAfterConfirmation(LinkRequest request) {
  QPointer<QObject> guard = owner_;
  bool accepted = false;
  if (hooks_.confirm) {
    QCoro::Task<bool> asked = hooks_.confirm(request);
    accepted = co_await asked;
  }
  if (!guard) co_return;
  if (!accepted) {
    qInfo().noquote() << "link session to " + request.id + " declined";
    co_return;
  }
  if (request.terminalAdmin && hooks_.setTerminalAdmin) hooks_.setTerminalAdmin();
  QCoro::Task<> open = connectMainDesktop(opener_, request.connection());
  co_await open;
}

}  // namespace vantor::ui
