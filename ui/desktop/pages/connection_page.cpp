#include "ui/desktop/pages/connection_page.h"

#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/common/address_book.h"
#include "ui/common/widgets/address_book_dialogs.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/formatter/id_formatter.h"
#include "ui/common/my_group.h"
#include "ui/common/peer_match.h"
#include "ui/common/peer_tab_page.h"
#include "ui/common/peers_view.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/avatar.h"
#include "ui/common/widgets/login_controls.h"
#include "ui/desktop/pages/online_status_widget.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/ab_model.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/peer_tab_model.h"
#include "ui/models/state_model.h"
#include "ui/models/user_model/user_model.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

constexpr int kOptionsWidth = 319;
constexpr double kResizeEdge = 5;

bool readsAsNumber(const QString& text) {
  bool ok = false;
  text.toLongLong(&ok, 10);
  if (ok) return true;
  if (text.startsWith("0x") || text.startsWith("0X")) text.mid(2).toLongLong(&ok, 16);
  return ok;
}

QFrame* divider(QWidget* parent, int thickness = 1) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(thickness);
  line->setStyleSheet("color: palette(mid);");
  return line;
}

QLabel* greyLabel(const QString& text, QWidget* parent, int pixels = 14) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(QString("color: #888888; font-size: %1px;").arg(pixels));
  label->setWordWrap(true);
  return label;
}

}  // namespace

std::vector<Peer> connectionCompletionOptions(const AllPeersLoader& loader, const QString& text) {
  if (text.isEmpty()) return {};
  if (loader.mergedPeers.empty() && !loader.loaded) return {Peer{}};
  const QString bare = QString(text).remove(' ');
  const QString query = (readsAsNumber(bare) ? bare : text).toLower();
  std::vector<Peer> options;
  for (const Peer& peer : loader.mergedPeers) {
    if (peer.id.toLower().contains(query) || peer.username.toLower().contains(query) ||
        peer.hostname.toLower().contains(query) || peer.alias.toLower().contains(query))
      options.push_back(peer);
  }
  return options;
}

int completionListHeight(size_t count) {
  int height = 0;
  switch (count) {
    case 1: height = 52; break;
    case 3: height = 146; break;
    case 4: height = 193; break;
    default: height = int(std::min<size_t>(count, 1000)) * 50; break;
  }
  return std::clamp(height, 0, 200);
}

MainPeerLists::MainPeerLists(WindowContext& window, PlatformFfi& platform)
    : recent(peersOfTab(platform, PeerTabIndex::recent)),
      fav(peersOfTab(platform, PeerTabIndex::fav)),
      lan(peersOfTab(platform, PeerTabIndex::lan)),
      tabs(std::make_unique<PeerTabModel>(window)) {}

MainPeerLists::~MainPeerLists() = default;

