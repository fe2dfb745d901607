#include "ui/desktop/pages/desktop_home_page.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include "ui/common/formatter/id_formatter.h"
#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/window_helpers.h"
#include "ui/common/widgets/animated_rotation_widget.h"
#include "ui/common/widgets/custom_password.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/remote_block.h"
#include "ui/consts/window_sizes.h"
#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "ui/desktop/pages/desktop_setting_page/general_tab.h"
#include "ui/desktop/pages/desktop_tab_page/desktop_tab_page.h"
#include "ui/desktop/widgets/small_buttons.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/server_model.h"
#include "ui/models/state_model.h"
#include "ui/utils/platform_channel/platform_channel.h"

namespace vantor::ui {

namespace {

bool yes(const BridgeResult<bool>& answer) { return answer.ok() && answer.value(); }
// A permission the core cannot tell about counts as granted: no card for what cannot be checked.
bool grantedOr(const BridgeResult<bool>& answer) { return !answer.ok() || answer.value(); }

// Runs `copy` when the watched field is double-clicked.
class DoubleClickCopy : public QObject {
 public:
  DoubleClickCopy(QObject* parent, std::function<void()> copy) : QObject(parent), copy_(std::move(copy)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick) {
      copy_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> copy_;
};

// Full opacity while the pointer is over the watched control, half otherwise.
class HoverOpacity : public QObject {
 public:
  HoverOpacity(QObject* parent, QGraphicsOpacityEffect* effect) : QObject(parent), effect_(effect) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Enter) effect_->setOpacity(1.0);
    if (event->type() == QEvent::Leave) effect_->setOpacity(0.5);
    return QObject::eventFilter(watched, event);
  }

 private:
  QGraphicsOpacityEffect* effect_;
};

QLineEdit* readOnlyText(const QString& text, const char* name, int pointSize, QWidget* parent) {
  auto* field = new QLineEdit(text, parent);
  field->setObjectName(name);
  field->setReadOnly(true);
  field->setFrame(false);
  // The window's style sheet sets the fields' type; the size goes into the field's own sheet.
  field->setStyleSheet(
      QString("QLineEdit { background: transparent; border: none; padding: 0; font-size: %1pt; }").arg(pointSize));
  return field;
}

// A line icon in the text colour of `where`, so that it shows in either theme.
QIcon lineIcon(const QWidget* where, const QString& resource, int size = 18, bool upsideDown = false) {
  QPixmap drawn = svgPixmap(resource, QSize(size, size), svgColor(where->palette().color(QPalette::WindowText)));
  if (upsideDown) drawn = drawn.transformed(QTransform().rotate(180));
  return QIcon(drawn);
}

void copyWithToast(WindowContext& window, const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  showToast(window, translated(window, "Copied"));
}

QToolButton* iconButton(const QIcon& icon, const QString& tip, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(icon);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setAutoRaise(true);
  return button;
}

// The ID into the server model, then the core's last error to `setError`.
QCoro::Task<> refreshOnce(WindowContext* window, std::weak_ptr<bool> alive,
                          std::function<void(const QString&)> setError) {
  QCoro::Task<> fetching = ServerModel::of(*window).fetchID();
  co_await fetching;
  if (alive.expired()) co_return;
  BridgeResult<bridge::Bridge*> bind = bindOf(*window);
  if (!bind) co_return;
  QCoro::Task<BridgeResult<QString>> asking = bind.value()->mainGetError();
  const BridgeResult<QString> error = co_await asking;
  if (alive.expired()) co_return;
  if (error) setError(error.value());
}

}  // namespace

HelpCard chooseHelpCard(const HelpCardState& state) {
  if (!state.error.isEmpty()) return HelpCard::kError;
  if (!state.outgoingOnly && !state.screenRecording) return HelpCard::kScreenRecording;
  if (!state.outgoingOnly && !state.processTrusted) return HelpCard::kAccessibility;
  if (!state.inputMonitoring) return HelpCard::kInputMonitoring;
  if (!state.outgoingOnly && !state.serviceStopped && state.installed && !state.daemonInstalled)
    return HelpCard::kInstallDaemon;
  if (state.incomingOnly) return HelpCard::kQuit;
  return HelpCard::kNone;
}

