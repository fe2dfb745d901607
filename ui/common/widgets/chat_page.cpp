#include "ui/common/widgets/chat_page.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/draggable_mobile_actions.h"
#include "ui/common/widgets/images.h"
#include "ui/models/quality_monitor_model.h"

namespace vantor::ui {

namespace {

constexpr int kBubblePadding = 8;
constexpr int kRowGap = 4;
constexpr int kTimeFontPx = 11;
const QColor kAccentBubble(0x2C, 0x8C, 0xFF);
const QColor kNeutralBubble(0x5B, 0x6B, 0x7F);
// X11's keysym of the right Shift key: only the left one inserts a line break.
constexpr quint32 kShiftRKeysym = 0xffe2;

QFont timeFont(QFont base) {
  base.setPixelSize(kTimeFontPx);
  return base;
}

// Lays a message out in `width`: lines break between words, and a word wider than the line (a
// long link, a pasted hash) breaks anywhere instead of running out of its bubble. Draws it with
// its top left at `at` when given a painter; answers the size it takes.
QSizeF layOutText(const QString& text, const QFont& font, qreal width, QPainter* painter = nullptr,
                  QPointF at = {}) {
  QString lines = text;
  lines.replace('\n', QChar::LineSeparator);
  QTextLayout layout(lines, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  qreal height = 0, widest = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  if (painter) layout.draw(painter, at);
  return {std::min(widest, width), height};
}

}  // namespace

QString chatTimeText(const QTime& time) {
  return QString::number(time.hour()) + ":" + QString("%1").arg(time.minute(), 2, 10, QChar('0'));
}

bool chatPageReadOnly(const SessionChatModel& model, std::optional<ChatPageType> type,
                      const std::vector<ChatClient>& clients) {
  if (!type) return false;
  const MessageKey& key = model.currentKey();
  const auto client = std::find_if(clients.begin(), clients.end(), [&](const ChatClient& c) { return c.id == key.connId; });
  if (*type == ChatPageType::desktopCM) return client != clients.end() && client->disconnected;
  return !(!key.isOut() && client != clients.end() && model.currentUser().has_value());
}

// ---- bubbles

QRect ChatBubbleDelegate::bubbleRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int maxWidth = std::max(40, static_cast<int>(option.rect.width() * kMaxBubbleShare));
  const QString text = index.data(Qt::DisplayRole).toString();
  const QSizeF laidOut = layOutText(text, option.font, maxWidth - 2 * kBubblePadding);
  const QSize textBox(static_cast<int>(std::ceil(laidOut.width())), static_cast<int>(std::ceil(laidOut.height())));
  const QFontMetrics timeMetrics(timeFont(option.font));
  const int width = std::max(textBox.width(), timeMetrics.horizontalAdvance("00:00")) + 2 * kBubblePadding;
  const int height = textBox.height() + timeMetrics.height() + 2 * kBubblePadding;
  const bool mine = index.data(kMineRole).toBool();
  const int x = mine ? option.rect.right() - width - kBubblePadding : option.rect.left() + kBubblePadding;
  return {x, option.rect.top() + kRowGap / 2, width, height};
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (index.data(kKindRole).toInt() == kDateSeparator) {
    return {option.rect.width(), QFontMetrics(timeFont(option.font)).height() + 2 * kBubblePadding};
  }
  return {option.rect.width(), bubbleRect(option, index).height() + kRowGap};
}

void ChatBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QString text = index.data(Qt::DisplayRole).toString();
  if (index.data(kKindRole).toInt() == kDateSeparator) {
    painter->setFont(timeFont(option.font));
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    painter->drawText(option.rect, Qt::AlignCenter, text);
    painter->restore();
    return;
  }
  const bool mine = index.data(kMineRole).toBool();
  const QRect bubble = bubbleRect(option, index);
  QColor fill = mine ? kAccentBubble : kNeutralBubble;
  if (option.state & QStyle::State_Selected) fill = fill.darker(130);
  painter->setPen(Qt::NoPen);
  painter->setBrush(fill);
  painter->drawRoundedRect(bubble, 8, 8);
  painter->setPen(Qt::white);
  painter->setFont(option.font);
  const QFontMetrics timeMetrics(timeFont(option.font));
  const QRect inner = bubble.adjusted(kBubblePadding, kBubblePadding, -kBubblePadding, -kBubblePadding);
  painter->save();
  painter->setClipRect(inner.adjusted(0, 0, 0, -timeMetrics.height()));
  layOutText(text, option.font, inner.width(), painter, inner.topLeft());
  painter->restore();
  painter->setFont(timeFont(option.font));
  painter->setPen(QColor(255, 255, 255, 190));
  const QRect timeRow(inner.left(), inner.bottom() - timeMetrics.height() + 1, inner.width(), timeMetrics.height());
  painter->drawText(timeRow, (mine ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                    index.data(kTimeRole).toString());
  painter->restore();
}

// ---- chat page

ChatPage::ChatPage(WindowContext& window, SessionChatModel& model, std::optional<ChatPageType> type, QWidget* parent)
    : QWidget(parent), window_(window), model_(&model), type_(type) {
  setObjectName("chat_page");
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->setSpacing(4);

  list_ = new QListView(this);
  list_->setObjectName("chat_messages");
  list_->setAccessibleName(translated(window_, "Chat"));
  items_ = new QStandardItemModel(list_);
  list_->setModel(items_);
  list_->setItemDelegate(new ChatBubbleDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setResizeMode(QListView::Adjust);
  list_->setUniformItemSizes(false);
  list_->setWordWrap(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* copy = new QAction(translated(window_, "Copy"), list_);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(selectedText()); });
  list_->addAction(copy);
  layout->addWidget(list_, 1);

  inputBar_ = new QWidget(this);
  auto* bar = new QHBoxLayout(inputBar_);
  bar->setContentsMargins(8, 0, 8, 0);
  input_ = new QPlainTextEdit(inputBar_);
  input_->setObjectName("chat_input");
  input_->setPlaceholderText(translated(window_, "Write a message"));
  input_->setAccessibleName(translated(window_, "Write a message"));
  input_->setLayoutDirection(Qt::LeftToRight);
  input_->setTabChangesFocus(true);
  input_->setFixedHeight(QFontMetrics(input_->font()).lineSpacing() * 3 + 12);
  input_->installEventFilter(this);
  bar->addWidget(input_, 1);
  send_ = new QToolButton(inputBar_);
  send_->setObjectName("chat_send");
  send_->setIcon(QIcon(svgPixmap(":/assets/arrow_forward.svg", QSize(20, 20))));
  send_->setToolTip(translated(window_, "Send"));
  send_->setAccessibleName(send_->toolTip());
  send_->setAutoRaise(true);
  connect(send_, &QToolButton::clicked, this, [this] { sendInput(); });
  bar->addWidget(send_);
  layout->addWidget(inputBar_);

  connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    if (syncing_ || !model_) return;
    syncing_ = true;
    model_->setInputText(input_->toPlainText());
    syncing_ = false;
  });
  connect(&model, &SessionChatModel::inputTextChanged, this, [this](const QString& text) {
    if (syncing_ || input_->toPlainText() == text) return;
    syncing_ = true;
    input_->setPlainText(text);
    syncing_ = false;
  });
  input_->setPlainText(model.inputText());
  const QPointer<QPlainTextEdit> field = input_;
  model.setInput({[field] { return field && field->hasFocus(); },
                  [field] { return field && field->isVisible() && field->isEnabled(); },
                  [field] {
                    if (field) field->setFocus(Qt::OtherFocusReason);
                  }},
                 this);
  connect(&model, &SessionChatModel::changed, this, [this] { rebuild(); });
  rebuild();
}

