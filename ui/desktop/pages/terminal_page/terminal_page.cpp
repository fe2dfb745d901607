#include "ui/desktop/pages/terminal_page/terminal_page.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/terminal_view.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/ffi.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/terminal_clipboard.h"
#include "ui/models/terminal_model.h"

namespace vantor::ui {
namespace {

// The emulator front's coordinator behind the window's notice.
class NoticeCoordinatorAdapter : public TerminalNoticeCoordinator {
 public:
  NoticeCoordinatorAdapter() {
    QObject::connect(&book_, &TerminalClipboardNoticeNotifier::changed, &book_, [this] {
      if (changed) changed();
    });
  }
  std::optional<TerminalNoticeRequest> recordBlocked(const std::function<bool(const TerminalTabSource&)>& canWrite,
                                                     const QString& option, const TerminalTabSource& source,
                                                     const QString& text) override {
    return convert(book_.recordBlocked(canWrite, option, source, text));
  }
  std::optional<TerminalNoticeRequest> claimCurrentAction() override { return convert(book_.claimCurrentAction()); }
  void releaseAction() override { book_.releaseAction(); }
  bool beginClose() override { return book_.beginClose(); }
  std::optional<TerminalNoticeRequest> currentForSource(const TerminalTabSource& source) const override {
    return convert(book_.currentForSource(source));
  }
  void clear() override { book_.clear(); }
  std::optional<TerminalNoticeRequest> current() const override { return convert(book_.current()); }
  bool visible() const override { return book_.visible(); }
  bool actionInProgress() const override { return book_.actionInProgress(); }

 private:
  using Book = TerminalClipboardNoticeCoordinator<TerminalTabSource>;
  static std::optional<TerminalNoticeRequest> convert(const std::optional<Book::Request>& request) {
    if (!request) return std::nullopt;
    return TerminalNoticeRequest{request->source, request->text, request->requestsConsent};
  }
  Book book_;
};

}  // namespace

TerminalPage::TerminalPage(PlatformFfi& platform, TerminalTabBackend::PageArgs args, QWidget* parent)
    : QWidget(parent), platform_(platform), window_(platform.context()), args_(std::move(args)) {
  setObjectName("terminal_page");
  setAutoFillBackground(true);
  if (args_.tabs) {
    tabState_ = connect(args_.tabs, &DesktopTabController::changed, this, [this] {
      if (isSelectedTab()) requestFocusIfSelected();
    });
  }
  const TerminalConnectionParams& c = args_.connection;
  session_ = TerminalConnectionManager::getConnection(
      platform_, c.peerId,
      {.password = c.password, .loginMethod = c.loginMethod, .isSharedPassword = c.isSharedPassword,
       .forceRelay = c.forceRelay, .connToken = c.connToken});
  model_ = std::make_shared<TerminalModel>(session_, args_.terminalId);
  if (args_.onClipboardWriteBlocked) model_->onClipboardWriteBlocked = args_.onClipboardWriteBlocked;
  model_->onClipboardWriteSucceeded = [done = args_.onClipboardWriteSucceeded](const QString&) {
    if (done) done();
  };
  qDebug().noquote() << "[TerminalPage] Terminal model created for terminal " + QString::number(args_.terminalId);
  std::weak_ptr<bool> alive = alive_;
  model_->onTerminalResized = [this, alive](int columns, int rows, int width, int height) {
    if (!alive.expired()) onResized(columns, rows, width, height);
  };
  // Restoring persistent terminals is this window's own call.
  model_->callOwnWindow = [this, alive](const QString& method, const QString& json) {
    if (alive.expired()) return;
    if (TerminalTabPage* tabs = TerminalTabPage::of(window_)) {
      QCoro::Task<QVariant> answering = tabs->handleCall({method, json, tabs->windowId()});
    }
  };
  if (session_) session_->registerTerminalModel(args_.terminalId, model_);
  // The remote shell ended: the tab goes without asking and without closing the terminal again.
  model_->onTerminalClosed = [this, alive] {
    if (alive.expired() || !args_.tabs) return;
    const auto& tabs = args_.tabs->tabs();
    for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
      if (tabs[i].key == args_.tabKey) {
        args_.tabs->remove(i);
        return;
      }
    }
  };

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  view_ = new TerminalView(model_->terminal(), model_->terminalController(), this);
  view_->setObjectName("terminal_view");
  view_->setAccessibleName(tr("Terminal"));
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(static_cast<int>(kTerminalFontSize));
  view_->setTextFont(font);
  view_->setBackgroundOpacity(kTerminalBackgroundOpacity);
  view_->setClock(&window_.clock());
  view_->setFocusPolicy(focusable_ ? Qt::StrongFocus : Qt::NoFocus);
  view_->onSecondaryTap = [this](QPoint, QPointF) { secondaryClick(); };
  column->addWidget(view_);
  relayout();
  QTimer::singleShot(0, this, [this] { afterFirstFrame(); });
}

