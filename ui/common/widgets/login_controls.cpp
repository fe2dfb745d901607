#include "ui/common/widgets/login_controls.h"

#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QPainter>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/common/name_colors.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/login.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {

constexpr char kWaiting[] = "Waiting account auth";

QIcon svgIcon(const QByteArray& document, const QString& file) {
  QSvgRenderer renderer;
  if (!document.isEmpty()) {
    renderer.load(document);
  } else {
    renderer.load(file);
  }
  QPixmap pixmap(48, 48);
  pixmap.fill(Qt::transparent);
  if (renderer.isValid()) {
    QPainter painter(&pixmap);
    renderer.render(&painter);
  }
  return QIcon(pixmap);
}

// The sign-on's state, address and failure come from the core and the API server: never markup.
QLabel* smallSelectable(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setStyleSheet(QString("font-size: %1px;").arg(MyTheme::kBodySmall));
  return label;
}

}  // namespace

OidcProviderBranding oidcProviderBranding(const QString& name) {
  const QString lower = name.toLower();
  if (lower == "azure") return {"Microsoft", "microsoft"};
  QString display;
  if (lower == "github") {
    display = "GitHub";
  } else if (lower == "gitlab") {
    display = "GitLab";
  } else {
    display = name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1);
  }
  return {display, lower};
}

QString providerIconAsset(const QString& iconKey) {
  static const QStringList kOwn = {"github", "gitlab", "google", "apple", "okta",
                                   "facebook", "azure", "auth0", "microsoft"};
  return ":/assets/auth-" + (kOwn.contains(iconKey) ? iconKey : QString("default")) + ".svg";
}

// --- one provider ---------------------------------------------------------------------------

WidgetOP::WidgetOP(WindowContext& window, ConfigOP option, Observable<QString>& currentOp, LoginOps ops,
                   QWidget* parent)
    : QWidget(parent), window_(window), option_(std::move(option)), currentOp_(currentOp), ops_(std::move(ops)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  const OidcProviderBranding brand = oidcProviderBranding(option_.name);
  button_ = new QPushButton(translated(window_, "Continue with {" + brand.displayName + "}"), this);
  button_->setObjectName("provider");
  button_->setFlat(true);
  button_->setFixedSize(200, 36);
  QColor color = str2color(option_.name, 0x7F);
  button_->setStyleSheet(QString("QPushButton { background: %1; border: none; border-radius: 4px; }").arg(cssColor(color)));
  if (option_.icon && !option_.icon->isEmpty()) {
    iconSource_ = *option_.icon;
    button_->setIcon(svgIcon(option_.icon->toUtf8(), {}));
  } else {
    iconSource_ = providerIconAsset(brand.iconKey);
    button_->setIcon(svgIcon({}, iconSource_));
  }
  button_->setIconSize(QSize(20, 20));
  // The label is scaled down to fit the button.
  QFont font = button_->font();
  font.setPixelSize(QFontInfo(font).pixelSize());
  const int room = 200 - 20 - 24;
  while (QFontMetrics(font).horizontalAdvance(button_->text()) > room && font.pixelSize() > 8) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  button_->setFont(font);
  connect(button_, &QPushButton::clicked, this, [this] { press(); });
  column->addWidget(button_, 0, Qt::AlignHCenter);
  status_ = new QWidget(this);
  status_->setObjectName("status");
  new QVBoxLayout(status_);
  status_->layout()->setContentsMargins(0, 4, 0, 0);
  column->addWidget(status_);
  opListener_ = currentOp_.listen([this](const QString&) { rebuild(); });
  if (ops_.cancelling) cancellingListener_ = ops_.cancelling->listen([this](bool) { rebuild(); });
  rebuild();
}

bool WidgetOP::isCurrent(int attempt) const { return attempt == attempt_ && currentOp_() == option_.name; }

void WidgetOP::press() {
  if (ops_.canStart && !ops_.canStart()) return;
  QCoro::Task<> running = pressed();
}

QCoro::Task<> WidgetOP::pressed() {
  QPointer<WidgetOP> alive = this;
  poll_.stop();
  ++attempt_;
  url_.clear();
  stateMessage_ = kWaiting;
  failureMessage_.clear();
  const int n = attempt_;
  rebuild();
  if (!ops_.start) co_return;
  QCoro::Task<BridgeResult<bool>> starting = ops_.start(option_.name);
  BridgeResult<bool> started = co_await starting;
  if (!alive) co_return;
  if (!started) {
    QCoro::Task<> failing = handleFailure(n, "start account authentication", started.error().message);
    co_await failing;
    co_return;
  }
  if (!started.value()) co_return;
  if (isCurrent(n)) beginQuery(n);
  rebuild();
}