ChatPage::~ChatPage() {
  if (model_) model_->releaseInput(this);
}

void ChatPage::rebuild() {
  if (!model_) {
    items_->clear();
    shownBody_ = nullptr;
    return;
  }
  refreshReadOnly();
  const MessageBody* body = model_->conversation(model_->currentKey());
  // A message added to the conversation shown (the model puts the newest first) is one row
  // more: all rows again for each message would cost a long conversation n^2 / 2 rows.
  if (body && body == shownBody_ && shownKey_ == model_->currentKey() && body->messages.size() == shownCount_ + 1) {
    appendRow(body->messages.front());
    ++shownCount_;
    list_->scrollToBottom();
    return;
  }
  items_->clear();
  shownKey_ = model_->currentKey();
  shownBody_ = body;
  shownCount_ = 0;
  shownDay_ = QDate();
  if (!body) return;
  // The page reads top to bottom.
  for (auto it = body->messages.rbegin(); it != body->messages.rend(); ++it) appendRow(*it);
  shownCount_ = body->messages.size();
  list_->scrollToBottom();
}

void ChatPage::appendRow(const ChatMessage& message) {
  const QDate day = message.createdAt.date();
  if (day != shownDay_) {
    auto* separator = new QStandardItem(QLocale().toString(day, QLocale::LongFormat));
    separator->setData(ChatBubbleDelegate::kDateSeparator, ChatBubbleDelegate::kKindRole);
    separator->setFlags(Qt::ItemIsEnabled);
    items_->appendRow(separator);
    shownDay_ = day;
  }
  auto* item = new QStandardItem(message.text);
  item->setData(ChatBubbleDelegate::kMessage, ChatBubbleDelegate::kKindRole);
  item->setData(message.author.id == model_->localUser().id, ChatBubbleDelegate::kMineRole);
  item->setData(chatTimeText(message.createdAt.time()), ChatBubbleDelegate::kTimeRole);
  item->setData(message.author.name, Qt::AccessibleDescriptionRole);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  items_->appendRow(item);
}