DesktopHomePage::DesktopHomePage(WindowContext& window, Hooks hooks, QWidget* parent)
    : QWidget(parent), window_(window), hooks_(std::move(hooks)) {
  setObjectName("home");
  if (BridgeResult<bridge::Bridge*> bind = bindOf(window)) {
    incomingOnly_ = yes(bind.value()->isIncomingOnly());
    outgoingOnly_ = yes(bind.value()->isOutgoingOnly());
  }
  WindowContext* owner = &window;
  if (!hooks_.openSettings) hooks_.openSettings = [owner] { DesktopTabPage::onAddSetting(*owner, "general"); };
  if (!hooks_.isInHomePage) hooks_.isInHomePage = [owner] { return DesktopTabPage::isInHomePage(*owner); };
  if (!hooks_.resizeWindow) {
    hooks_.resizeWindow = [this](QSize size) {
      QWidget* top = this->window();
      if (!top || top == this) return;
      // The incoming-only window is not resizable by the user; it is let go for the change only.
      setResizable(top, true);
      top->resize(size);
      setResizable(top, false);
    };
  }
  if (!hooks_.quit) {
    hooks_.quit = [owner] {
      BridgeResult<bridge::Unit> ended = LmPlatformChannel::of(*owner).terminate();
      if (!ended) qWarning().noquote() << "terminate failed:" << ended.error().message;
    };
  }

  // The page owns the shared flag while it lives; a reader that came first keeps its object.
  service_ = window.registry().find<ServiceStopped>("stop-service");
  if (!service_) service_ = window.registry().put(std::make_shared<ServiceStopped>(), "stop-service");
  subscriptions_.push_back(service_->stopped.listen([this](bool) { rebuild(); }));

  auto* row = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(0);
  auto* left = new QWidget(row);
  leftBox_ = left;
  left->setObjectName("leftPaneBox");
  left->setFixedWidth(incomingOnly_ ? 280 : 200);
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(left);
  scroll_->setObjectName("leftPaneScroll");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The pane shows the window's background in either theme.
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet("QScrollArea, #qt_scrollarea_viewport, #leftPane { background: transparent; }");
  leftColumn->addWidget(scroll_, 1);
  if (incomingOnly_) {
    if (hooks_.onlineStatus) {
      auto* divider = new QFrame(left);
      divider->setFrameShape(QFrame::HLine);
      leftColumn->addWidget(divider);
      leftColumn->addWidget(hooks_.onlineStatus(left, [this] { scheduleWindowSize(); }));
    }
    QToolButton* gear =
        iconButton(lineIcon(this, ":/assets/settings.svg"), translated(window, "Settings"), "incomingSettings", left);
    // Grey at half strength until the pointer is over it.
    auto* faded = new QGraphicsOpacityEffect(gear);
    faded->setOpacity(0.5);
    gear->setGraphicsEffect(faded);
    gear->installEventFilter(new HoverOpacity(gear, faded));
    connect(gear, &QToolButton::clicked, this, [owner] {
      const QList<SettingsTabKey>& keys = DesktopSettingPage::tabKeys(*owner);
      if (!keys.isEmpty()) DesktopSettingPage::switch2page(*owner, keys.first());
    });
    leftColumn->addWidget(gear, 0, Qt::AlignLeft);
  }
  rowLayout->addWidget(left);
  if (!incomingOnly_) {
    auto* divider = new QFrame(row);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    rowLayout->addWidget(divider);
    QWidget* right = hooks_.connectionPage ? hooks_.connectionPage(row) : defaultConnectionPage(row);
    right->setObjectName(right->objectName().isEmpty() ? "connectionPage" : right->objectName());
    rowLayout->addWidget(right, 1);
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(buildRemoteBlock(window, block_, row, true, [owner] { return canBeBlocked(*owner); }, this));

  // Back in the foreground, a remote mouse that just moved blocks the page again.
  std::weak_ptr<bool> alive = alive_;
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this, owner, alive](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive || alive.expired()) return;
    QCoro::Task<> checking = recheckPageBlock(*owner, block_, alive);
  });

  ServerModel& server = ServerModel::of(window);
  connect(&server, &ServerModel::changed, this, &DesktopHomePage::rebuild);
  if (std::shared_ptr<StateGlobal> state = window.registry().find<StateGlobal>()) {
    subscriptions_.push_back(state->softwareUpdateUrl().listen([this](const QString&) { rebuild(); }));
  }
  buildLeftPane();
  refresh();
  refreshTimer_ = window.clock().startTimer(kRefreshPeriod, true, [this, alive] {
    if (!alive.expired()) refresh();
  });
  // The incoming-only window takes the left pane's size once the page is first drawn.
  if (incomingOnly_) {
    QTimer::singleShot(0, this, [this] { updateWindowSize(); });
  }
}

