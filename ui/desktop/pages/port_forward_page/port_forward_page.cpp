#include "ui/desktop/pages/port_forward_page/port_forward_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/images.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/ffi.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

enum Column { kLocalColumn, kArrowColumn, kHostColumn, kRemoteColumn, kActionColumn, kColumns };

// Port 0 passes the field's filter while typing, but nothing can listen on it or be reached at it.
std::optional<int> wholePort(const QString& text) {
  if (!portPattern().match(text).hasMatch()) return std::nullopt;
  const int port = text.toInt();
  if (port == 0) return std::nullopt;
  return port;
}

// Dot-separated labels of letters, digits, '-' and '_', none empty, longer than 63 or starting or
// ending with '-'; at most 253 characters, a final dot aside.
bool isAsciiHostName(const QByteArray& name) {
  QByteArray rest = name.endsWith('.') ? name.chopped(1) : name;
  if (rest.isEmpty() || rest.size() > 253) return false;
  for (const QByteArray& label : rest.split('.')) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-')) return false;
    for (const char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
  }
  return true;
}

QTableWidgetItem* textItem(const QString& text, QColor background = {}, int pointSize = 0) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled);
  if (background.isValid()) item->setBackground(background);
  if (pointSize > 0) {
    QFont font = item->font();
    font.setPointSize(pointSize);
    item->setFont(font);
  }
  return item;
}

QLabel* arrow(QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8("\u2192"), parent);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

const QRegularExpression& portPattern() {
  static const QRegularExpression pattern(
      R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)");
  return pattern;
}

std::vector<PortForward> parsePortForwards(const QString& profileJson) {
  std::vector<PortForward> out;
  const QJsonDocument json = QJsonDocument::fromJson(profileJson.toUtf8());
  if (!json.isObject()) return out;
  for (const QJsonValue& item : json.object().value("port_forwards").toArray()) {
    const QJsonArray row = item.toArray();
    if (row.size() < 3 || !row.at(0).isDouble() || !row.at(1).isString() || !row.at(2).isDouble()) continue;
    out.push_back({row.at(0).toInt(), row.at(1).toString(), row.at(2).toInt()});
  }
  return out;
}

bool isHostNameOrAddress(const QString& host) {
  if (host.isEmpty()) return false;
  if (QHostAddress address; address.setAddress(host)) return true;
  bool ascii = true;
  for (const QChar c : host) ascii = ascii && c.unicode() < 0x80;
  if (ascii) return isAsciiHostName(host.toLatin1());
  // An internationalised name counts in the form the resolver is given.
  const QByteArray ace = QUrl::toAce(host);
  return !ace.isEmpty() && isAsciiHostName(ace);
}

std::optional<PortForward> forwardFromInput(const QString& localPort, const QString& remoteHost,
                                            const QString& remotePort) {
  const std::optional<int> local = wholePort(localPort);
  const std::optional<int> remote = wholePort(remotePort);
  if (!local || !remote) return std::nullopt;
  const QString host = remoteHost.trimmed();
  if (!remoteHost.isEmpty() && host.isEmpty()) return std::nullopt;
  if (!host.isEmpty() && !isHostNameOrAddress(host)) return std::nullopt;
  return PortForward{*local, host.isEmpty() ? QString("localhost") : host, *remote};
}