ConnectionPage::ConnectionPage(WindowContext& window, ConnectionPageServices services, QWidget* parent)
    : QWidget(parent),
      window_(window),
      services_(std::move(services)),
      loader_(window, {services_.platform, services_.recent, services_.lan, services_.addressBook, services_.groups}) {
  setObjectName("connectionPage");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  auto* top = new QWidget(this);
  auto* topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(22, 22, 22, 12);
  cards_ = new QStackedWidget(top);
  idCard_ = buildIdCard();
  loginCard_ = buildLoginCard();
  cards_->addWidget(idCard_);
  cards_->addWidget(loginCard_);
  topRow->addWidget(cards_, 1);
  welcomeHolder_ = new QWidget(top);
  welcomeHolder_->setObjectName("welcome");
  new QHBoxLayout(welcomeHolder_);
  welcomeHolder_->layout()->setContentsMargins(0, 0, 0, 0);
  topRow->addWidget(welcomeHolder_);
  column_->addWidget(top);
  column_->addWidget(divider(this));

  body_ = new QStackedWidget(this);
  hint_ = greyLabel(translatedText("Your devices appear here after login."), body_);
  hint_->setObjectName("loginHint");
  hint_->setAlignment(Qt::AlignCenter);
  body_->addWidget(hint_);
  column_->addWidget(body_, 1);

  bridge::Bridge* core = window_.bridge();
  const BridgeResult<bool> outgoingOnly = core ? core->isOutgoingOnly() : BridgeResult<bool>(false);
  if (!(outgoingOnly && outgoingOnly.value())) {
    column_->addWidget(divider(this));
    OnlineStatusWidget::Options status;
    status.startService = services_.startService;
    status_ = new OnlineStatusWidget(window_, std::move(status), this);
    column_->addWidget(status_);
  }

  optionsView_ = new QScrollArea(this);
  optionsView_->setObjectName("completionOptions");
  optionsView_->setAccessibleName(translatedText("Enter Remote ID"));
  optionsView_->setWidgetResizable(true);
  optionsView_->setFrameShape(QFrame::NoFrame);
  optionsView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  optionsView_->hide();

  controller_ = std::make_shared<IDTextEditingController>(field_);
  window_.registry().put<IDTextEditingController>(controller_);

  loader_.init([this] { redrawOptions(); });
  subs_.push_back(fieldFocused_.listen([this](bool focused) {
    field_->setPlaceholderText(focused ? QString() : translatedText("Enter Remote ID"));
  }));
  subs_.push_back(menuOpen_.listen([this](bool open) { arrow_->setArrowType(open ? Qt::UpArrow : Qt::DownArrow); }));
  if (services_.user) subs_.push_back(services_.user->userName.listen([this](const QString&) {
    refreshLoginState();
    QCoro::Task<> asking = askAccountGate();
  }));
  if (MultiWindowHost* host = window_.windowHost()) watched_ = host->context(window_.id());
  if (watched_) watched_->channel().addListener(this);

  refreshLoginState();
  QCoro::Task<> asking = askAccountGate();
  if (controller_->text().isEmpty()) {
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, this, [this, alive] {
      if (!alive.expired()) QCoro::Task<> filling = fillLastRemoteId();
    });
  }
}

ConnectionPage::~ConnectionPage() {
  *alive_ = false;
  if (watched_) watched_->channel().removeListener(this);
  loader_.clear();
  if (window_.registry().find<IDTextEditingController>() == controller_) window_.registry().remove<IDTextEditingController>();
  controller_->field = nullptr;
}

QString ConnectionPage::translatedText(const QString& key) const { return translated(window_, key); }

QWidget* ConnectionPage::buildTitle(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("connectionTitle");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(translatedText("Control Remote Desktop"), row);
  title->setProperty("role", "title");
  QFont font = title->font();
  font.setPixelSize(19);
  title->setFont(font);
  layout->addWidget(title);
  auto* help = new QLabel(row);
  help->setPixmap(row->style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(16, 16));
  help->setObjectName("idInputTip");
  help->setToolTip(translatedText("id_input_tip"));
  help->setAccessibleName(help->toolTip());
  layout->addWidget(help);
  layout->addStretch();
  return row;
}

QWidget* ConnectionPage::buildIdCard() {
  auto* card = new QWidget(this);
  card->setObjectName("idCard");
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buildTitle(card));
  field_ = new QLineEdit(card);
  field_->setObjectName("remote_id");
  field_->setAccessibleName(translatedText("Enter Remote ID"));
  field_->setPlaceholderText(translatedText("Enter Remote ID"));
  field_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  QFont font = field_->font();
  font.setPixelSize(22);
  field_->setFont(font);
  IDTextInputFormatter::attach(field_);
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textChanged, this, &ConnectionPage::onTextChanged);
  connect(field_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
  column->addWidget(field_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  // The page's one filled button, in the theme's accent.
  connectButton_ = dialogButton(window_, "Connect", [this] { onConnect(); });
  connectButton_->setParent(card);
  connectButton_->setObjectName("connect");
  connectButton_->setDefault(false);
  buttons->addWidget(connectButton_);
  arrow_ = new QToolButton(card);
  arrow_->setObjectName("connectMenu");
  arrow_->setArrowType(Qt::DownArrow);
  arrow_->setToolTip(translatedText("More"));
  arrow_->setAccessibleName(arrow_->toolTip());
  arrow_->setFixedSize(28, 28);
  connect(arrow_, &QToolButton::pressed, this, [this] {
    const QPoint at = QCursor::pos();
    QMenu* menu = connectMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at);
    // A press opens the menu; the release belongs to it, not to the button.
    arrow_->setDown(false);
  });
  buttons->addWidget(arrow_);
  column->addLayout(buttons);
  return card;
}