void ChatPage::refreshReadOnly() {
  if (!model_) return;
  readOnly_ = chatPageReadOnly(*model_, type_, model_->clients());
  inputBar_->setVisible(!readOnly_);
}

QString ChatPage::selectedText() const {
  QStringList lines;
  QModelIndexList selected = list_->selectionModel()->selectedIndexes();
  std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : selected) lines << index.data(Qt::DisplayRole).toString();
  return lines.join('\n');
}

void ChatPage::sendInput() {
  if (!model_) return;
  const QString text = input_->toPlainText();
  if (text.isEmpty()) return;
  model_->send(ChatMessage{model_->localUser(), QDateTime::currentDateTime(), text});
  model_->setInputText(QString());
}

bool ChatPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && model_) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Shift) {
        // Only the left Shift counts; a build without key symbols takes any Shift as the left one.
        if (key->nativeVirtualKey() != kShiftRKeysym) leftShiftHeld_ = event->type() == QEvent::KeyPress;
      }
      if (event->type() == QEvent::KeyPress && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        const bool leftShift = leftShiftHeld_ || ((key->modifiers() & Qt::ShiftModifier) && key->nativeVirtualKey() == 0);
        return model_->handleInputKey(true, leftShift);
      }
    } else if (event->type() == QEvent::FocusOut) {
      leftShiftHeld_ = false;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- floating chat window

DraggableChatWindow::DraggableChatWindow(WindowContext& window, SessionChatModel& model,
                                         DraggableKeyPosition& position, QPointF startPosition, double width,
                                         double height, QWidget* parent)
    : QFrame(parent), model_(&model), position_(position), width_(width), height_(height) {
  setObjectName("chat_window");
  setFrameShape(QFrame::Box);
  // The application's colours, not those of the dark image area it floats over.
  // (Each role set explicitly: a palette that only equals the application's would still inherit.)
  const QPalette app = QApplication::palette();
  QPalette own;
  for (int group = 0; group < QPalette::NColorGroups; ++group) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      const auto g = static_cast<QPalette::ColorGroup>(group);
      const auto r = static_cast<QPalette::ColorRole>(role);
      own.setBrush(g, r, app.brush(g, r));
    }
  }
  setPalette(own);
  setAutoFillBackground(true);
  setFixedSize(static_cast<int>(width), static_cast<int>(height));
  if (position_.isInvalid()) position_.update(startPosition);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);

  title_ = new QWidget(this);
  title_->setObjectName("chat_window_title");
  title_->setCursor(Qt::SizeAllCursor);
  auto* bar = new QHBoxLayout(title_);
  bar->setContentsMargins(8, 2, 2, 2);
  titleText_ = new QWidget(title_);
  auto* titleRow = new QHBoxLayout(titleText_);
  titleRow->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(titleText_);
  icon->setPixmap(svgPixmap(":/assets/chat.svg", QSize(16, 16)));
  titleRow->addWidget(icon);
  auto* label = new QLabel(translated(window, "Chat"), titleText_);
  titleRow->addWidget(label);
  auto* opacity = new QGraphicsOpacityEffect(titleText_);
  titleText_->setGraphicsEffect(opacity);
  bar->addWidget(titleText_);
  bar->addStretch(1);
  close_ = new QToolButton(title_);
  close_->setObjectName("chat_window_close");
  close_->setIcon(QIcon(svgPixmap(":/assets/close.svg", QSize(16, 16))));
  close_->setToolTip(translated(window, "Close"));
  close_->setAccessibleName(close_->toolTip());
  close_->setAutoRaise(true);
  connect(close_, &QToolButton::clicked, this, [this] {
    // Hiding deletes this window: not from inside its own click.
    QPointer<SessionChatModel> chat = model_;
    QMetaObject::invokeMethod(
        qApp, [chat] { if (chat) chat->hideChatWindowOverlay(); }, Qt::QueuedConnection);
  });
  bar->addWidget(close_);
  layout->addWidget(title_);
  title_->installEventFilter(this);

  page_ = new ChatPage(window, model, std::nullopt, this);
  layout->addWidget(page_, 1);

  const auto followFocus = [opacity](bool focused) { opacity->setOpacity(focused ? 1.0 : 0.4); };
  followFocus(model.isWindowFocus().value());
  focus_ = model.isWindowFocus().listen(followFocus);
  // Any press on the frame or inside it gives the window the focus.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
  installEventFilter(this);
  if (parent) parent->installEventFilter(this);
  relayout();
}