PortForwardPage::PortForwardPage(PlatformFfi& platform, PortForwardPageArgs args, QWidget* parent)
    : QWidget(parent), args_(std::move(args)), window_(platform.context()) {
  setObjectName("port_forward_page");
  ffi_ = FFI::create(platform);
  StartOptions options;
  options.password = args_.password;
  options.loginMethod = args_.loginMethod;
  options.forceRelay = args_.forceRelay;
  options.isSharedPassword = args_.isSharedPassword;
  options.connToken = args_.connToken;
  options.isPortForward = true;
  options.isRdp = args_.isRDP;
  ffi_->start(args_.id, std::move(options));
  qDebug().noquote() << "Port forward page init success with id " + args_.id;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  column->setSpacing(0);
  banner_ = new QLabel(this);
  banner_->setObjectName("listening_banner");
  banner_->setAlignment(Qt::AlignCenter);
  banner_->setTextFormat(Qt::RichText);
  banner_->setText("<div>" + tr("Listening ...").toHtmlEscaped() + "</div><div style=\"font-size:small\">" +
                   tr("not_close_tcp_tip").toHtmlEscaped() + "</div>");
  banner_->setStyleSheet("background: #2e7d32; color: white; padding: 6px;");
  column->addWidget(banner_);
  table_ = new QTableWidget(0, args_.isRDP ? kActionColumn : kColumns, this);
  table_->setObjectName(args_.isRDP ? "rdp_view" : "tunnel_view");
  table_->setAccessibleName(tr(args_.isRDP ? "RDP" : "Port Forward"));
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->setFrameShape(QFrame::Box);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setFocusPolicy(Qt::NoFocus);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(kArrowColumn, QHeaderView::Fixed);
  table_->setColumnWidth(kArrowColumn, kArrowWidth);
  if (!args_.isRDP) {
    table_->horizontalHeader()->setSectionResizeMode(kActionColumn, QHeaderView::Fixed);
    table_->setColumnWidth(kActionColumn, kActionWidth);
  }
  column->addWidget(table_, 1);

  if (args_.isRDP) {
    buildRdpView();
  } else {
    buildTunnelView();
    forwardsWorker_ = forwards_.listen([this](const std::vector<PortForward>&) { showForwards(); });
    refresh();
  }
  showForwards();
  // The window's title follows the first shown tab.
  QTimer::singleShot(0, this, [this] {
    if (args_.tabController && args_.tabController->onSelected) args_.tabController->onSelected(args_.id);
  });
}

PortForwardPage::~PortForwardPage() {
  *alive_ = false;
  if (!ffi_) return;
  std::shared_ptr<FFI> session = ffi_;
  session->dialogs().dismissAll();
  QCoro::Task<> closing = session->close();
}

QString PortForwardPage::tr(const QString& key) const { return translated(window_, key); }

void PortForwardPage::addHeader(bool withAction) {
  const QColor shade = palette().color(QPalette::Window);
  table_->insertRow(0);
  table_->setRowHeight(0, kHeaderHeight);
  table_->setItem(0, kLocalColumn, textItem(tr("Local Port"), shade));
  table_->setItem(0, kArrowColumn, textItem(QString(), shade));
  table_->setItem(0, kHostColumn, textItem(tr("Remote Host"), shade));
  table_->setItem(0, kRemoteColumn, textItem(tr("Remote Port"), shade));
  if (withAction) table_->setItem(0, kActionColumn, textItem(tr("Action"), shade));
}

void PortForwardPage::buildTunnelView() {
  addHeader(true);
  table_->insertRow(1);
  table_->setRowHeight(1, kRowHeight);
  const auto field = [this](const char* name, const QString& hint, bool port) {
    auto* edit = new QLineEdit(table_);
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    if (port) edit->setValidator(new QRegularExpressionValidator(portPattern(), edit));
    return edit;
  };
  localPort_ = field("local_port", QString(), true);
  localPort_->setAccessibleName(tr("Local Port"));
  remoteHost_ = field("remote_host", "localhost", false);
  remoteHost_->setAccessibleName(tr("Remote Host"));
  remotePort_ = field("remote_port", QString(), true);
  remotePort_->setAccessibleName(tr("Remote Port"));
  add_ = new QPushButton(tr("Add"), table_);
  add_->setObjectName("add_forward");
  connect(add_, &QPushButton::clicked, this, [this] { QCoro::Task<> adding = add(); });
  table_->setCellWidget(1, kLocalColumn, localPort_);
  table_->setCellWidget(1, kArrowColumn, arrow(table_));
  table_->setCellWidget(1, kHostColumn, remoteHost_);
  table_->setCellWidget(1, kRemoteColumn, remotePort_);
  table_->setCellWidget(1, kActionColumn, add_);
}

