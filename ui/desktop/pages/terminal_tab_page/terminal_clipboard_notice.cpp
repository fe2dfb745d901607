#include "ui/desktop/pages/terminal_tab_page/terminal_clipboard_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QtDebug>

namespace vantor::ui {
namespace {

// Keeps the notice at the bottom of its host as the host resizes.
class NoticePlacer : public QObject {
 public:
  NoticePlacer(QWidget* host, QFrame* frame) : QObject(frame), host_(host), frame_(frame) {
    host->installEventFilter(this);
    place();
  }
  void place() {
    if (!host_ || !frame_) return;
    const QSize hint = frame_->sizeHint();
    const int width = std::min(host_->width() - 24, std::max(hint.width(), 560));
    frame_->setGeometry((host_->width() - width) / 2, host_->height() - hint.height() - 16, width, hint.height());
    frame_->raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == host_ && event->type() == QEvent::Resize) place();
    return false;
  }

 private:
  QPointer<QWidget> host_;
  QPointer<QFrame> frame_;
};

}  // namespace

TerminalClipboardNotice::TerminalClipboardNotice(QWidget* host, std::unique_ptr<TerminalNoticeCoordinator> coordinator,
                                                 Hooks hooks)
    : host_(host), coordinator_(std::move(coordinator)), hooks_(std::move(hooks)) {
  if (coordinator_) coordinator_->changed = [this] { refresh(); };
}

TerminalClipboardNotice::~TerminalClipboardNotice() {
  *alive_ = false;
  if (coordinator_) coordinator_->changed = nullptr;
  if (frame_) delete frame_.data();
}

void TerminalClipboardNotice::writeBlocked(const TerminalTabSource& source, const QString& text) {
  if (!coordinator_ || !host_) return;
  const QString option = hooks_.readOption ? hooks_.readOption() : QString();
  const std::optional<TerminalNoticeRequest> request = coordinator_->recordBlocked(
      [this](const TerminalTabSource& s) { return hooks_.canWrite && hooks_.canWrite(s); }, option, source, text);
  if (request) show(*request);
  refresh();
}

void TerminalClipboardNotice::show(const TerminalNoticeRequest& request) {
  if (frame_) delete frame_.data();
  auto* frame = new QFrame(host_);
  frame->setObjectName("terminal_clipboard_notice");
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(frame);
  auto* icon = new QLabel(frame);
  icon->setPixmap(QIcon::fromTheme("edit-copy").pixmap(20, 20));
  row->addWidget(icon);
  const auto tr = [this](const QString& key) { return hooks_.translate ? hooks_.translate(key) : key; };
  text_ = new QLabel(tr("terminal-clipboard-write-tip"), frame);
  text_->setWordWrap(true);
  row->addWidget(text_, 1);
  negative_ = new QPushButton(tr(request.requestsConsent ? "Decline" : "Dismiss"), frame);
  negative_->setObjectName("notice_negative");
  positive_ = new QPushButton(tr(request.requestsConsent ? "Enable" : "Copy to clipboard"), frame);
  positive_->setObjectName("notice_positive");
  row->addWidget(negative_);
  row->addWidget(positive_);
  QObject::connect(positive_, &QPushButton::clicked, frame, [this] { QCoro::Task<> acting = positiveAction(); });
  QObject::connect(negative_, &QPushButton::clicked, frame, [this] { QCoro::Task<> acting = negativeAction(); });
  frame_ = frame;
  new NoticePlacer(host_, frame);
  frame->show();
  closeNotice_ = [this] {
    if (frame_) frame_->deleteLater();
    frame_ = nullptr;
    onClosed();
  };
  refresh();
}

void TerminalClipboardNotice::refresh() {
  if (!frame_ || !coordinator_) return;
  const bool enabled =
      coordinator_->visible() && !coordinator_->actionInProgress() && coordinator_->current().has_value();
  positive_->setEnabled(enabled);
  negative_->setEnabled(enabled);
}

void TerminalClipboardNotice::onClosed() {
  closeNotice_ = nullptr;
  if (coordinator_) coordinator_->clear();
}

void TerminalClipboardNotice::close() {
  if (!coordinator_ || !coordinator_->beginClose()) return;
  if (!closeNotice_) {
    qDebug().noquote() << "[TerminalTabPage] Clipboard notice controller is missing";
    coordinator_->clear();
    return;
  }
  std::function<void()> closing = std::move(closeNotice_);
  closing();
}

void TerminalClipboardNotice::writeSucceeded(const TerminalTabSource& source) {
  if (coordinator_ && coordinator_->currentForSource(source)) close();
}

void TerminalClipboardNotice::closeForTab(const QString& tabKey) {
  if (!coordinator_) return;
  const std::optional<TerminalNoticeRequest> current = coordinator_->current();
  if (current && current->source.tabKey == tabKey) close();
}

void TerminalClipboardNotice::teardown() {
  if (coordinator_) coordinator_->clear();
  if (closeNotice_) {
    std::function<void()> closing = std::move(closeNotice_);
    closing();
  }
}

QCoro::Task<> TerminalClipboardNotice::positiveAction() {
  if (!coordinator_) co_return;
  const std::optional<TerminalNoticeRequest> request = coordinator_->claimCurrentAction();
  if (!request) co_return;
  std::weak_ptr<bool> alive = alive_;
  bool done = false;
  // The window may have lost the tab, its session or the permission since the write was asked.
  if (hooks_.canWrite && hooks_.canWrite(request->source) && hooks_.writeClipboard) {
    QCoro::Task<bool> writing = hooks_.writeClipboard(request->text);
    done = co_await writing;
    if (alive.expired()) co_return;
    if (done && request->requestsConsent && hooks_.saveOption) {
      QCoro::Task<bool> saving = hooks_.saveOption("Y");
      const bool saved = co_await saving;
      if (alive.expired()) co_return;
      if (!saved) qDebug().noquote() << "[TerminalTabPage] Failed to complete terminal clipboard write: option not saved";
      done = saved;
    }
  }
  coordinator_->releaseAction();
  if (done) close();
}

QCoro::Task<> TerminalClipboardNotice::negativeAction() {
  if (!coordinator_) co_return;
  const std::optional<TerminalNoticeRequest> request = coordinator_->claimCurrentAction();
  if (!request) co_return;
  if (!request->requestsConsent) {
    coordinator_->releaseAction();
    close();
    co_return;
  }
  std::weak_ptr<bool> alive = alive_;
  bool saved = false;
  if (hooks_.saveOption) {
    QCoro::Task<bool> saving = hooks_.saveOption("N");
    saved = co_await saving;
    if (alive.expired()) co_return;
  }
  coordinator_->releaseAction();
  if (!saved) {
    qDebug().noquote() << "[TerminalTabPage] Failed to save terminal clipboard permission: option not saved";
    co_return;
  }
  close();
}

}  // namespace vantor::ui