QWidget* ConnectionPage::buildLoginCard() {
  auto* card = new QFrame(this);
  card->setObjectName("loginCard");
  card->setFrameShape(QFrame::StyledPanel);
  card->setFixedWidth(360);
  card->setStyleSheet("QFrame#loginCard { border: 1px solid palette(mid); border-radius: 8px; }");
  auto* column = new QVBoxLayout(card);
  column->addWidget(buildTitle(card));
  QLabel* login = greyLabel(translatedText("Login to connect"), card, 20);
  column->addWidget(login);
  // Fixed notes of the product, not translated.
  QLabel* persian = greyLabel(QString::fromUtf8("مخصوص کارشناسان پشتیبانی Zelmo"), card);
  persian->setObjectName("supportOnlyNoteFa");
  persian->setLayoutDirection(Qt::RightToLeft);
  persian->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
  persian->setStyleSheet(persian->styleSheet() + " font-family: Vazirmatn;");
  column->addWidget(persian);
  QLabel* english = greyLabel("For Zelmo support specialists only", card);
  english->setObjectName("supportOnlyNote");
  column->addWidget(english);
  auto* button = new QPushButton(translatedText("Login"), card);
  button->setObjectName("login");
  connect(button, &QPushButton::clicked, this, [this] {
    if (services_.login) services_.login();
  });
  column->addWidget(button, 0, Qt::AlignRight);
  return card;
}

void ConnectionPage::buildWelcome() {
  QLayout* layout = welcomeHolder_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  UserModel* user = services_.user;
  const bool show = user && user->isLogin() && showsIdCard();
  welcomeHolder_->setVisible(show);
  if (!show) return;
  AvatarOptions avatar;
  avatar.fallback = [] {
    auto* icon = new QLabel(QStringLiteral("\U0001F464"));
    icon->setObjectName("avatarFallback");
    icon->setFixedSize(160, 160);
    icon->setAlignment(Qt::AlignCenter);
    QFont font = icon->font();
    font.setPixelSize(120);
    icon->setFont(font);
    QPalette palette = icon->palette();
    palette.setColor(QPalette::WindowText, QColor(0x99, 0x99, 0x99));
    icon->setPalette(palette);
    return icon;
  };
  if (QWidget* picture = buildAvatarWidget(window_, user->avatar.value(), 160, avatar, welcomeHolder_))
    layout->addWidget(picture);
  layout->addWidget(qvWelcomeText(window_, *user, user->displayNameOrUserName(), 22, welcomeHolder_));
}

bool ConnectionPage::showsIdCard() const {
  if (services_.user && services_.user->isLogin()) return true;
  return !accountNeeded_.value_or(false);
}

void ConnectionPage::refreshLoginState() {
  const bool idCard = showsIdCard();
  cards_->setCurrentWidget(idCard ? idCard_ : loginCard_);
  if (idCard) {
    if (!peerTabs_) {
      peerTabs_ = buildPeerTabs();
      if (peerTabs_) body_->addWidget(peerTabs_);
    }
    body_->setCurrentWidget(peerTabs_ ? static_cast<QWidget*>(peerTabs_) : hint_);
  } else {
    body_->setCurrentWidget(hint_);
    optionsView_->hide();
  }
  buildWelcome();
}

QCoro::Task<> ConnectionPage::askAccountGate() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  std::weak_ptr<bool> alive = alive_;
  const BridgeResult<bool> disabled = core->isDisableAccount();
  bool needed = true;
  if (disabled && disabled.value()) {
    needed = false;
  } else {
    QCoro::Task<BridgeResult<QString>> asking = core->mainGetApiServer();
    BridgeResult<QString> api = co_await asking;
    if (alive.expired()) co_return;
    // As the connect path decides: no API server, no account needed; a core that cannot tell
    // leaves the account in place.
    needed = !(api && api.value().trimmed().isEmpty());
  }
  if (accountNeeded_ == needed) co_return;
  accountNeeded_ = needed;
  refreshLoginState();
}

