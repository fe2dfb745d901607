#include "ui_multi_window/multi_window_host.h"

#include "ui_multi_window/log_redaction.h"
#include "ui_multi_window/window_event_watcher.h"

#include <QLoggingCategory>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace vantor::ui {

namespace {
Q_LOGGING_CATEGORY(multiWindowLog, "vantor.multi_window")
}  // namespace

MultiWindowContext::MultiWindowContext(MultiWindowHost& host, int64_t id, QStringList arguments, QWidget* window)
    : host_(host), id_(id), arguments_(std::move(arguments)), window_(window), channel_(host, id),
      watcher_(std::make_unique<WindowEventWatcher>(*this)) {}

MultiWindowContext::~MultiWindowContext() = default;

MultiWindowHost::~MultiWindowHost() {
  // Contexts first: their watchers still look at the widgets.
  for (auto& [id, window] : windows_) window.context.reset();
}

MultiWindowContext& MultiWindowHost::adoptMainWindow(QWidget* window, QStringList arguments) {
  auto& slot = windows_[0];
  slot.context = std::make_unique<MultiWindowContext>(*this, 0, std::move(arguments), window);
  return *slot.context;
}

std::optional<int64_t> MultiWindowHost::createWindow(const QString& argument) {
  if (!entry_) return std::nullopt;
  const int64_t id = next_id_++;
  qCInfo(multiWindowLog).noquote() << "createWindow" << id << redactedForLog(argument);
  auto widget = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
  QStringList arguments{QStringLiteral("multi_window"), QString::number(id), argument};
  auto context = std::make_unique<MultiWindowContext>(*this, id, std::move(arguments), widget.get());
  MultiWindowContext& made = *context;
  windows_[id] = Window{std::move(widget), std::move(context)};
  entry_(made);
  return id;
}

QVariant MultiWindowHost::windowIds() const {
  QVariantList ids;
  for (const auto& [id, window] : windows_) ids.push_back(QVariant::fromValue<qint64>(id));
  return ids;
}

MultiWindowContext* MultiWindowHost::context(int64_t id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.context.get();
}

QCoro::Task<CallResult> MultiWindowHost::invokeMethod(int64_t from, int64_t target, QString method,
                                                      QVariant arguments) {
  // Pointer bumps come at the pointer's rate while a remote window pans; they are not traced.
  if (method != QLatin1String("bump_mouse")) {
    qCInfo(multiWindowLog).noquote() << "invokeMethod" << from << "->" << target << method
                                     << redactedForLog(arguments).toString();
  }
  // The target runs the call from the event loop, after what the caller is doing now.
  const auto next_turn = std::chrono::milliseconds(0);
  const std::weak_ptr<const bool> alive = alive_;
  co_await QCoro::sleepFor(next_turn);
  // The host may have gone meanwhile (the application ending): `this` is then not to be read.
  if (alive.expired()) co_return CallResult{{}, QStringLiteral("no window %1: the windows are gone").arg(target)};
  QPointer<MultiWindowContext> context = this->context(target);
  if (!context) co_return CallResult{{}, QStringLiteral("no window %1").arg(target)};
  const QVariantMap call{{"fromWindowId", QVariant::fromValue<qint64>(from)}, {"arguments", arguments}};
  QCoro::Task<CallResult> answer = context->channel().onCall(method, call);
  CallResult result = co_await answer;
  co_return result;
}

}  // namespace vantor::ui
