// The right-hand side of the main window's home page: where a support user types the ID of a
// remote machine and starts a session with it (remote desktop, file transfer, terminal or TCP
// tunnelling, directly or by asking the remote user for approval), with suggestions of known
// peers under the field, the peer tabs below and the service status line at the bottom. While
// an account is needed and nobody is logged in, a login card and a hint take the place of the ID
// card and the tabs. GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/autocomplete.h"
#include "ui/common/connection_request.h"
#include "ui/common/formatter/id_text_editing.h"
#include "ui/common/peer_card_menu.h"
#include "ui/models/native_model/observable.h"
#include "ui_multi_window/desktop_multi_window.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vantor::ui {

class AddressBookModel;
class DeviceGroupModel;
class MultiWindowContext;
class OnlineStatusWidget;
class PeerTabModel;
class PeerTabPage;
class PlatformFfi;
class UserModel;
class WindowContext;

// The options of the ID field for `text`: none for an empty text; a single empty placeholder
// (the list shows a progress indicator) while the loader has nothing yet; else the loader's
// peers whose ID, user name, host name or alias contains the text, compared in lower case, with
// blanks removed from a text that then reads as a number.
std::vector<Peer> connectionCompletionOptions(const AllPeersLoader& loader, const QString& text);
// The height of the options list for `count` options (at most 200).
int completionListHeight(size_t count);

// The main window's recent, favourite and LAN lists and its tab model: window-wide, so they
// outlive the page (the window's services hold them).
struct MainPeerLists {
  MainPeerLists(WindowContext& window, PlatformFfi& platform);
  ~MainPeerLists();
  std::unique_ptr<Peers> recent, fav, lan;
  std::unique_ptr<PeerTabModel> tabs;
};

// What the page reaches of the main window. Every model outlives the page; a null model leaves
// its part empty (no suggestions from it, no book or group tab view).
struct ConnectionPageServices {
  PlatformFfi* platform = nullptr;
  Peers* recent = nullptr;
  Peers* fav = nullptr;
  Peers* lan = nullptr;
  PeerTabModel* tabs = nullptr;
  AddressBookModel* addressBook = nullptr;
  DeviceGroupModel* groups = nullptr;
  UserModel* user = nullptr;
  // Starts a session (the main window's connect path, which checks the account first).
  std::function<QCoro::Task<>(QWidget* context, ConnectionRequest request)> connect;
  // The account login dialog.
  std::function<void()> login;
  // The status line's "Start service".
  std::function<QCoro::Task<>()> startService;
};

class ConnectionPage : public QWidget, public MultiWindowListener {
  Q_OBJECT
 public:
  ConnectionPage(WindowContext& window, ConnectionPageServices services, QWidget* parent = nullptr);
  ~ConnectionPage() override;

  // A session to the field's ID (whitespace removed); nothing for an empty field.
  void onConnect(bool isFileTransfer = false, bool isTcpTunneling = false, bool isTerminal = false);
  // The same with "request-approval" as the login method.
  void onRequestApproval(bool isFileTransfer, bool isTcpTunneling, bool isTerminal);

  IDTextEditingController& idController() { return *controller_; }
  QLineEdit* idField() const { return field_; }
  AllPeersLoader& loader() { return loader_; }
  const std::vector<Peer>& completionOptions() const { return options_; }
  // The floating list under the field (shown while it has options and the field has focus).
  QScrollArea* optionsView() const { return optionsView_; }
  // The connect menu as it opens now; the caller owns it. `menuOpen` follows its life.
  QMenu* connectMenu();
  bool menuOpen() const { return menuOpen_.value(); }
  // Whether the ID card (not the login card) shows.
  bool showsIdCard() const;
  PeerTabPage* peerTabPage() const { return peerTabs_; }
  // What the cards of the recent, book and group tabs do.
  const PeerCardHooks& cardHooks() const { return cardHooks_; }
  OnlineStatusWidget* statusLine() const { return status_; }
  // Selecting an option: the field shows its ID and gives up the focus.
  void selectOption(const Peer& peer);

  void onWindowClose() override;
  void onWindowEnterFullScreen() override;
  void onWindowLeaveFullScreen() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildTitle(QWidget* parent);
  QWidget* buildIdCard();
  QWidget* buildLoginCard();
  void buildWelcome();
  PeerTabPage* buildPeerTabs();
  // What every tab's cards do: connect through the page, the account state and the current book.
  PeerCardHooks baseCardHooks();
  QWidget* tabView(int tab, QWidget* parent);
  void refreshLoginState();
  void onTextChanged(const QString& text);
  void redrawOptions();
  void placeOptions();
  void focusChanged(bool focused);
  QCoro::Task<> askAccountGate();
  QCoro::Task<> fillLastRemoteId();
  void startConnect(ConnectionRequest request);
  // Not `tr`: the class's Q_OBJECT declares a `tr(const char*)` that text literals would take,
  // which looks in Qt's translators and leaves the key as it is.
  QString translatedText(const QString& key) const;

  WindowContext& window_;
  ConnectionPageServices services_;
  std::shared_ptr<IDTextEditingController> controller_;
  AllPeersLoader loader_;
  std::vector<Peer> options_;
  Observable<bool> fieldFocused_{false};
  Observable<bool> menuOpen_{false};
  // Whether connecting needs an account here (an API server configured, accounts not disabled);
  // unknown until the core answered.
  std::optional<bool> accountNeeded_;
  // The cards' hooks with the address-book dialogs, shared by the recent, book and group tabs.
  PeerCardHooks cardHooks_;

  QVBoxLayout* column_ = nullptr;
  QStackedWidget* cards_ = nullptr;
  QWidget* idCard_ = nullptr;
  QWidget* loginCard_ = nullptr;
  QWidget* welcomeHolder_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QLabel* hint_ = nullptr;
  PeerTabPage* peerTabs_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* connectButton_ = nullptr;
  QToolButton* arrow_ = nullptr;
  QScrollArea* optionsView_ = nullptr;
  OnlineStatusWidget* status_ = nullptr;
  QPointer<MultiWindowContext> watched_;
  std::vector<Subscription> subs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
