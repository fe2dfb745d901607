// The controlled side as the windows see it: this machine's ID and one-time password for the
// main window, and, in the connection manager, one `Client` per incoming connection with its tab.
// The core's connection events ("add_connection", "on_client_remove", "update_voice_call_state",
// "show_elevation") reach it through the window's session models; a 500 ms check on the window
// clock follows the core's status and, in the connection manager, shows, hides and finally
// closes the window. One per window, in its registry. GUI thread.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/options.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"

namespace vantor::ui {

class ServerEvents;

enum class ClientType { file, camera, terminal, portForward, remote };
// "ClientType." followed by the member name.
QString clientTypeText(ClientType type);


// One incoming connection as the core records it.
struct Client {
  int id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  QString portForward;
  QString name;
  QString avatar;
  QString peerId;
  bool keyboard = false, clipboard = false, audio = false, file = false, restart = false, recording = false,
       blockInput = false, privacyMode = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  // Chat lines and file-log entries the user has not looked at yet; not part of the record.
  int unreadCount = 0;

  ClientType type() const;
  // Fails with the missing or mistyped key; "is_terminal", "avatar" and "privacy_mode" may be absent.
  static BridgeResult<Client> fromJson(const QJsonObject& json);
  static BridgeResult<Client> fromText(const QString& text);
  QJsonObject toJson() const;
  bool operator==(const Client&) const = default;
};

// The tag of the login dialog of connection `connId`.
QString getLoginDialogTag(int connId);

class ServerModel : public QObject {
  Q_OBJECT
 public:
  // What the connection manager's window does for the model; unset hooks do nothing. The page
  // sets them.
  struct WindowHooks {
    std::function<void()> show;
    std::function<void()> hide;
    std::function<void()> close;
    std::function<void()> toFront;
    std::function<void()> minimize;
    // The page of a new client's tab (the connection card).
    std::function<QWidget*(const Client&)> card;
  };

  static constexpr Millis kCheckInterval{500};
  static constexpr Millis kCmHiddenDelay{3000};
  // The 13th empty check in a row closes the connection manager.
  static constexpr unsigned kEmptyChecksBeforeClose = 12;

  explicit ServerModel(WindowContext& window);
  ~ServerModel() override;
  static ServerModel& of(WindowContext& window);
  // Forwards the core's connection events of any of the window's sessions to `of(window)`.
  static std::unique_ptr<ServerEvents> eventsOf(WindowContext& window);

  bool serviceStarted() const { return serviceStarted_; }
  bool cmHidden() const { return cmHidden_; }
  void setCmHidden(bool hidden) { cmHidden_ = hidden; }
  bool showElevation() const { return showElevation_; }
  int connectStatus() const { return connectStatus_; }
  const QString& approveMode() const { return approveMode_; }
  bool allowNumericOneTimePassword() const { return allowNumeric_; }
  unsigned zeroClientTicks() const { return zeroClientTicks_; }
  const QString& serverId() const { return serverId_; }
  const QString& password() const { return password_; }
  QString verificationMethod() const;
  QString temporaryPasswordLength() const;
  std::vector<Client>& clients() { return clients_; }
  Client* client(int connId);
  DesktopTabController& tabController() { return tabs_; }
  bool isCm() const;
  void setWindowHooks(WindowHooks hooks) { hooks_ = std::move(hooks); }
  bool cmHiddenTimerRunning() const { return cmHiddenTimer_.active(); }
  void cancelCmHiddenTimer();
  // Sets a client's unread chat and file-log count (never below 0) and tells the views.
  void setUnreadCount(int connId, int count);

  QCoro::Task<BridgeResult<bridge::Unit>> startService(WindowContext& window);
  QCoro::Task<> updateClientState();
  void addConnection(const QVariantMap& event);
  void onClientRemove(const QVariantMap& event);
  void updateVoiceCallState(const QVariantMap& event);
  void setShowElevation(bool show);
  void jumpTo(int connId);
  QCoro::Task<> fetchID();
  QCoro::Task<> setApproveMode(QString mode);
  QCoro::Task<> switchAllowNumericOneTimePassword();
  QCoro::Task<> setTemporaryPasswordLength(QString length);
  QCoro::Task<> setVerificationMethod(QString method);
  QCoro::Task<> updatePasswordModel();
  void sendLoginResponse(const Client& client, bool accepted);
  QCoro::Task<> closeAll(bool byOperator = true);
  // One periodic check; the timer runs it every 500 ms.
  QCoro::Task<> check();

 signals:
  void changed();

 private:
  void notify() { emit changed(); }
  // The tab of a client: `page`, else a new card.
  TabInfo tabOf(const Client& client, QWidget* page = nullptr);
  // After a client's tab was added: the window comes to the front on the next turn, and the
  // chat learns the connection of the peer's conversation.
  void tabAdded(const Client& client);
  // Rebuilds the clients and their tabs from the core's list, in one step.
  void replaceClients(const QJsonArray& listed);
  // Where an element of the core's list (`alone` holds just that element) stands in the previous
  // list: at the spot the walk through that list has reached, or just after it, so that an added,
  // removed or changed record leaves the rest reused; `previous` moves past it.
  std::optional<size_t> previousListed(const QJsonArray& alone, size_t& previous) const;
  void startCmHiddenTimer();
  void removeAt(int index);
  int indexOf(int connId) const;
  void showWindow();
  void hideWindow();
  void closeLoginDialog(int connId);

  WindowContext& window_;
  DesktopTabController tabs_;
  WindowHooks hooks_;
  bool serviceStarted_ = false;
  bool cmHidden_ = false;
  bool showElevation_ = false;
  int connectStatus_ = 0;
  QString verificationMethod_;
  QString temporaryPasswordLength_;
  bool allowNumeric_ = false;
  QString approveMode_;
  unsigned zeroClientTicks_ = 0;
  QString serverId_;
  QString password_;
  std::vector<Client> clients_;
  // The elements of the core's last list that decoded, each beside its record, which the next
  // list takes for the same element instead of decoding it again; local changes to `clients_`
  // never reach them.
  struct Listed {
    QJsonArray element;  // the element alone: comparing arrays does not walk keys one by one
    Client record;
  };
  std::vector<Listed> listed_;
  UiTimer cmHiddenTimer_;
  UiTimer checkTimer_;
  UiTimer firstCheck_;
  bool toFrontQueued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
