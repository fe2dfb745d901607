// The chat's screen elements: the chat page (the messages of a chat model's current
// conversation as bubbles, with the input bar), the floating chat window of a session window
// (a draggable frame over the page holding a title bar and a chat page, kept inside the window
// and remembered as "draggablePositionChat"), the blockable overlay of a session page (its
// catcher layer and the host of the floating chat window) and the quality monitor box.
//
// The chat model is lent: the widgets watch it through a guarded pointer and show nothing once it
// is gone. The window context must outlive them. GUI thread.
#pragma once

#include <QDate>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/models/blockable_overlay_state.h"
#include "ui/models/chat_model.h"

class QGridLayout;
class QLabel;
class QListView;
class QPlainTextEdit;
class QStandardItemModel;
class QToolButton;

namespace vantor::ui {

class DraggableKeyPosition;
class QualityMonitorModel;
class WindowContext;

enum class ChatPageType { mobileMain, desktopCM };

// "9:05": the hour unpadded, the minute padded to two digits.
QString chatTimeText(const QTime& time);

// Whether the page shows no input bar, by its type.
bool chatPageReadOnly(const SessionChatModel& model, std::optional<ChatPageType> type,
                      const std::vector<ChatClient>& clients);

// One message bubble (accent on the right for the local user's, neutral on the left for the
// other party's) at most 70% of the list's width, with its time below the text; date separators
// are centred lines of their own.
class ChatBubbleDelegate : public QStyledItemDelegate {
 public:
  enum Role { kKindRole = Qt::UserRole + 1, kMineRole, kTimeRole };
  enum Kind { kMessage = 0, kDateSeparator = 1 };
  static constexpr double kMaxBubbleShare = 0.7;

  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QRect bubbleRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

class ChatPage : public QWidget {
  Q_OBJECT
 public:
  ChatPage(WindowContext& window, SessionChatModel& model, std::optional<ChatPageType> type = std::nullopt,
           QWidget* parent = nullptr);
  ~ChatPage() override;

  QListView* list() const { return list_; }
  QPlainTextEdit* input() const { return input_; }
  QToolButton* sendButton() const { return send_; }
  bool readOnly() const { return readOnly_; }
  // The selected messages' texts, one a line, as the copy action puts them on the clipboard.
  QString selectedText() const;
  // Reads anew whether the page is read-only. The page follows its model's changes itself; the
  // connection manager calls this when a client changes (a disconnect makes its chat read-only).
  void refreshReadOnly();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  // One message's row below the others, after its day's separator when the day changed.
  void appendRow(const ChatMessage& message);
  void sendInput();

  WindowContext& window_;
  QPointer<SessionChatModel> model_;
  std::optional<ChatPageType> type_;
  QListView* list_ = nullptr;
  QStandardItemModel* items_ = nullptr;
  QWidget* inputBar_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QToolButton* send_ = nullptr;
  // What the list shows: the conversation (its key and record), how many of its messages and
  // the day of the last one, so that a message added to it adds one row.
  std::optional<MessageKey> shownKey_;
  const MessageBody* shownBody_ = nullptr;
  size_t shownCount_ = 0;
  QDate shownDay_;
  bool readOnly_ = false;
  bool leftShiftHeld_ = false;
  bool syncing_ = false;
};

// A frame that floats over its parent at a remembered position and is dragged by `dragArea`.
// Every layout (the parent's resizes, each drag step) keeps it inside the parent, 28 above the
// parent's bottom.
class DraggableChatWindow : public QFrame {
  Q_OBJECT
 public:
  DraggableChatWindow(WindowContext& window, SessionChatModel& model, DraggableKeyPosition& position,
                      QPointF startPosition, double width, double height, QWidget* parent);

  ChatPage* page() const { return page_; }
  QWidget* titleBar() const { return title_; }
  QToolButton* closeButton() const { return close_; }
  // The title's opacity follows the model's window-focus flag (1 or 0.4).
  double titleOpacity() const;
  // A drag step of `movement` pixels, kept inside the parent on every edge.
  void dragBy(QPointF movement);
  // Places the frame at its position, moved back into the parent when needed.
  void relayout();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<SessionChatModel> model_;
  DraggableKeyPosition& position_;
  double width_, height_;
  QWidget* title_ = nullptr;
  QWidget* titleText_ = nullptr;
  QToolButton* close_ = nullptr;
  ChatPage* page_ = nullptr;
  std::optional<QPointF> dragFrom_;
  Subscription focus_;
};

// The layer of a session page above its content: a catcher that, while the state is
// middle-blocked, takes the next press (which then reaches nothing below it), and the host of
// the floating chat window. Lives as a child of the page; the state outlives it.
class BlockableOverlay : public QObject, public ChatOverlayHost {
  Q_OBJECT
 public:
  BlockableOverlay(WindowContext& window, std::shared_ptr<BlockableOverlayState> state, QWidget* page);
  ~BlockableOverlay() override;

  QWidget* catcher() const { return catcher_; }
  const std::shared_ptr<BlockableOverlayState>& state() const { return state_; }
  // Binds another state (the page replaced its own).
  void setState(std::shared_ptr<BlockableOverlayState> state);
  // The chat windows shown now.
  std::vector<DraggableChatWindow*> chatWindows() const;
  // Puts the catcher and the chat windows back above the page's other children.
  void raiseLayers() { refresh(); }

  std::unique_ptr<ChatOverlayEntry> insertChatWindow(SessionChatModel& model, QPointF position, double width,
                                                     double height) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  WindowContext& window_;
  std::shared_ptr<BlockableOverlayState> state_;
  QWidget* page_;
  QWidget* catcher_ = nullptr;
  std::vector<QPointer<DraggableChatWindow>> windows_;
  Subscription blocked_;
};

// The connection figures of a session in a translucent box at most 200 pixels wide: Speed, FPS,
// Delay (green, in ms), Target Bitrate (kb), Codec and Chroma. Hidden while the model's show
// flag is off.
class QualityMonitor : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 200;
  static constexpr int kMargin = 10;  // from the top and the right of the image area

  explicit QualityMonitor(QualityMonitorModel& model, QWidget* parent = nullptr);
  // The value shown in the row (without its unit), for tests and screen readers.
  QString valueOf(const QString& label) const;
  // The delay text: "-" without a delay, "0" while no frames arrive, else the delay.
  static QString delayText(const std::optional<QString>& delay, const std::optional<QString>& fps);
  // Keeps the box at the top right of its parent.
  void place();
  // A press on the box (it lies over the image, which must not see the press).
  void setOnPress(std::function<void()> onPress) { onPress_ = std::move(onPress); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void refresh();

  std::function<void()> onPress_;
  QPointer<QualityMonitorModel> model_;
  QGridLayout* grid_ = nullptr;
  std::vector<std::pair<QString, QLabel*>> values_;
};

}  // namespace vantor::ui
