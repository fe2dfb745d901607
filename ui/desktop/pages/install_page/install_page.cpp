#include "ui/desktop/pages/install_page/install_page.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtDebug>

#include "ui/common/folder_picker.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/desktop/widgets/install_directory.h"
#include "ui/models/native_model/window_context.h"
#include "ui/utils/platform_channel/platform_channel.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

constexpr char kPrinterCheckFailed[] = "Failed to check printer installation status: ";
// The licence's address, empty unless the build names one.
constexpr char kLicenseUrlOption[] = "license-url";
constexpr int kIconSize = 16;

DialogButtonOptions outlined() {
  DialogButtonOptions options;
  options.isOutline = true;
  return options;
}

DesktopMultiWindow* channelOf(WindowContext& window) {
  MultiWindowHost* host = window.windowHost();
  MultiWindowContext* made = host ? host->context(window.id()) : nullptr;
  return made ? &made->channel() : nullptr;
}

QIcon tintedIcon(WindowContext& window, const QString& name, std::optional<QColor> color = std::nullopt) {
  const QColor tint = color ? *color : MyTheme::of(window).theme().palette.color(QPalette::WindowText);
  return QIcon(svgPixmap(":/assets/" + name + ".svg", QSize(kIconSize, kIconSize), svgColor(tint)));
}

QLabel* iconLabel(WindowContext& window, const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(tintedIcon(window, name).pixmap(kIconSize, kIconSize));
  return label;
}

// A checkbox and its label; a press anywhere on the row flips the value while `enabled` holds.
class OptionRow : public QWidget {
 public:
  OptionRow(const QString& text, Observable<bool>& value, Observable<bool>& enabled, QWidget* parent)
      : QWidget(parent), value_(value), enabled_(enabled), box_(new QCheckBox(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->addWidget(box_);
    auto* label = new QLabel(text, this);
    label->setObjectName("label");
    row->addWidget(label, 1);
    box_->setChecked(value());
    box_->setEnabled(enabled());
    connect(box_, &QCheckBox::clicked, this, [this](bool on) { value_.set(on); });
    shown_ = value.listen([this](bool on) { box_->setChecked(on); });
    usable_ = enabled.listen([this](bool on) { box_->setEnabled(on); });
  }
  QCheckBox* box() const { return box_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && enabled_() && rect().contains(event->position().toPoint())) {
      value_.set(!value_());
    }
  }

 private:
  Observable<bool>& value_;
  Observable<bool>& enabled_;
  QCheckBox* box_;
  Subscription shown_;
  Subscription usable_;
};

}  // namespace

QString installOptionText(bool startMenuShortcuts, bool desktopIcon, bool printer) {
  QString text;
  if (startMenuShortcuts) text += " startmenu";
  if (desktopIcon) text += " desktopicon";
  if (printer) text += " printer";
  return text;
}

InstallPageBody::InstallPageBody(WindowContext& window, QWidget* parent)
    : QWidget(parent), window_(window), path_(new QLineEdit(this)) {
  setObjectName("install");
  bridge::Bridge* core = window.bridge();
  QString presets;
  if (core) {
    BridgeResult<QString> options = core->installInstallOptions();
    if (options) presets = options.value();
    BridgeResult<QString> defaultPath = core->installInstallPath();
    if (defaultPath) path_->setText(defaultPath.value());
  }
  // A missing preset is neither "0" nor "1".
  const QJsonObject preset = QJsonDocument::fromJson(presets.toUtf8()).object();
  startMenuShortcuts_.set(preset.value("STARTMENUSHORTCUTS").toString() != "0");
  desktopIcon_.set(preset.value("DESKTOPSHORTCUTS").toString() != "0");
  printer_.set(preset.value("PRINTER").toString() == "1");

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(30, 20, 30, 20);
  column->setSpacing(12);
  scroll->setWidget(content);

  auto* title = new QLabel(translated(window, "Installation"), content);
  title->setObjectName("title");
  // The window's style sheet sets every text's size: the headline's must be a style sheet too.
  title->setStyleSheet(QString("font-size: %1px;").arg(MyTheme::kHeadlineMedium));
  column->addWidget(title);

  auto* pathRow = new QHBoxLayout();
  pathRow->addWidget(new QLabel(translated(window, "Installation Path") + ":", content));
  path_->setObjectName("path");
  path_->setReadOnly(true);
  path_->setParent(content);
  pathRow->addWidget(path_, 1);
  QPushButton* change = dialogButton(window, "Change Path", [this] { changePath(); }, outlined());
  change->setObjectName("change_path");
  change->setIcon(tintedIcon(window, "folder"));
  pathRow->addWidget(change);
  column->addLayout(pathRow);
  warningSlot_ = new QVBoxLayout();
  warningSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(warningSlot_);
  connect(path_, &QLineEdit::textChanged, this, [this](const QString& text) { showDirectoryWarning(text); });
  showDirectoryWarning(path_->text());

  QString name;
  BridgeResult<QString> app = appName(window);
  if (app) name = app.value();
  // The translation table writes the name's place as "{}".
  const QString printerLabel = translated(window, "Install {} Printer").replace("{}", name);
  const std::pair<const char*, QString> rows[] = {
      {"start_menu_shortcuts", translated(window, "Create start menu shortcuts")},
      {"desktop_icon", translated(window, "Create desktop icon")},
      {"printer", printerLabel},
  };
  Observable<bool>* values[] = {&startMenuShortcuts_, &desktopIcon_, &printer_};
  for (size_t i = 0; i < std::size(rows); ++i) {
    auto* row = new OptionRow(rows[i].second, *values[i], buttonsEnabled_, content);
    row->setObjectName(rows[i].first);
    column->addWidget(row);
  }
  column->addWidget(buildAgreement());
  column->addStretch(1);
  column->addWidget(buildButtons());
  change->setEnabled(buttonsEnabled_());
  subscriptions_.push_back(buttonsEnabled_.listen([change](bool on) { change->setEnabled(on); }));

  if (DesktopMultiWindow* channel = channelOf(window)) channel->addListener(this);
  if (printer_()) loadPrinterStatus();
}

