#include "ui/main/launch.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "ui/common/uri_link.h"
#include "ui_multi_window/log_redaction.h"

namespace vantor::ui {
namespace {

bridge::BridgeError refused(const QString& why) { return {"LAUNCH_ARGS", why, {}}; }

struct SubWindowKind {
  WindowType window;
  DesktopType desktop;
  AppType app;
};

std::optional<SubWindowKind> subWindowKind(int64_t type) {
  switch (type) {
    case 1: return SubWindowKind{WindowType::kRemoteDesktop, DesktopType::kRemote, AppType::kRemote};
    case 2: return SubWindowKind{WindowType::kFileTransfer, DesktopType::kFileTransfer, AppType::kFileTransfer};
    case 3: return SubWindowKind{WindowType::kViewCamera, DesktopType::kViewCamera, AppType::kViewCamera};
    case 4: return SubWindowKind{WindowType::kPortForward, DesktopType::kPortForward, AppType::kPortForward};
    case 5: return SubWindowKind{WindowType::kTerminal, DesktopType::kTerminal, AppType::kTerminal};
    default: return std::nullopt;
  }
}

constexpr char kRedacted[] = "<redacted>";

// A link's "password" parameter, its name matched as the link reader matches it, without its value.
QString withoutLinkPassword(const QString& argument) {
  if (!parseLink(argument)) return argument;
  const qsizetype query = argument.indexOf('?');
  if (query < 0) return argument;
  const qsizetype fragment = argument.indexOf('#', query);
  const qsizetype end = fragment < 0 ? argument.size() : fragment;
  QStringList pairs = argument.mid(query + 1, end - query - 1).split('&');
  for (QString& pair : pairs) {
    const qsizetype eq = pair.indexOf('=');
    const QString name = QUrl::fromPercentEncoding(pair.left(eq < 0 ? pair.size() : eq).replace('+', ' ').toUtf8());
    if (eq >= 0 && name.toLower() == "password") pair = pair.left(eq + 1) + kRedacted;
  }
  return argument.left(query + 1) + pairs.join('&') + argument.mid(end);
}

}  // namespace

bridge::BridgeResult<LaunchPlan> planLaunch(const QStringList& arguments) {
  LaunchPlan plan;
  plan.state.bootArgs = arguments;
  const QString first = arguments.value(0);
  if (first == "multi_window") {
    bool decimal = false;
    const qlonglong id = arguments.value(1).toLongLong(&decimal, 10);
    if (!decimal) return refused("the window id is not a decimal integer: " + arguments.value(1));
    const QString json = arguments.value(2);
    QVariantMap argument;
    if (!json.isEmpty()) {
      QJsonParseError error{};
      QJsonDocument parsed = QJsonDocument::fromJson(json.toUtf8(), &error);
      if (error.error != QJsonParseError::NoError || !parsed.isObject()) {
        return refused("the window argument is not a JSON object");
      }
      argument = parsed.object().toVariantMap();
    }
    const int64_t type = argument.contains("type") ? argument.value("type").toLongLong() : -1;
    argument.insert("windowId", QVariant::fromValue<qint64>(id));
    plan.state.windowId = id;
    plan.argument = argument;
    std::optional<SubWindowKind> kind = subWindowKind(type);
    plan.state.windowType = type == 0 ? WindowType::kMain : kind ? kind->window : WindowType::kUnknown;
    if (!kind) {
      plan.kind = LaunchKind::kNothing;
      return plan;
    }
    plan.kind = LaunchKind::kSubWindow;
    plan.state.desktopType = kind->desktop;
    plan.appType = kind->app;
    return plan;
  }
  if (first == "--cm") {
    plan.kind = LaunchKind::kConnectionManager;
    plan.state.desktopType = DesktopType::kCm;
    plan.appType = AppType::kCm;
    return plan;
  }
  if (arguments.contains("--install")) {
    // The install page starts like the main window, without a desktop type.
    plan.kind = LaunchKind::kInstallPage;
    plan.appType = AppType::kMain;
    return plan;
  }
  plan.kind = LaunchKind::kMainWindow;
  plan.state.desktopType = DesktopType::kMain;
  plan.appType = AppType::kMain;
  return plan;
}

QString launchArgsForLog(const QStringList& arguments) {
  QStringList shown;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    if (i > 0 && arguments[i - 1] == "--password") {
      shown.push_back(kRedacted);
    } else {
      shown.push_back(withoutLinkPassword(redactedForLog(arguments[i])));
    }
  }
  return "[" + shown.join(", ") + "]";
}

}  // namespace vantor::ui