TerminalPage::~TerminalPage() {
  *alive_ = false;
  disconnect(tabState_);
  // The view works on the model's terminal: it goes first, while the terminal is still there
  // (the page's children would otherwise go after its members, the model among them).
  delete view_;
  view_ = nullptr;
  if (session_) session_->unregisterTerminalModel(args_.terminalId);
  if (model_) model_->dispose();
  QCoro::Task<> releasing = TerminalConnectionManager::releaseConnection(platform_, args_.connection.peerId, session_.get());
}

void TerminalPage::afterFirstFrame() {
  if (args_.tabs && args_.tabs->onSelected) args_.tabs->onSelected(args_.tabKey);
  const QString& peer = args_.connection.peerId;
  if (TerminalConnectionManager::hasConnection(platform_, peer) &&
      TerminalConnectionManager::getTerminalCount(platform_, peer) > 1) {
    QCoro::Task<> opening = model_->openTerminal();
    return;
  }
  if (!session_) return;
  // On a fast link the session's first box (the insecure-connection question, the password) is
  // up before this frame: it tells where the connection stands, and this box over it would take
  // the clicks meant for its buttons.
  if (session_->dialogManager().count() > 0) return;
  // The session's peer information takes this box down and opens every registered terminal.
  session_->dialogs().showLoading(translated(window_, "Connecting..."), [window = &window_, peer] {
    closeConnection(*window, peer);
  });
}

void TerminalPage::onResized(int columns, int rows, int, int cellHeight) {
  const std::optional<double> before = lineHeight_;
  if (cellHeight > 0) lineHeight_ = cellHeight;
  if (!focusable_ && columns > 0 && rows > 0) {
    focusable_ = true;
    // The view reports its first size while it is being built.
    if (view_) view_->setFocusPolicy(Qt::StrongFocus);
    requestFocusIfSelected();
  }
  // Only a new line height moves the padding; relaying out on every report would size the
  // terminal again and again.
  if (lineHeight_ == before) return;
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, this, [this, alive] {
    if (!alive.expired()) relayout();
  });
}

TerminalPadding TerminalPage::padding() const { return terminalPadding(height(), lineHeight_); }

void TerminalPage::relayout() {
  if (!view_) return;
  const TerminalPadding p = padding();
  const QMargins margins(static_cast<int>(std::lround(p.left)), static_cast<int>(std::floor(p.top)),
                         static_cast<int>(std::lround(p.right)), static_cast<int>(std::ceil(p.bottom)));
  if (applied_ == margins) return;
  applied_ = margins;
  view_->setPadding(margins);
}

void TerminalPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

bool TerminalPage::isSelectedTab() const {
  if (!args_.tabs) return false;
  const int selected = args_.tabs->selected();
  return selected >= 0 && selected < args_.tabs->length() && args_.tabs->tabs().at(selected).key == args_.tabKey;
}

void TerminalPage::requestFocusIfSelected() {
  if (!focusable_) return;
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired() || !view_ || !focusable_ || view_->hasFocus() || !isSelectedTab()) return;
    view_->setFocus(Qt::OtherFocusReason);
  });
}

void TerminalPage::secondaryClick() {
  TerminalController& controller = model_->terminalController();
  if (!controller.selection()) {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) model_->terminal().paste(text);
    return;
  }
  const QString text = controller.selectedText(model_->terminal());
  controller.clearSelection();
  QGuiApplication::clipboard()->setText(text);
}

QWidget* TerminalPagesBackend::createPage(PageArgs args) {
  const QString key = args.tabKey;
  auto* page = new TerminalPage(platform_, std::move(args));
  models_[key] = page->model();
  return page;
}

std::optional<TerminalConnectionParams> TerminalPagesBackend::connectionOf(QWidget* page) {
  if (auto* terminal = dynamic_cast<TerminalPage*>(page)) return terminal->connection();
  return std::nullopt;
}

std::shared_ptr<FFI> TerminalPagesBackend::existingConnection(const QString& peerId) {
  return TerminalConnectionManager::getExistingConnection(platform_, peerId);
}

bool TerminalPagesBackend::hasTerminalModel(const QString& peerId, int terminalId) {
  std::shared_ptr<FFI> session = existingConnection(peerId);
  return session && session->hasTerminalModel(terminalId);
}

QCoro::Task<> TerminalPagesBackend::closeTerminal(const QString& peerId, int terminalId) {
  const QString key = terminalTabKey(peerId, terminalId);
  auto found = models_.find(key);
  std::shared_ptr<TerminalModel> model = found == models_.end() ? nullptr : found->second.lock();
  if (found != models_.end() && !model) models_.erase(found);
  if (!model || !hasTerminalModel(peerId, terminalId)) co_return;
  QCoro::Task<> closing = model->closeTerminal();
  co_await closing;
}

std::unique_ptr<TerminalNoticeCoordinator> TerminalPagesBackend::makeNoticeCoordinator() {
  return std::make_unique<NoticeCoordinatorAdapter>();
}

}  // namespace vantor::ui