void WidgetOP::beginQuery(int n) {
  poll_.stop();
  queryOnce(n);
  QPointer<WidgetOP> alive = this;
  poll_ = window_.clock().startTimer(kPollInterval, true, [alive, n] {
    if (alive) alive->queryOnce(n);
  });
}

void WidgetOP::queryOnce(int n) {
  if (!isCurrent(n)) {
    poll_.stop();
    return;
  }
  if (queryRunning_) return;
  QCoro::Task<> running = query(n);
}

QCoro::Task<> WidgetOP::query(int n) {
  QPointer<WidgetOP> alive = this;
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  queryRunning_ = true;
  QCoro::Task<BridgeResult<QString>> asking = core->mainAccountAuthResult();
  BridgeResult<QString> answer = co_await asking;
  if (!alive) co_return;
  queryRunning_ = false;
  if (!answer) {
    QCoro::Task<> failing = handleFailure(n, "query account authentication", answer.error().message);
    co_await failing;
    co_return;
  }
  handleAnswer(n, answer.value());
}

void WidgetOP::handleAnswer(int n, const QString& text) {
  if (!isCurrent(n) || text.isEmpty()) return;
  QJsonParseError parsed{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parsed);
  if (parsed.error != QJsonParseError::NoError) {
    QCoro::Task<> failing = handleFailure(n, "query account authentication", parsed.errorString());
    return;
  }
  if (document.isNull() || !document.isObject()) return;
  const QJsonObject answer = document.object();
  const QJsonValue stateValue = answer.value("state_msg");
  const QJsonValue failedValue = answer.value("failed_msg");
  if ((!stateValue.isUndefined() && !stateValue.isString()) || (!failedValue.isUndefined() && !failedValue.isString())) {
    QCoro::Task<> failing = handleFailure(n, "query account authentication", "state_msg or failed_msg is not a text");
    return;
  }
  QString state = stateValue.toString();
  const QString failed = failedValue.toString();
  const QString url = answer.value("url").toString();
  const bool launched = answer.value("url_launched").toBool(false);
  if (state == "Requesting account auth" && url.isEmpty()) state = kWaiting;
  // The core sends "auth_body": null until the sign-in is done.
  const QJsonValue authBody = answer.value("auth_body");
  if (!authBody.isUndefined() && !authBody.isNull()) {
    endAttempt();
    if (ops_.onAuthBody) ops_.onAuthBody(authBody.toObject());
    return;
  }
  const bool newUrl = url_.isEmpty() && !url.isEmpty();
  if (state != stateMessage_ || failed != failureMessage_ || newUrl) {
    stateMessage_ = state;
    failureMessage_ = failed;
    if (newUrl) url_ = url;
    if (!failed.isEmpty()) endAttempt();
    rebuild();
  }
  if (newUrl && failed.isEmpty() && !launched) {
    if (!QDesktopServices::openUrl(QUrl(url))) qWarning().noquote() << "Failed to open OIDC authentication URL";
  }
}

// Success or failure: the attempt is over and nothing more is asked.
void WidgetOP::endAttempt() {
  poll_.stop();
  ++attempt_;
  url_.clear();
  currentOp_.set({});
}

QCoro::Task<> WidgetOP::handleFailure(int n, QString action, QString error) {
  QPointer<WidgetOP> alive = this;
  qWarning().noquote() << "Failed to " + action + " " + error;
  if (!isCurrent(n)) co_return;
  poll_.stop();
  failureMessage_ = "Failed";
  rebuild();
  if (!ops_.cancelCurrent) co_return;
  QCoro::Task<BridgeResult<bool>> cancelling = ops_.cancelCurrent(option_.name);
  BridgeResult<bool> cancelled = co_await cancelling;
  if (!alive) co_return;
  if (!cancelled) {
    qWarning().noquote() << "Failed to cancel account authentication " + cancelled.error().message;
    co_return;
  }
  // The cancellation raised the controller's count: the attempt it concerned is this one.
  if (cancelled.value() && n == attempt_) {
    ++attempt_;
    url_.clear();
    currentOp_.set({});
    rebuild();
  }
}

void WidgetOP::copyUrl(int n, const QString& shown) {
  if (!isVisible() || n != attempt_ || currentOp_() != option_.name || url_ != shown) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    qWarning().noquote() << "Failed to copy OIDC authentication URL (no clipboard)";
    showToast(window_, translated(window_, "Failed"));
    return;
  }
  clipboard->setText(shown);
  showToast(window_, translated(window_, "Copied"));
}