InstallPageBody::~InstallPageBody() {
  if (DesktopMultiWindow* channel = channelOf(window_)) channel->removeListener(this);
}

QWidget* InstallPageBody::buildAgreement() {
  auto* box = new QFrame(this);
  box->setObjectName("agreement");
  box->setStyleSheet("QFrame#agreement { border: 1px solid " + cssColor(MyTheme::of(window_).color().border) +
                     "; border-radius: 8px; }");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 12, 12, 12);
  row->addWidget(iconLabel(window_, "info", box), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  auto* tip = new QLabel(translated(window_, "agreement_tip"), box);
  tip->setWordWrap(true);
  texts->addWidget(tip);
  auto* linkRow = new QHBoxLayout();
  linkRow->addWidget(iconLabel(window_, "open_in_new", box));
  QString address;
  if (bridge::Bridge* core = window_.bridge()) {
    BridgeResult<QString> named = core->mainGetBuildinOption(kLicenseUrlOption);
    if (named) address = named.value();
  }
  auto* link = new LinkLabel(translated(window_, "End-user license agreement"), address, box);
  link->setObjectName("license");
  link->setToolTip(address);
  linkRow->addWidget(link);
  linkRow->addStretch(1);
  texts->addLayout(linkRow);
  row->addLayout(texts, 1);
  return box;
}

QWidget* InstallPageBody::buildButtons() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  // The progress bar takes the free width while it shows.
  auto* free = new QWidget(bar);
  auto* freeRow = new QHBoxLayout(free);
  freeRow->setContentsMargins(0, 0, 20, 0);
  progress_ = new QProgressBar(free);
  progress_->setObjectName("progress");
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setVisible(progressShown_());
  freeRow->addWidget(progress_);
  row->addWidget(free, 1);
  subscriptions_.push_back(progressShown_.listen([this](bool on) { progress_->setVisible(on); }));

  const QColor onFilled = Qt::white;
  QPushButton* cancel = dialogButton(
      window_, "Cancel",
      [this] {
        if (std::optional<WindowController> controller = window_.controller()) controller->close();
      },
      outlined());
  cancel->setObjectName("cancel");
  cancel->setIcon(tintedIcon(window_, "close"));
  QPushButton* accept = dialogButton(window_, "Accept and Install", [this] { install(); });
  accept->setObjectName("accept_and_install");
  accept->setIcon(tintedIcon(window_, "check", onFilled));
  QPushButton* run = dialogButton(window_, "Run without install", [this] { runWithoutInstall(); });
  run->setObjectName("run_without_install");
  run->setIcon(tintedIcon(window_, "screen_share", onFilled));
  bool hideRun = false;
  if (bridge::Bridge* core = window_.bridge()) {
    BridgeResult<bool> shown = core->installShowRunWithoutInstall();
    hideRun = shown.ok() && shown.value();
  }
  run->setVisible(!hideRun);
  for (QPushButton* button : {cancel, accept, run}) {
    button->setParent(bar);
    row->addWidget(button);
  }
  cancel->setEnabled(cancelEnabled_());
  subscriptions_.push_back(cancelEnabled_.listen([cancel](bool on) { cancel->setEnabled(on); }));
  for (QPushButton* button : {accept, run}) {
    button->setEnabled(buttonsEnabled_());
    subscriptions_.push_back(buttonsEnabled_.listen([button](bool on) { button->setEnabled(on); }));
  }
  return bar;
}

void InstallPageBody::showDirectoryWarning(const QString& path) {
  delete warning_;
  warning_ = new InstallDirectoryWarning(window_, path, this);
  warningSlot_->addWidget(warning_);
}