double DraggableChatWindow::titleOpacity() const {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(titleText_->graphicsEffect());
  return effect ? effect->opacity() : 1.0;
}

void DraggableChatWindow::relayout() {
  if (QWidget* parent = parentWidget()) position_.tryAdjust(QSizeF(parent->size()), width_, height_, 1);
  move(position_.offset().toPoint());
}

void DraggableChatWindow::dragBy(QPointF movement) {
  QWidget* parent = parentWidget();
  if (!parent) return;
  const double windowWidth = parent->width(), windowHeight = parent->height();
  double x = position_.offset().x() + movement.x();
  if (x + width_ > windowWidth) {
    x = windowWidth - width_;
  } else if (x < 0) {
    x = 0;
  }
  double y = position_.offset().y() + movement.y();
  if (y + height_ > windowHeight) {
    y = windowHeight - height_;
  } else if (y < 0) {
    y = 0;
  }
  position_.update(QPointF(x, y));
  if (model_) model_->setChatWindowPosition(QPointF(x, y));
  relayout();
}

bool DraggableChatWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) relayout();
    return false;
  }
  if (event->type() == QEvent::MouseButtonPress && model_) model_->onChatWindowPressed();
  if (watched == title_) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
      dragFrom_ = mouse->globalPosition();
    } else if (event->type() == QEvent::MouseMove && dragFrom_) {
      const QPointF now = mouse->globalPosition();
      dragBy(now - *dragFrom_);
      dragFrom_ = now;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      dragFrom_.reset();
    }
  }
  return QFrame::eventFilter(watched, event);
}

// ---- blockable overlay

namespace {

// Presses on it clear the block; it lets nothing through while shown.
class Catcher : public QWidget {
 public:
  Catcher(std::function<void()> onPress, QWidget* parent) : QWidget(parent), onPress_(std::move(onPress)) {
    setObjectName("blockable_overlay_catcher");
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (onPress_) onPress_();
  }

 private:
  std::function<void()> onPress_;
};

class ChatWindowEntry final : public ChatOverlayEntry {
 public:
  explicit ChatWindowEntry(DraggableChatWindow* window) : window_(window) {}
  ~ChatWindowEntry() override {
    if (window_) window_->deleteLater();
    if (window_) window_->hide();
  }

 private:
  QPointer<DraggableChatWindow> window_;
};

}  // namespace

BlockableOverlay::BlockableOverlay(WindowContext& window, std::shared_ptr<BlockableOverlayState> state, QWidget* page)
    : QObject(page), window_(window), page_(page) {
  catcher_ = new Catcher(
      [this] {
        if (state_) state_->onMiddleBlockedPress();
      },
      page);
  catcher_->hide();
  page->installEventFilter(this);
  setState(std::move(state));
}

BlockableOverlay::~BlockableOverlay() {
  if (state_) state_->releaseHost(this);
}