void WidgetOP::rebuild() {
  const QString op = currentOp_();
  const bool otherRuns = !op.isEmpty() && op != option_.name;
  if (otherRuns) failureMessage_.clear();
  button_->setEnabled(op != kLumeo && (!ops_.canStart || ops_.canStart()));

  QLayout* layout = status_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  urlButton_ = nullptr;
  urlText_ = nullptr;
  const bool shown = !failureMessage_.isEmpty() || op == option_.name;
  status_->setVisible(shown);
  if (!shown) return;
  const AppTheme& theme = MyTheme::of(window_).theme();
  if (!failureMessage_.isEmpty()) {
    auto* box = new QFrame(status_);
    box->setObjectName("failure");
    QColor pale = theme.error;
    pale.setAlpha(0x1F);
    box->setStyleSheet(QString("QFrame#failure { background: %1; border-radius: 4px; } QLabel { color: %2; }")
                           .arg(cssColor(pale), cssColor(theme.error)));
    auto* row = new QHBoxLayout(box);
    auto* icon = new QLabel(box);
    icon->setPixmap(svgIcon({}, ":/assets/error_outline.svg").pixmap(16, 16));
    row->addWidget(icon);
    auto* text = new QLabel(translated(window_, failureMessage_), box);
    text->setObjectName("failureText");
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    layout->addWidget(box);
    return;
  }
  if (stateMessage_.isEmpty()) return;
  QLabel* state = smallSelectable(translated(window_, stateMessage_), status_);
  state->setObjectName("state");
  layout->addWidget(state);
  if (url_.isEmpty()) return;
  if (url_ != shownUrl_) expanded_ = false;  // a new URL shows collapsed
  shownUrl_ = url_;
  QLabel* hint = smallSelectable(translated(window_, "Browser didn't open? Use the url below to sign in."), status_);
  hint->setObjectName("hint");
  hint->setStyleSheet(hint->styleSheet() + QString("color: %1;").arg(cssColor(theme.palette.color(QPalette::PlaceholderText))));
  layout->addWidget(hint);
  auto* box = new QFrame(status_);
  box->setObjectName("urlBox");
  box->setFrameShape(QFrame::StyledPanel);
  box->setMinimumHeight(28);
  auto* inBox = new QVBoxLayout(box);
  inBox->setContentsMargins(4, 2, 4, 2);
  const int n = attempt_;
  const QString shownUrl = url_;
  if (expanded_) {
    urlText_ = new QLabel(url_, box);
    urlText_->setObjectName("url");
    urlText_->setTextFormat(Qt::PlainText);
    urlText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    urlText_->setWordWrap(true);
    inBox->addWidget(urlText_);
  } else {
    urlButton_ = new QPushButton(box);
    urlButton_->setObjectName("url");
    urlButton_->setFlat(true);
    const QColor link = theme.dark ? QColor(0xFF64B5F6) : QColor(0xFF1565C0);
    urlButton_->setStyleSheet(
        QString("QPushButton { color: %1; text-decoration: underline; text-align: left; border: none; }").arg(cssColor(link)));
    urlButton_->setText(QFontMetrics(urlButton_->font()).elidedText(url_, Qt::ElideRight, 360));
    urlButton_->setToolTip(translated(window_, "Copy to clipboard"));
    urlButton_->setAccessibleName(urlButton_->toolTip());
    QPointer<WidgetOP> alive = this;
    connect(urlButton_, &QPushButton::clicked, this, [alive, n, shownUrl] {
      if (!alive) return;
      alive->expanded_ = true;
      alive->rebuild();
      alive->copyUrl(n, shownUrl);
    });
    inBox->addWidget(urlButton_);
  }
  layout->addWidget(box);
}

// --- the provider list ----------------------------------------------------------------------

LoginWidgetOP::LoginWidgetOP(WindowContext& window, std::vector<ConfigOP> options, Observable<QString>& currentOp,
                             LoginOps ops, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(scroll);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  for (size_t i = 0; i < options.size(); ++i) {
    if (i > 0) {
      auto* divider = new QFrame(inner);
      divider->setObjectName("divider");
      divider->setFrameShape(QFrame::HLine);
      column->addWidget(divider);
      ++dividers_;
    }
    auto* provider = new WidgetOP(window, options[i], currentOp, ops, inner);
    providers_.push_back(provider);
    column->addWidget(provider);
  }
  scroll->setWidget(inner);
  inner->setFixedWidth(200);
  scroll->setMinimumWidth(210);
  // A few providers show whole; a long list scrolls.
  scroll->setMinimumHeight(std::min(inner->sizeHint().height() + 2, 320));
  outer->addWidget(scroll, 0, Qt::AlignHCenter);
}

// --- user name and password -----------------------------------------------------------------