DesktopHomePage::~DesktopHomePage() {
  *alive_ = false;
  refreshTimer_ = UiTimer();
  sizeTimer_ = UiTimer();
  std::shared_ptr<ServiceStopped> registered = window_.registry().find<ServiceStopped>("stop-service");
  if (registered == service_) window_.registry().remove<ServiceStopped>("stop-service");
}

QLineEdit* DesktopHomePage::idField() const {
  if (defaultField_) return defaultField_;
  std::shared_ptr<IDTextEditingController> field = window_.registry().find<IDTextEditingController>();
  return field ? field->field.data() : nullptr;
}

bool DesktopHomePage::serviceStopped() const { return service_->stopped.value(); }

QWidget* DesktopHomePage::defaultConnectionPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  auto* heading = new QLabel(translated(window_, "Control Remote Desktop"), page);
  heading->setProperty("role", "title");
  column->addWidget(heading);
  auto* id = new QLineEdit(page);
  id->setObjectName("remote_id");
  id->setPlaceholderText(translated(window_, "Enter Remote ID"));
  id->setAccessibleName(translated(window_, "Enter Remote ID"));
  column->addWidget(id);
  QPushButton* go = dialogButton(window_, "Connect", [this, id] { emit connectRequested(id->text()); });
  go->setObjectName("connect");
  go->setParent(page);
  column->addWidget(go, 0, Qt::AlignRight);
  column->addStretch();
  connect(id, &QLineEdit::returnPressed, this, [this, id] { emit connectRequested(id->text()); });
  defaultField_ = id;
  window_.registry().put(std::make_shared<IDTextEditingController>(id));
  return page;
}

void DesktopHomePage::changeEvent(QEvent* event) {
  // The icons take the theme's text colour: a new palette draws the pane again.
  if (event->type() == QEvent::PaletteChange) rebuild();
  QWidget::changeEvent(event);
}

void DesktopHomePage::rebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuildQueued_ = false;
    buildLeftPane();
  });
}