void BlockableOverlay::setState(std::shared_ptr<BlockableOverlayState> state) {
  if (state_) state_->releaseHost(this);
  state_ = std::move(state);
  blocked_ = {};
  if (state_) {
    state_->setHost(this);
    blocked_ = state_->middleBlocked().listen([this](bool) { refresh(); });
  }
  refresh();
}

void BlockableOverlay::refresh() {
  const bool blocked = state_ && state_->middleBlocked().value();
  catcher_->setGeometry(page_->rect());
  catcher_->setVisible(blocked);
  if (blocked) catcher_->raise();
  for (const QPointer<DraggableChatWindow>& window : windows_) {
    if (window) window->raise();
  }
}

std::vector<DraggableChatWindow*> BlockableOverlay::chatWindows() const {
  std::vector<DraggableChatWindow*> out;
  for (const QPointer<DraggableChatWindow>& window : windows_) {
    if (window && window->isVisible()) out.push_back(window);
  }
  return out;
}

std::unique_ptr<ChatOverlayEntry> BlockableOverlay::insertChatWindow(SessionChatModel& model, QPointF position,
                                                                     double width, double height) {
  auto* chat =
      new DraggableChatWindow(window_, model, DraggablePositions::of(window_).chat, position, width, height, page_);
  std::erase_if(windows_, [](const QPointer<DraggableChatWindow>& w) { return !w; });
  windows_.push_back(chat);
  chat->show();
  refresh();
  return std::make_unique<ChatWindowEntry>(chat);
}

bool BlockableOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == page_ && event->type() == QEvent::Resize) catcher_->setGeometry(page_->rect());
  return QObject::eventFilter(watched, event);
}

// ---- quality monitor

QString QualityMonitor::delayText(const std::optional<QString>& delay, const std::optional<QString>& fps) {
  if (!delay) return "-";
  if (!fps) return "0";
  QString frames = *fps;
  frames.remove(' ').remove('0');
  return frames.isEmpty() ? QString("0") : *delay;
}

QualityMonitor::QualityMonitor(QualityMonitorModel& model, QWidget* parent) : QFrame(parent), model_(&model) {
  setObjectName("quality_monitor");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#quality_monitor { background: rgba(0, 0, 0, 130); border-radius: 4px; }");
  setMaximumWidth(kMaxWidth);
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(6, 4, 6, 4);
  grid_->setHorizontalSpacing(6);
  grid_->setVerticalSpacing(0);
  grid_->setColumnStretch(0, 8);
  grid_->setColumnStretch(1, 8);
  int row = 0;
  for (const char* label : {"Speed", "FPS", "Delay", "Target Bitrate", "Codec", "Chroma"}) {
    auto* name = new QLabel(label, this);
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    name->setStyleSheet("color: rgb(210, 210, 210); font-size: 12px;");
    auto* value = new QLabel(this);
    value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    value->setStyleSheet(QString("color: %1; font-size: 12px;").arg(QString(label) == "Delay" ? "#4CAF50" : "white"));
    grid_->addWidget(name, row, 0);
    grid_->addWidget(value, row, 1);
    values_.push_back({label, value});
    ++row;
  }
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  connect(&model, &QualityMonitorModel::changed, this, [this] { refresh(); });
  if (parent) parent->installEventFilter(this);
  refresh();
}

QString QualityMonitor::valueOf(const QString& label) const {
  for (const auto& [name, value] : values_) {
    if (name == label) return value->text();
  }
  return {};
}

void QualityMonitor::refresh() {
  const bool show = model_ && model_->show();
  setVisible(show);
  if (!show) return;
  const QualityMonitorData& data = model_->data();
  const auto orDash = [](const std::optional<QString>& value) { return value ? *value : QString("-"); };
  const QString values[] = {orDash(data.speed),
                            orDash(data.fps),
                            delayText(data.delay, data.fps) + " ms",
                            orDash(data.targetBitrate) + " kb",
                            orDash(data.codecFormat),
                            orDash(data.chroma)};
  for (size_t i = 0; i < values_.size(); ++i) values_[i].second->setText(values[i]);
  adjustSize();
  place();
  raise();
}

void QualityMonitor::place() {
  if (QWidget* parent = parentWidget()) move(parent->width() - width() - kMargin, kMargin);
}

void QualityMonitor::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (onPress_) onPress_();
}

bool QualityMonitor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QFrame::eventFilter(watched, event);
}

}  // namespace vantor::ui