QCoro::Task<> InstallPageBody::loadPrinterStatus() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QPointer<InstallPageBody> self(this);
  buttonsEnabled_.set(false);
  progressShown_.set(true);
  QCoro::Task<BridgeResult<QString>> asking = core->mainGetCommon("is-printer-installed");
  QCoro::Task<std::optional<BridgeResult<QString>>> limited =
      withTimeout(window_.clock(), kPrinterCheckLimit, std::move(asking));
  const std::optional<BridgeResult<QString>> answer = co_await limited;
  if (!self) co_return;
  bool installed = false;
  if (!answer) {
    qWarning().noquote() << kPrinterCheckFailed + QString("no answer within %1 ms").arg(kPrinterCheckLimit.count());
  } else if (!answer->ok()) {
    qWarning().noquote() << kPrinterCheckFailed + answer->error().message;
  } else {
    installed = answer->value() == "true";
    if (!installed && answer->value() != "false") qWarning().noquote() << kPrinterCheckFailed + answer->value();
  }
  printer_.set(installed);
  progressShown_.set(false);
  buttonsEnabled_.set(true);
}

QCoro::Task<> InstallPageBody::changePath() {
  QPointer<InstallPageBody> self(this);
  QCoro::Task<std::optional<QString>> picking = getDirectoryPath(window_, this, path_->text());
  const std::optional<QString> folder = co_await picking;
  if (!self || !folder) co_return;
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<QString>> naming = core->mainGetAppName();
  const BridgeResult<QString> name = co_await naming;
  if (!self) co_return;
  if (!name) {
    qWarning().noquote() << "main_get_app_name failed:" << name.error().message;
    co_return;
  }
  path_->setText(QDir(*folder).filePath(name.value()));
}

QCoro::Task<> InstallPageBody::install() {
  if (!buttonsEnabled_()) co_return;
  const QString path = path_->text();
  buttonsEnabled_.set(false);
  QPointer<InstallPageBody> self(this);
  QCoro::Task<BridgeResult<bool>> confirming = confirmInstallDirectory(window_, QPointer<QObject>(this), path);
  const BridgeResult<bool> confirmed = co_await confirming;
  if (!self) co_return;
  if (!confirmed) {
    qWarning().noquote() << "the installation folder could not be checked:" << confirmed.error().message;
  } else if (confirmed.value()) {
    startInstallation(path);
  }
  if (!progressShown_()) buttonsEnabled_.set(true);
}

QCoro::Task<> InstallPageBody::startInstallation(QString path) {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QPointer<InstallPageBody> self(this);
  buttonsEnabled_.set(false);
  cancelEnabled_.set(false);
  progressShown_.set(true);
  const QString options = installOptionText(startMenuShortcuts_(), desktopIcon_(), printer_());
  QCoro::Task<BridgeResult<bridge::Unit>> installing = core->installInstallMe(options, path);
  const BridgeResult<bridge::Unit> installed = co_await installing;
  if (installed || !self) co_return;
  // The core could not be asked: nothing is installing, so the page does not stay waiting.
  qWarning().noquote() << "install_install_me failed:" << installed.error().message;
  progressShown_.set(false);
  cancelEnabled_.set(true);
  buttonsEnabled_.set(true);
  QCoro::Task<bool> telling = showDirectoryDialog(window_, installed.error().message, true);
  co_await telling;
}

QCoro::Task<> InstallPageBody::runWithoutInstall() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  // On success the core starts the program again and ends this process: no answer comes.
  QCoro::Task<BridgeResult<bridge::Unit>> running = core->installRunWithoutInstall();
  const BridgeResult<bridge::Unit> ran = co_await running;
  if (!ran) qWarning().noquote() << "install_run_without_install failed:" << ran.error().message;
}

void InstallPageBody::onWindowClose() {
  std::optional<WindowController> controller = window_.controller();
  if (!controller) return;
  controller->setPreventClose(false);
  controller->close();
  // The install window is the process's only one, and the application outlives its last window.
  BridgeResult<bridge::Unit> ended = LmPlatformChannel::of(window_).terminate();
  if (!ended) qWarning().noquote() << "terminate failed:" << ended.error().message;
}

InstallPage::InstallPage(WindowContext& window, StateGlobal* state, QWidget* parent)
    : QWidget(parent), window_(window) {
  setObjectName("install_page");
  controller_ = std::make_shared<DesktopTabController>(DesktopTabType::kMain, window.clock());
  window.registry().put(controller_);
  body_ = new InstallPageBody(window);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  if (!state) {
    body_->setParent(this);
    column->addWidget(body_);
    return;
  }
  controller_->add({.key = "install", .label = "install", .closable = false, .page = body_.data()});
  DesktopTabOptions options;
  options.translate = [&window](const QString& key) { return translated(window, key); };
  tabBar_ = new DesktopTab(*controller_, *state, window.clock(), window.frames(),
                           DesktopTab::doubleClickTimeOf(window.bridge()), std::move(options));
  column->addWidget(tabBar_);
  tabBar_->followWindowTheme(window);
}

InstallPage::~InstallPage() {
  if (window_.registry().find<DesktopTabController>() == controller_) window_.registry().remove<DesktopTabController>();
}

}  // namespace vantor::ui