void DesktopHomePage::buildLeftPane() {
  const int scrolled = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
  auto* column = new QWidget;
  column->setObjectName("leftPane");
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(20, 12, 20, 12);
  layout->setSpacing(8);
  if (!outgoingOnly_) layout->addWidget(buildPresetPasswordWarning(window_, column));
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (bind && yes(bind.value()->isCustomClient())) layout->addWidget(loadPowered(window_, column));

  auto* titleRow = new QHBoxLayout;
  QLabel* icon = loadIcon(28, column);
  icon->setObjectName("appIcon");
  titleRow->addWidget(icon);
  auto* product = new QLabel("Vantor", column);
  product->setObjectName("productName");
  QFont big = product->font();
  big.setPointSize(big.pointSize() + 6);
  big.setBold(true);
  product->setFont(big);
  titleRow->addWidget(product, 1);
  layout->addLayout(titleRow);

  if (!outgoingOnly_) {
    auto* title = new QLabel(translated(window_, "Your Desktop"), column);
    title->setObjectName("yourDesktop");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
  }
  auto* tip = new QLabel(translated(window_, outgoingOnly_ ? "outgoing_only_desk_tip" : "desk_tip"), column);
  tip->setObjectName("deskTip");
  tip->setWordWrap(true);
  QFont small = tip->font();
  small.setPointSize(qMax(7, small.pointSize() - 2));
  tip->setFont(small);
  layout->addWidget(tip);

  if (!outgoingOnly_) {
    layout->addWidget(idBoard(column));
    layout->addWidget(passwordBoard(column));
  }
  layout->addWidget(helpCards(column));
  layout->addStretch();

  delete scroll_->takeWidget();
  column->setAutoFillBackground(false);
  scroll_->setWidget(column);
  leftPane_ = column;
  if (scroll_->verticalScrollBar()) scroll_->verticalScrollBar()->setValue(scrolled);
  if (incomingOnly_) scheduleWindowSize();
}

QWidget* DesktopHomePage::idBoard(QWidget* parent) {
  auto* board = new QWidget(parent);
  board->setObjectName("idBoard");
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(0, 8, 0, 0);
  auto* head = new QHBoxLayout;
  auto* label = new QLabel(translated(window_, "ID"), board);
  head->addWidget(label, 1);
  QToolButton* menu =
      iconButton(lineIcon(this, ":/assets/dots.svg"), translated(window_, "Settings"), "idSettings", board);
  if (menu->icon().isNull()) menu->setText("⋮");
  connect(menu, &QToolButton::clicked, this, [this] { hooks_.openSettings(); });
  head->addWidget(menu);
  column->addLayout(head);
  QLineEdit* id = readOnlyText(formatID(ServerModel::of(window_).serverId()), "serverId", 18, board);
  id->setAccessibleName(translated(window_, "ID"));
  QPointer<QLineEdit> ref(id);
  WindowContext* owner = &window_;
  id->installEventFilter(new DoubleClickCopy(id, [owner, ref] {
    if (ref) copyWithToast(*owner, ref->text());
  }));
  column->addWidget(id);
  return board;
}

QWidget* DesktopHomePage::passwordBoard(QWidget* parent) {
  ServerModel& server = ServerModel::of(window_);
  const bool showable =
      server.approveMode() != "click" && server.verificationMethod() != "use-permanent-password";
  auto* board = new QWidget(parent);
  board->setObjectName("passwordBoard");
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(0, 8, 0, 0);
  auto* label = new FittingLabel(translated(window_, "One-time Password"), board);
  label->setObjectName("oneTimePasswordLabel");
  column->addWidget(label);
  auto* row = new QHBoxLayout;
  QLineEdit* text = readOnlyText(server.password(), "temporaryPassword", 16, board);
  text->setAccessibleName(translated(window_, "One-time Password"));
  if (showable) {
    QPointer<QLineEdit> ref(text);
    WindowContext* owner = &window_;
    text->installEventFilter(new DoubleClickCopy(text, [owner, ref] {
      if (ref) copyWithToast(*owner, ref->text());
    }));
  } else {
    // Nothing to copy, but the double-click must not select the placeholder either.
    text->installEventFilter(new DoubleClickCopy(text, [] {}));
  }
  row->addWidget(text, 1);
  if (showable) {
    WindowContext* owner = &window_;
    // Turns once per press.
    auto* refresh = new AnimatedRotationWidget(
        window_.clock(), lineIcon(this, ":/assets/refresh.svg", 18, true), 18,
        [owner] {
          BridgeResult<bridge::Bridge*> bind = bindOf(*owner);
          if (!bind) return;
          QCoro::Task<BridgeResult<bridge::Unit>> renewing = bind.value()->mainUpdateTemporaryPassword();
        },
        {}, board);
    refresh->setObjectName("refreshPassword");
    refresh->setToolTip(translated(window_, "Refresh Password"));
    refresh->setAccessibleName(refresh->toolTip());
    row->addWidget(refresh);
  }
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (!(bind && yes(bind.value()->isDisableSettings()))) {
    QToolButton* edit =
        iconButton(lineIcon(this, ":/assets/edit.svg"), translated(window_, "Change Password"), "changePassword", board);
    WindowContext* owner = &window_;
    connect(edit, &QToolButton::clicked, this,
            [owner] { DesktopSettingPage::switch2page(*owner, SettingsTabKey::kSafety); });
    row->addWidget(edit);
  }
  column->addLayout(row);
  return board;
}