PeerTabPage* ConnectionPage::buildPeerTabs() {
  if (!services_.tabs || !services_.recent || !services_.fav || !services_.lan) return nullptr;
  PeerTabPageHooks hooks;
  hooks.tabView = [this](PeerTabIndex tab, QWidget* parent) { return tabView(int(tab), parent); };
  AddressBookModel* book = services_.addressBook;
  DeviceGroupModel* groups = services_.groups;
  UserModel* user = services_.user;
  hooks.load = [book, groups](PeerTabIndex tab, bool force) {
    if (tab == PeerTabIndex::ab && book) {
      QCoro::Task<> pulling = book->pullAb(force ? ForcePullAb::kListAndCurrent : ForcePullAb::kNone);
    } else if (tab == PeerTabIndex::group && groups) {
      QCoro::Task<> pulling = groups->pull(force);
    }
  };
  if (book) {
    hooks.deleteFromAb = [book](QStringList ids) -> QCoro::Task<> {
      QCoro::Task<bool> deleting = book->deletePeers(ids);
      co_await deleting;
    };
    hooks.canAddToAb = [book, user] {
      if (!user || !user->isLogin()) return false;
      const QStringList writable = book->addressBooksCanWrite();
      return std::any_of(writable.begin(), writable.end(),
                         [book](const QString& name) { return name != book->currentBookName.value(); });
    };
    hooks.showWebConsole = [book, user] {
      if (!user || !user->isLogin() || book->legacyOnly.value()) return false;
      const BaseAb& current = book->current();
      return current.isPersonal() || (book->book(current.name()) && current.canWrite());
    };
    hooks.canEditTags = [book, user] { return user && user->isLogin() && !book->currentAbTags().isEmpty(); };
  }
  hooks.cards = baseCardHooks();
  if (book) fillAddressBookDialogHooks(window_, *book, *services_.tabs, hooks);
  cardHooks_ = hooks.cards;
  return new PeerTabPage(window_, *services_.tabs, *services_.recent, *services_.fav, *services_.lan, std::move(hooks),
                         body_);
}

PeerCardHooks ConnectionPage::baseCardHooks() {
  PeerCardHooks cards;
  cards.connect = [this](ConnectionRequest request) -> QCoro::Task<> {
    if (services_.connect) {
      QCoro::Task<> connecting = services_.connect(this, std::move(request));
      co_await connecting;
    }
  };
  UserModel* user = services_.user;
  cards.loggedIn = [user] { return user && user->isLogin(); };
  if (AddressBookModel* book = services_.addressBook) {
    cards.tagColor = [book](const QString& tag) {
      return QColor::fromRgba(QRgb(quint32(book->getCurrentAbTagColor(tag))));
    };
    cards.book = [book] { return CardBook{book->current().isPersonal(), book->getdefaultSharedPassword()}; };
    // Forgetting a peer's password forgets the hash that the personal book keeps for it too.
    cards.clearPersonalHash = [book](const QString& id) { return book->changePersonalHashPassword(id, QString()); };
  }
  return cards;
}