void PortForwardPage::buildRdpView() {
  addHeader(false);
  table_->insertRow(1);
  table_->setRowHeight(1, kRowHeight);
  const QColor background = palette().color(QPalette::Base);
  auto* cell = new QWidget(table_);
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(4, 0, 0, 0);
  newRdp_ = new QPushButton(tr("New RDP"), cell);
  newRdp_->setObjectName("new_rdp");
  newRdp_->setFixedWidth(120);
  connect(newRdp_, &QPushButton::clicked, this, [this] { QCoro::Task<> asking = newRdp(); });
  row->addWidget(newRdp_);
  row->addStretch(1);
  table_->setCellWidget(1, kLocalColumn, cell);
  table_->setCellWidget(1, kArrowColumn, arrow(table_));
  table_->setItem(1, kHostColumn, textItem("localhost", background, 20));
  table_->setItem(1, kRemoteColumn, textItem("RDP", background, 20));
}

void PortForwardPage::showForwards() {
  banner_->setVisible(args_.isRDP || !forwards_.value().empty());
  if (args_.isRDP) return;
  while (table_->rowCount() > 2) table_->removeRow(table_->rowCount() - 1);
  const std::vector<PortForward>& list = forwards_.value();
  for (size_t i = 0; i < list.size(); ++i) {
    const int row = static_cast<int>(i) + 2;
    const QColor shade = QColor::fromRgba(i % 2 == 0 ? kEvenRow : kOddRow);
    table_->insertRow(row);
    table_->setItem(row, kLocalColumn, textItem(QString::number(list[i].localPort), shade));
    table_->setItem(row, kArrowColumn, textItem(QString(), shade));
    table_->setItem(row, kHostColumn, textItem(list[i].remoteHost, shade));
    table_->setItem(row, kRemoteColumn, textItem(QString::number(list[i].remotePort), shade));
    table_->setItem(row, kActionColumn, textItem(QString(), shade));
    auto* close = new QToolButton(table_);
    close->setObjectName("remove_forward");
    close->setIcon(QIcon(svgPixmap(":/assets/close.svg", QSize(14, 14))));
    close->setToolTip(tr("Remove"));
    close->setAccessibleName(tr("Remove"));
    const int localPort = list[i].localPort;
    connect(close, &QToolButton::clicked, this, [this, localPort] { QCoro::Task<> removing = remove(localPort); });
    table_->setCellWidget(row, kActionColumn, close);
  }
}

QAbstractButton* PortForwardPage::removeButton(int index) const {
  if (!table_ || index < 0 || index + 2 >= table_->rowCount()) return nullptr;
  return qobject_cast<QAbstractButton*>(table_->cellWidget(index + 2, kActionColumn));
}

void PortForwardPage::refresh() {
  bridge::Bridge* core = window_.bridge();
  if (!core) return;
  const bridge::BridgeResult<QString> profile = core->mainGetPeerSync(args_.id);
  if (!profile) {
    qDebug().noquote() << "port forwards of " + args_.id + " not read: " + profile.error().message;
    return;
  }
  forwards_.set(parsePortForwards(profile.value()));
}

QCoro::Task<> PortForwardPage::add() {
  if (!localPort_) co_return;
  const std::optional<PortForward> forward =
      forwardFromInput(localPort_->text(), remoteHost_->text(), remotePort_->text());
  bridge::Bridge* core = window_.bridge();
  if (!forward || !core) co_return;
  // The core keeps the forward already on a local port and drops the new one: the row stays, so
  // that what was typed is not lost as if it had been added.
  const std::vector<PortForward>& shown = forwards_.value();
  if (std::any_of(shown.begin(), shown.end(), [&](const PortForward& f) { return f.localPort == forward->localPort; })) {
    co_return;
  }
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> adding = core->sessionAddPortForward(
      ffi_->sessionId(), forward->localPort, forward->remoteHost, forward->remotePort);
  co_await adding;
  if (alive.expired()) co_return;
  localPort_->clear();
  remoteHost_->clear();
  remotePort_->clear();
  refresh();
}

QCoro::Task<> PortForwardPage::remove(int localPort) {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> removing = core->sessionRemovePortForward(ffi_->sessionId(), localPort);
  co_await removing;
  if (alive.expired()) co_return;
  refresh();
}

QCoro::Task<> PortForwardPage::newRdp() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> asking = core->sessionNewRdp(ffi_->sessionId());
  co_await asking;
}

}  // namespace vantor::ui