QWidget* DesktopHomePage::helpCards(QWidget* parent) {
  auto* area = new QWidget(parent);
  area->setObjectName("helpCards");
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (!bind) return area;
  bridge::Bridge* core = bind.value();
  HelpCardState state;
  state.error = systemError_;
  state.outgoingOnly = outgoingOnly_;
  state.incomingOnly = incomingOnly_;
  state.serviceStopped = service_->stopped.value();
  // Asked only as far as the order needs: the first card that applies wins.
  if (state.error.isEmpty()) {
    if (!outgoingOnly_) state.screenRecording = grantedOr(core->mainIsCanScreenRecording(false));
    if (!outgoingOnly_ && state.screenRecording) state.processTrusted = grantedOr(core->mainIsProcessTrusted(false));
    if (state.screenRecording && state.processTrusted)
      state.inputMonitoring = grantedOr(core->mainIsCanInputMonitoring(false));
    if (state.screenRecording && state.processTrusted && state.inputMonitoring && !outgoingOnly_ &&
        !state.serviceStopped) {
      state.installed = yes(core->mainIsInstalled());
      if (state.installed) state.daemonInstalled = grantedOr(core->mainIsInstalledDaemon(false));
    }
  }
  switch (chooseHelpCard(state)) {
    case HelpCard::kNone:
      break;
    case HelpCard::kError:
      column->addWidget(card(area, {}, systemError_, {}, {}, false));
      break;
    case HelpCard::kScreenRecording:
      column->addWidget(card(area, "Permissions", "config_screen", "Configure", [this, core] {
        static_cast<void>(core->mainIsCanScreenRecording(true));
        watches_.screenRecording = true;
      }, true));
      break;
    case HelpCard::kAccessibility:
      column->addWidget(card(area, "Permissions", "config_acc", "Configure", [this, core] {
        static_cast<void>(core->mainIsProcessTrusted(true));
        watches_.accessibility = true;
      }, true));
      break;
    case HelpCard::kInputMonitoring:
      column->addWidget(card(area, "Permissions", "config_input", "Configure", [this, core] {
        static_cast<void>(core->mainIsCanInputMonitoring(true));
        watches_.inputMonitoring = true;
      }, true));
      break;
    case HelpCard::kInstallDaemon:
      column->addWidget(card(area, {}, "install_daemon_tip", "Install", [core] {
        static_cast<void>(core->mainIsInstalledDaemon(true));
      }, false));
      break;
    case HelpCard::kQuit: {
      auto* quit = new QPushButton(translated(window_, "Quit"), area);
      quit->setObjectName("quit");
      quit->setFlat(false);
      connect(quit, &QPushButton::clicked, this, [this] { hooks_.quit(); });
      column->addWidget(quit, 0, Qt::AlignRight);
      break;
    }
  }
  return area;
}