QWidget* ConnectionPage::tabView(int tab, QWidget* parent) {
  UserModel* user = services_.user;
  auto userName = [user] { return user ? user->userName.value() : QString(); };
  auto networkError = [user] { return user ? user->networkError.value() : QString(); };
  auto login = services_.login;
  auto retry = [user] {
    if (user) QCoro::Task<> refreshing = user->refreshCurrentUser();
  };
  const PeerCardHooks& base = cardHooks_;
  if (tab == int(PeerTabIndex::ab) && services_.addressBook && services_.addressBook->peersModel) {
    AddressBookModel& book = *services_.addressBook;
    auto* list = new PeersView(window_, *services_.tabs, *book.peersModel, PeerTabIndex::ab, addressBookTagFilter(book),
                               addressBookCardHooks(window_, book, *services_.tabs, base));
    AddressBookView::Hooks hooks;
    hooks.userName = userName;
    hooks.networkError = networkError;
    hooks.login = login;
    hooks.retry = retry;
    hooks.addId = [this, &book] { abAddIdDialog(window_, book); };
    hooks.addTag = [this, &book] { abAddTagDialog(window_, book); };
    auto* view = new AddressBookView(window_, book, list, std::move(hooks), parent);
    view->setObjectName("addressBookView");
    // The tag filter reads the current book's selection: a change of it, or of the book, shows
    // another set of cards.
    auto follow = std::make_shared<Subscription>();
    auto watchBook = [&book, list, follow] {
      *follow = book.current().selectedTags.listen([list](const QStringList&) { list->refresh(); });
    };
    watchBook();
    PeerTabModel* tabs = services_.tabs;
    auto current = std::make_shared<Subscription>(book.currentBookName.listen([list, watchBook, tabs](const QString&) {
      // Peers picked in one book are none of another's: a selection kept across the switch
      // would delete or tag the new book's peers of the same IDs.
      if (tabs->multiSelectionMode()) tabs->setMultiSelectionMode(false);
      watchBook();
      list->refresh();
    }));
    connect(view, &QObject::destroyed, view, [follow, current] {
      *follow = {};
      *current = {};
    });
    return view;
  }
  if (tab == int(PeerTabIndex::group) && services_.groups && services_.groups->peersModel) {
    DeviceGroupModel& groups = *services_.groups;
    auto* list = new PeersView(window_, *services_.tabs, *groups.peersModel, PeerTabIndex::group, myGroupFilter(groups),
                               groupCardHooks(window_, base));
    MyGroupView::Hooks hooks;
    hooks.userName = userName;
    hooks.networkError = networkError;
    hooks.login = login;
    hooks.retry = retry;
    auto* view = new MyGroupView(window_, groups, list, std::move(hooks), parent);
    view->setObjectName("myGroupView");
    view->onFilterChanged = [list] { list->refresh(); };
    return view;
  }
  return nullptr;
}

void ConnectionPage::onTextChanged(const QString& text) {
  options_ = connectionCompletionOptions(loader_, text);
  if (!loader_.mergedPeers.empty() || loader_.loaded) loader_.queryOnlines(options_);
  redrawOptions();
}

void ConnectionPage::redrawOptions() {
  const bool placeholder = options_.size() == 1 && options_.front().id.isEmpty();
  const bool ready = !loader_.mergedPeers.empty() || loader_.loaded;
  if (placeholder && ready) {
    // The peers arrived while the spinner showed: the typed text's options now.
    onTextChanged(field_->text());
    return;
  }
  // The online answers land in the loader's copy of the offered rows.
  for (Peer& option : options_) {
    for (const Peer& offered : loader_.lastQueryPeers)
      if (offered.id == option.id) option.online = offered.online;
  }
  auto* list = new QWidget;
  list->setObjectName("completionList");
  list->setAutoFillBackground(true);
  list->setBackgroundRole(QPalette::Window);
  list->setPalette(palette());
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 5, 0, 0);
  column->setSpacing(0);
  if (ready) {
    AddressBookModel* book = services_.addressBook;
    std::function<qint64(const QString&)> tagColor;
    if (book) tagColor = [book](const QString& tag) { return book->getCurrentAbTagColor(tag); };
    for (const Peer& option : options_) {
      column->addWidget(new AutocompletePeerTile(option, [this, option] { selectOption(option); }, tagColor, translatedText("Tags"),
                                                 list));
    }
  } else {
    auto* progress = new QLabel(QStringLiteral("\u231B"), list);
    progress->setObjectName("completionProgress");
    progress->setAlignment(Qt::AlignCenter);
    progress->setFixedHeight(80);
    column->addWidget(progress);
  }
  column->addStretch();
  optionsView_->setWidget(list);
  placeOptions();
}

void ConnectionPage::placeOptions() {
  const bool show = fieldFocused_.value() && !options_.empty() && showsIdCard();
  if (!show) {
    optionsView_->hide();
    return;
  }
  const bool ready = !loader_.mergedPeers.empty() || loader_.loaded;
  const QPoint at = field_->mapTo(this, QPoint(0, field_->height()));
  const int height = ready ? completionListHeight(options_.size()) : 80;
  optionsView_->setGeometry(at.x(), at.y(), std::min(kOptionsWidth, field_->width()), height);
  optionsView_->show();
  optionsView_->raise();
}

void ConnectionPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (optionsView_->isVisible()) placeOptions();
}