LoginWidgetUserPass::LoginWidgetUserPass(WindowContext& window, Observable<QString>& currentOp,
                                         std::function<void()> login, QWidget* parent)
    : QWidget(parent), currentOp_(currentOp) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  DialogTextField::Options userOptions;
  userOptions.title = translated(window, "Username");
  userOptions.prefixIcon = ":/assets/person.svg";
  user_ = new DialogTextField(window, userOptions, this);
  user_->setObjectName("username");
  column->addWidget(user_);
  PasswordView::Options passwordOptions;
  passwordOptions.autoFocus = false;
  password_ = new PasswordView(window, passwordOptions, this);
  password_->setObjectName("password");
  column->addWidget(password_);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  progress_->setVisible(false);
  column->addWidget(progress_);
  login_ = new QPushButton(translated(window, "Login"), this);
  login_->setObjectName("login");
  login_->setFixedSize(200, 38);
  connect(login_, &QPushButton::clicked, this, [login] {
    if (login) login();
  });
  column->addWidget(login_, 0, Qt::AlignHCenter);
  // Typing clears that input's error.
  connect(user_->lineEdit(), &QLineEdit::textEdited, this, [this] { setUserError(std::nullopt); });
  connect(password_->lineEdit(), &QLineEdit::textEdited, this, [this] { setPasswordError(std::nullopt); });
  opListener_ = currentOp_.listen([this](const QString&) { refresh(); });
  refresh();
}

void LoginWidgetUserPass::setInProgress(bool on) {
  inProgress_ = on;
  refresh();
}

void LoginWidgetUserPass::setUserError(const std::optional<QString>& error) { user_->setErrorText(error); }
void LoginWidgetUserPass::setPasswordError(const std::optional<QString>& error) { password_->setErrorText(error); }
std::optional<QString> LoginWidgetUserPass::userError() const { return user_->errorText(); }
std::optional<QString> LoginWidgetUserPass::passwordError() const { return password_->field()->errorText(); }

void LoginWidgetUserPass::refresh() {
  progress_->setVisible(inProgress_);
  login_->setEnabled(currentOp_().isEmpty() && !inProgress_);
}

// --- welcome --------------------------------------------------------------------------------

QWidget* qvWelcomeText(WindowContext& window, UserModel& user, const QString& name, int fontSize, QWidget* parent) {
  // No Vazirmatn on this system: a Persian family of its own stands in.
  if (QFont::substitutes("Vazirmatn").isEmpty()) QFont::insertSubstitution("Vazirmatn", "Nazli");
  auto* block = new QWidget(parent);
  block->setObjectName("welcome");
  block->setLayoutDirection(Qt::RightToLeft);
  auto* column = new QVBoxLayout(block);
  column->setAlignment(Qt::AlignTop | Qt::AlignLeading);
  const AppTheme& theme = MyTheme::of(window).theme();
  auto* greeting = new QLabel(QString::fromUtf8("خوش آمدید"), block);
  greeting->setObjectName("greeting");
  QFont greetingFont("Vazirmatn");
  greetingFont.setPixelSize(std::max(1, fontSize - 7));
  greeting->setFont(greetingFont);
  greeting->setStyleSheet(QString("color: %1;").arg(cssColor(theme.palette.color(QPalette::PlaceholderText))));
  column->addWidget(greeting, 0, Qt::AlignLeading);
  auto* shown = new QLabel(block);
  shown->setObjectName("name");
  QFont nameFont = qvFont(name) ? QFont(*qvFont(name)) : block->font();
  nameFont.setPixelSize(std::max(1, fontSize));
  nameFont.setWeight(QFont::DemiBold);
  shown->setFont(nameFont);
  shown->setWordWrap(true);
  shown->setMaximumHeight(QFontMetrics(nameFont).lineSpacing() * 2);
  // The account's name comes from the API server: shown as it is.
  shown->setTextFormat(Qt::PlainText);
  shown->setText(name);
  column->addWidget(shown, 0, Qt::AlignLeading);
  auto* row = new QWidget(block);
  row->setLayoutDirection(Qt::LeftToRight);
  auto* inRow = new QHBoxLayout(row);
  inRow->setContentsMargins(0, 0, 0, 0);
  WindowContext* w = &window;
  QPointer<UserModel> account = &user;
  QPushButton* logout = dialogButton(window, "Logout", [w, account] {
    if (account) logOutConfirmDialog(*w, *account);
  }, DialogButtonOptions::outlined());
  logout->setObjectName("logout");
  logout->setIcon(svgIcon({}, ":/assets/logout.svg"));
  logout->setParent(row);
  inRow->addWidget(logout);
  inRow->addStretch();
  column->addWidget(row, 0, Qt::AlignLeading);
  return block;
}

}  // namespace vantor::ui