QWidget* DesktopHomePage::card(QWidget* parent, const QString& title, const QString& text, const QString& button,
                               std::function<void()> action, bool withHelp) {
  auto* box = new QFrame(parent);
  box->setObjectName("helpCard");
  box->setProperty("textKey", text);
  auto* outer = new QVBoxLayout(box);
  outer->setContentsMargins(0, 20, 0, incomingOnly_ ? 20 : 0);
  if (text != "install_daemon_tip" && yes(builtInOptionIsY(window_, "hide-help-cards"))) {
    box->setProperty("empty", true);
    box->hide();
    return box;
  }
  auto* inner = new QFrame(box);
  inner->setObjectName("helpCardBody");
  inner->setStyleSheet(
      "#helpCardBody { border-radius: 8px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
      "stop:0 #e242bc, stop:1 #f4727c); } #helpCardBody QLabel { color: white; }");
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(12, 12, 12, 12);
  if (!title.isEmpty()) {
    auto* heading = new QLabel(translated(window_, title), inner);
    heading->setObjectName("helpCardTitle");
    heading->setAlignment(Qt::AlignCenter);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
  }
  auto* body = new QLabel(translated(window_, text), inner);
  body->setObjectName("helpCardText");
  body->setWordWrap(true);
  column->addWidget(body);
  if (!button.isEmpty()) {
    auto* press = new QPushButton(translated(window_, button), inner);
    press->setObjectName("helpCardButton");
    press->setFixedWidth(150);
    connect(press, &QPushButton::clicked, this, [action] {
      if (action) action();
    });
    column->addWidget(press, 0, Qt::AlignLeft);
  }
  if (withHelp) {
    // The documentation address is the translation of its key; without one there is no link.
    const QString link = translated(window_, "doc_mac_permission");
    if (link.startsWith("https://") || link.startsWith("http://")) {
      auto* help = new QLabel(QString("<a href=\"%1\" style=\"color:white\">%2</a>")
                                  .arg(link.toHtmlEscaped(), translated(window_, "Help").toHtmlEscaped()),
                              inner);
      help->setObjectName("helpCardLink");
      help->setOpenExternalLinks(true);
      column->addWidget(help);
    }
  }
  outer->addWidget(inner);
  return box;
}

void DesktopHomePage::refresh() {
  WindowContext* owner = &window_;
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<> fetching = refreshOnce(owner, alive, [this](const QString& error) {
    if (error == systemError_) return;
    systemError_ = error;
    rebuild();
  });
  if (service_->stopped.set(yes(mainGetBoolOptionSync(window_, "stop-service")))) rebuild();
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (!bind) return;
  bridge::Bridge* core = bind.value();
  auto granted = [](const BridgeResult<bool>& answer) { return answer.ok() && answer.value(); };
  if (watches_.screenRecording && granted(core->mainIsCanScreenRecording(false))) {
    watches_.screenRecording = false;
    rebuild();
  }
  if (watches_.accessibility && granted(core->mainIsProcessTrusted(false))) {
    watches_.accessibility = false;
    rebuild();
  }
  if (watches_.inputMonitoring && granted(core->mainIsCanInputMonitoring(false))) {
    watches_.inputMonitoring = false;
    rebuild();
  }
}

void DesktopHomePage::scheduleWindowSize() {
  if (!incomingOnly_ || !hooks_.isInHomePage || !hooks_.isInHomePage()) return;
  std::weak_ptr<bool> alive = alive_;
  sizeTimer_ = window_.clock().startTimer(kWindowSizeDelay, false, [this, alive] {
    if (!alive.expired()) updateWindowSize();
  });
}

void DesktopHomePage::updateWindowSize() {
  if (!leftPane_ || !leftBox_) return;
  // The column's own height plus what sits under the scroll area (status line, gear).
  int height = leftPane_->sizeHint().height();
  for (QWidget* below : leftBox_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (below != scroll_ && !below->isHidden()) height += below->sizeHint().height();
  }
  const QSize size(leftBox_->width() > 0 ? leftBox_->width() : 280, height);
  if (size.isEmpty() || size == homeSize_) return;
  homeSize_ = size;
  if (hooks_.resizeWindow) hooks_.resizeWindow(size + (getIncomingOnlyHomeSize() - imcomingOnlyHomeSize));
}

}  // namespace vantor::ui