void ConnectionPage::selectOption(const Peer& peer) {
  controller_->setId(peer.id);
  field_->clearFocus();
  focusChanged(false);
}

bool ConnectionPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::FocusIn) focusChanged(true);
    if (event->type() == QEvent::FocusOut) focusChanged(false);
  }
  return QWidget::eventFilter(watched, event);
}

void ConnectionPage::focusChanged(bool focused) {
  fieldFocused_.set(focused);
  if (focused) {
    if (!loader_.loaded && !loader_.loading) loader_.getAllPeers();
    // After the click that focused the field has placed its caret.
    QTimer::singleShot(0, field_, [field = field_] {
      if (field->hasFocus()) field->selectAll();
    });
  }
  placeOptions();
}

QMenu* ConnectionPage::connectMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName("connectVariants");
  const QString terminal = translatedText(translatedText("Terminal") + " (beta)");
  auto add = [this](QMenu* into, const QString& name, const QString& text, std::function<void()> run) {
    QAction* action = into->addAction(text);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, std::move(run));
  };
  add(menu, "transferFile", translatedText("Transfer file"), [this] { onConnect(true, false, false); });
  add(menu, "terminal", terminal, [this] { onConnect(false, false, true); });
  add(menu, "tcpTunneling", translatedText("TCP tunneling"), [this] { onConnect(false, true, false); });
  menu->addSeparator();
  QMenu* approval = menu->addMenu(translatedText("Request approval"));
  approval->setObjectName("requestApproval");
  add(approval, "approvalConnect", translatedText("Connect"), [this] { onRequestApproval(false, false, false); });
  add(approval, "approvalTransferFile", translatedText("Transfer file"), [this] { onRequestApproval(true, false, false); });
  add(approval, "approvalTerminal", terminal, [this] { onRequestApproval(false, false, true); });
  add(approval, "approvalTcpTunneling", translatedText("TCP tunneling"), [this] { onRequestApproval(false, true, false); });
  connect(menu, &QMenu::aboutToShow, this, [this] { menuOpen_.set(true); });
  connect(menu, &QMenu::aboutToHide, this, [this] { menuOpen_.set(false); });
  connect(menu, &QObject::destroyed, this, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) menuOpen_.set(false);
  });
  return menu;
}

void ConnectionPage::startConnect(ConnectionRequest request) {
  if (!services_.connect) return;
  QCoro::Task<> connecting = services_.connect(this, std::move(request));
}

void ConnectionPage::onConnect(bool isFileTransfer, bool isTcpTunneling, bool isTerminal) {
  ConnectionRequest request;
  request.id = trimID(controller_->text());
  request.isFileTransfer = isFileTransfer;
  request.isTcpTunneling = isTcpTunneling;
  request.isTerminal = isTerminal;
  request.isViewCamera = false;
  startConnect(std::move(request));
}

void ConnectionPage::onRequestApproval(bool isFileTransfer, bool isTcpTunneling, bool isTerminal) {
  ConnectionRequest request;
  request.id = trimID(controller_->text());
  request.isFileTransfer = isFileTransfer;
  request.isTcpTunneling = isTcpTunneling;
  request.isTerminal = isTerminal;
  request.loginMethod = "request-approval";
  startConnect(std::move(request));
}

QCoro::Task<> ConnectionPage::fillLastRemoteId() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<BridgeResult<QString>> asking = core->mainGetLastRemoteId();
  BridgeResult<QString> last = co_await asking;
  if (alive.expired() || !last || last.value().isEmpty()) co_return;
  if (last.value() != trimID(controller_->text())) controller_->setId(last.value());
}

void ConnectionPage::onWindowClose() {
  if (bridge::Bridge* core = window_.bridge()) {
    QCoro::Task<BridgeResult<bridge::Unit>> telling = core->mainOnMainWindowClose();
  }
}

void ConnectionPage::onWindowEnterFullScreen() {
  if (std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>()) state->resizeEdgeSize().set(0);
}

void ConnectionPage::onWindowLeaveFullScreen() {
  if (std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>())
    state->resizeEdgeSize().set(state->maximized().value() ? 0 : kResizeEdge);
}

}  // namespace vantor::ui
