#include "ui/desktop/pages/online_status_widget.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "ui/common/shell_helpers.h"
#include "ui/desktop/pages/desktop_setting_page/general_tab.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/native_model/window_context.h"

#ifndef VANTOR_WEBSITE_URL
#define VANTOR_WEBSITE_URL ""
#endif

namespace vantor::ui {
namespace {

QPushButton* linkButton(const QString& name, QWidget* parent) {
  auto* link = new QPushButton(parent);
  link->setObjectName(name);
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setStyleSheet("QPushButton { border: none; padding: 0; text-decoration: underline; }");
  QFont font = link->font();
  font.setUnderline(true);
  font.setPixelSize(14);
  link->setFont(font);
  return link;
}

}  // namespace

QString onlineStatusTextKey(bool serviceStopped, SvcStatus status) {
  if (serviceStopped) return "Service is not running";
  switch (status) {
    case SvcStatus::connecting: return "connecting_status";
    case SvcStatus::notReady: return "not_ready_status";
    case SvcStatus::ready: return "Ready";
  }
  return "not_ready_status";
}

QColor onlineStatusColor(bool serviceStopped, SvcStatus status) {
  if (serviceStopped || status == SvcStatus::connecting) return QColor(245, 133, 59);
  if (status == SvcStatus::ready) return QColor(50, 190, 166);
  return QColor(224, 79, 95);
}

QString OnlineStatusWidget::defaultGuideUrl() { return QStringLiteral(VANTOR_WEBSITE_URL); }

OnlineStatusWidget::OnlineStatusWidget(WindowContext& window, Options options, QWidget* parent)
    : QWidget(parent), window_(window), options_(std::move(options)), stopped_(ServiceStopped::of(window)) {
  setObjectName("onlineStatus");
  state_ = window.registry().find<StateGlobal>();
  if (!state_) state_ = window.registry().put(std::make_shared<StateGlobal>(window.id(), nullptr, window.bridge()));

  dot_ = new QWidget(this);
  dot_->setObjectName("onlineStatusDot");
  dot_->setFixedSize(8, 8);
  dot_->setAttribute(Qt::WA_StyledBackground);
  text_ = new QLabel(this);
  text_->setObjectName("onlineStatusText");
  QFont font = text_->font();
  font.setPixelSize(14);
  text_->setFont(font);
  start_ = linkButton("startService", this);
  start_->setText(translated(window, "Start service"));
  connect(start_, &QPushButton::clicked, this, [this] {
    if (options_.startService) QCoro::Task<> starting = options_.startService();
  });
  if (options_.compact) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(dot_, 0, 0, Qt::AlignCenter);
    text_->setFixedWidth(226);
    text_->setWordWrap(true);
    grid->addWidget(text_, 0, 1);
    grid->addWidget(start_, 1, 1, Qt::AlignLeft);
  } else {
    setFixedHeight(42);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    row->addWidget(dot_);
    row->addWidget(text_);
    row->addWidget(start_);
    comma_ = new QLabel(", ", this);
    comma_->setFont(font);
    guide_ = linkButton("setupServerTip", this);
    guide_->setText(translated(window, "setup_server_tip"));
    connect(guide_, &QPushButton::clicked, this, [this] { onUsePublicServerGuide(); });
    auto* tip = new QHBoxLayout;
    tip->setSpacing(0);
    tip->addWidget(comma_);
    tip->addWidget(guide_);
    row->addLayout(tip);
    row->addStretch();
  }

  subs_.push_back(stopped_->stopped.listen([this](bool) { rebuild(); }));
  subs_.push_back(state_->svcStatus().listen([this](SvcStatus) { rebuild(); }));
  subs_.push_back(publicServer_.listen([this](bool) { rebuild(); }));
  rebuild();
  timer_ = window.clock().startTimer(kPeriod, true, [this] { QCoro::Task<> refresh = updateStatus(); });
  QCoro::Task<> first = updateStatus();
}

OnlineStatusWidget::~OnlineStatusWidget() { *alive_ = false; }

QCoro::Task<> OnlineStatusWidget::updateStatus() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<BridgeResult<QString>> asking = core->mainGetConnectStatus();
  BridgeResult<QString> status = co_await asking;
  if (alive.expired() || !status) co_return;
  const QJsonDocument doc = QJsonDocument::fromJson(status.value().toUtf8());
  if (!doc.isObject()) co_return;
  const QJsonObject reply = doc.object();
  const QJsonValue num = reply.value("status_num");
  // Only integers count: 1.5 or "1" ends this refresh as a reply without a status does.
  if (!num.isDouble() || num.toDouble() != double(num.toInteger())) co_return;
  state_->svcStatus().set(svcStatusOf(num.toInteger()));
  QCoro::Task<BridgeResult<bool>> publicAsked = core->mainIsUsingPublicServer();
  BridgeResult<bool> usingPublic = co_await publicAsked;
  if (alive.expired()) co_return;
  if (usingPublic) publicServer_.set(usingPublic.value());
  const QJsonValue count = reply.value("video_conn_count");
  if (count.isDouble() && count.toDouble() == double(count.toInteger())) state_->videoConnCount().set(count.toInteger());
}

void OnlineStatusWidget::onUsePublicServerGuide() {
  const QUrl url(options_.guideUrl);
  if (!url.isValid() || url.scheme() != "https") return;
  QDesktopServices::openUrl(url);
}

void OnlineStatusWidget::rebuild() {
  const bool stopped = stopped_->stopped.value();
  const SvcStatus status = state_->svcStatus().value();
  dot_->setStyleSheet(QString("background: %1; border-radius: 2px;").arg(onlineStatusColor(stopped, status).name()));
  text_->setText(translated(window_, onlineStatusTextKey(stopped, status)));
  start_->setVisible(stopped);
  if (guide_) {
    const bool tip = !stopped && status == SvcStatus::ready && publicServer_.value() && !options_.guideUrl.isEmpty();
    comma_->setVisible(tip);
    guide_->setVisible(tip);
  }
  if (options_.onSvcStatusChanged) options_.onSvcStatusChanged();
}

}  // namespace vantor::ui
