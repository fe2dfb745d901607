// Links of the application's own scheme and command-line style argument lists, turned into one
// session request. A link-started session opens only after the user has confirmed it; its
// password and the terminal-administrator switch act only then. GUI thread.
#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "ui/common/connection_request.h"

namespace vantor::ui {

enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };
// "UriLinkType." followed by the member name.
QString uriLinkTypeName(UriLinkType type);

// A link split into its parts; path and query values percent-decoded, query keys as written.
struct ParsedLink {
  QString scheme;
  QString authority;  // after "//", user and port included
  QString path;
  QList<QPair<QString, QString>> query;
};
// Nothing for a text without a scheme and "//".
std::optional<ParsedLink> parseLink(const QString& text);

// The argument list of a link: empty for a bare link, nothing for a link that asks for no
// session (or one this platform does not take: "config", "password").
std::optional<QStringList> urlLinkToCmdArgs(const ParsedLink& link);

// What an argument list asks for.
struct LinkRequest {
  UriLinkType kind = UriLinkType::remoteDesktop;
  QString id;
  std::optional<QString> password;  // dropped under "--request-approval"
  bool forceRelay = false;          // "--relay"
  QString loginMethod;              // "request-approval" or empty
  QString switchUuid;
  bool terminalAdmin = false;       // "--terminal-admin"
  // The request handed to the window manager's opener of `kind`.
  ConnectionRequest connection() const;
};
// What the confirmation names: the translated kind and the peer, e.g. "File Transfer: 123".
QString linkConfirmationText(const LinkRequest& request, const std::function<QString(const QString&)>& translate);

// Nothing when the list names no kind or no ID. Later options win; an option that takes a
// value and stands last is ignored.
std::optional<LinkRequest> readLinkArgs(const QStringList& args);

// The window's reader of links.
class LinkHandler {
 public:
  struct Hooks {
    std::function<QString()> uriPrefix;                        // the core's link prefix
    std::function<QCoro::Task<>()> mainWindowOnTop;
    std::function<QCoro::Task<bool>(LinkRequest)> confirm;     // true when the user accepts
    std::function<void()> setTerminalAdmin;                    // "IS_TERMINAL_ADMIN" = "Y"
    std::function<QCoro::Task<>()> closeAllWindows;            // sub-windows, then the main window
  };
  // `opener` is the main window's window manager; `owner` bounds the scheduled opening, and the
  // handler lives as long as `owner` (the window's model bundle holds both).
  LinkHandler(QObject* owner, SessionOpener& opener, Hooks hooks);

  // True when the input was a request this window took: the main window came to the front, or
  // the confirmation and the opening are scheduled after the current task.
  bool handleUriLink(const QStringList& cmdArgs = {}, const std::optional<ParsedLink>& uri = std::nullopt,
                     const std::optional<QString>& uriString = std::nullopt);
  // The global event "on_url_scheme_received" (links handed to the running UI): a link of our
  // scheme is handled; otherwise "close" closes every window and any other text brings the main
  // window to the front.
  QCoro::Task<> onUrlSchemeReceived(QVariantMap event);

 private:
  QCoro::Task<> openAfterConfirmation(LinkRequest request);

  QPointer<QObject> owner_;
  SessionOpener& opener_;
  Hooks hooks_;
};

}  // namespace vantor::ui
