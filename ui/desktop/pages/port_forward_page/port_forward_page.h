// One tab of the port-forward window: a port-forward session with one peer and its TCP tunnels,
// or, for the remote desktop protocol variant, the one action that asks the core for a new RDP
// connection. The core listens and tunnels; this page starts the session, validates the add row,
// sends adds and removes and reads the list back from the peer's stored profile after each.
// Its session closes (and its dialogs go) when the page is destroyed. GUI thread; the window
// context must outlive the page.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class DesktopTabController;
class FFI;
class PlatformFfi;
class WindowContext;

struct PortForward {
  int localPort = 0;
  QString remoteHost;
  int remotePort = 0;
  bool operator==(const PortForward&) const = default;
};

// A whole decimal port, 0 to 65535, without leading zeros.
const QRegularExpression& portPattern();
// The forwards of a peer profile's JSON ("port_forwards": [[local, host, remote], ...]); items of
// another shape are skipped, a profile that does not decode gives none.
std::vector<PortForward> parsePortForwards(const QString& profileJson);
// A host name (internationalised names too) or an IPv4 or IPv6 address, as the peer can reach it.
bool isHostNameOrAddress(const QString& host);
// The add row's texts as a forward to send: none when a port does not parse or is 0, or the host
// is only white space or no host name or address; an empty host is "localhost", others lose
// their surrounding white space.
std::optional<PortForward> forwardFromInput(const QString& localPort, const QString& remoteHost,
                                            const QString& remotePort);

struct PortForwardPageArgs {
  QString id;
  QString password;
  QString loginMethod;
  DesktopTabController* tabController = nullptr;
  bool isRDP = false;
  bool forceRelay = false;
  bool isSharedPassword = false;
  std::optional<QString> connToken;
};

class PortForwardPage : public QWidget {
 public:
  static constexpr int kBorder = 20;
  static constexpr int kHeaderHeight = 25;
  static constexpr int kRowHeight = 60;
  static constexpr int kArrowWidth = 30;
  static constexpr int kActionWidth = 100;
  // The background shades of forward rows, the first forward taking the even one.
  static constexpr QRgb kEvenRow = 0xFFF2F2F2;
  static constexpr QRgb kOddRow = 0xFFFFFFFF;

  PortForwardPage(PlatformFfi& platform, PortForwardPageArgs args, QWidget* parent = nullptr);
  ~PortForwardPage() override;

  const QString& peerId() const { return args_.id; }
  bool isRDP() const { return args_.isRDP; }
  std::shared_ptr<FFI> ffi() const { return ffi_; }
  const Observable<std::vector<PortForward>>& forwards() const { return forwards_; }

  QLabel* banner() const { return banner_; }
  QTableWidget* table() const { return table_; }
  QLineEdit* localPortField() const { return localPort_; }
  QLineEdit* remoteHostField() const { return remoteHost_; }
  QLineEdit* remotePortField() const { return remotePort_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* newRdpButton() const { return newRdp_; }
  // The close button of the forward row `index` (0 = first forward).
  QAbstractButton* removeButton(int index) const;

  // Reads the list back from the peer's profile.
  void refresh();
  // The "Add" button: sends the add row's forward, then clears the row and refreshes. A row that
  // does not make a forward, or whose local port a shown forward holds, stays as typed.
  QCoro::Task<> add();
  QCoro::Task<> remove(int localPort);
  QCoro::Task<> newRdp();

 private:
  void buildTunnelView();
  void buildRdpView();
  void showForwards();
  void addHeader(bool withAction);
  QString tr(const QString& key) const;

  PortForwardPageArgs args_;
  WindowContext& window_;
  std::shared_ptr<FFI> ffi_;
  Observable<std::vector<PortForward>> forwards_{{}};
  Subscription forwardsWorker_;
  QLabel* banner_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLineEdit* localPort_ = nullptr;
  QLineEdit* remoteHost_ = nullptr;
  QLineEdit* remotePort_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* newRdp_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
