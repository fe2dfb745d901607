// The address books of the signed-in account (`AddressBookModel`) and the books themselves: the
// per-book kind `Ab` ("/api/ab/..." requests, one per edit), the legacy whole book `LegacyAb`
// ("/api/ab", pushed whole after every edit) and the placeholder `DummyAb` that stands for no
// book. One model per main window; it owns its books, which call back into it for the window,
// the user and the toasts. Peer hashes, passwords and the bearer token are secrets: log lines
// name peers by ID only. GUI thread.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ui/common/http_service.h"
#include "ui/common/peer_match.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui/models/peer_model.h"
#include "ui/models/peer_record.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {

class AddressBookModel;
class DeviceGroupModel;
class PlatformFfi;

inline const QString kPersonalBookName = "My address book";
inline const QString kLegacyBookName = "Legacy address book";
inline const QString kPlaceholderBookName = "dummpy";
// The colour of the pseudo-tag of peers without tags (`kUntagged`), which is never stored.
inline constexpr qint64 kUntaggedColor = 0xFF0071FF;

// Share rule of a shared book for the signed-in user.
enum class ShareRule { kRead = 1, kReadWrite = 2, kFullControl = 3 };

// One book as the server describes it.
struct AbProfile {
  QString guid;
  QString name;
  QString owner;
  QJsonValue info;  // unchanged; a shared book's object may hold the default "password"
  int rule = 0;     // 0 when the server gives none

  // Nothing when a key holds another kind ("note" must be a text or absent, "rule" an integer).
  static std::optional<AbProfile> fromJson(const QJsonObject& json);
};

// The text of a failed reply: the body itself when short, prefixed with the status unless 200.
// Nothing when `body` is a JSON object (`object` receives it).
std::optional<QString> decodeReplyObject(const QString& body, int status, QJsonObject& object);
// The error text of an edit's reply; empty for success (status 200, empty body).
QString actionReplyError(const HttpResponse& reply);

class BaseAb {
 public:
  explicit BaseAb(AddressBookModel& model);
  virtual ~BaseAb() = default;
  BaseAb(const BaseAb&) = delete;
  BaseAb& operator=(const BaseAb&) = delete;

  virtual QString name() const = 0;
  // The personal book and the legacy book (never the placeholder).
  bool isPersonal() const { return name() == kPersonalBookName || name() == kLegacyBookName; }
  // Whether the user may change the book.
  virtual bool canWrite() const { return true; }

  Observable<std::vector<Peer>> peers;
  Observable<QStringList> tags;
  Observable<QMap<QString, qint64>> tagColorMap;  // ARGB, alpha in the top byte
  Observable<QStringList> selectedTags;
  Observable<QString> pullError;
  Observable<QString> pushError;
  Observable<bool> loading{false};
  bool pulling = false;
  bool initialized = false;

  // Ignored while the book is pulling; `quiet` leaves `loading` and `pullError` alone.
  QCoro::Task<> pullAb(bool quiet = false);
  // The quiet pull after an edit. A pull already running may have read the book before the edit
  // reached the server: it reads the book once more when it ends instead.
  QCoro::Task<> pullAfterChange();

  virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;
  // Null on success, else the error text. The objects are changed (secrets removed).
  virtual QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject>& peerObjects) = 0;
  virtual QCoro::Task<bool> deletePeers(QStringList ids) = 0;
  virtual QCoro::Task<bool> changeAlias(QString id, QString alias) = 0;
  virtual QCoro::Task<bool> changeNote(QString id, QString note) = 0;
  virtual QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) = 0;
  virtual QCoro::Task<bool> changeSharedPassword(QString id, QString password) = 0;
  virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
  virtual QCoro::Task<bool> addTags(QStringList tagNames, QMap<QString, qint64> colors) = 0;
  virtual QCoro::Task<bool> renameTag(QString oldName, QString newName) = 0;
  virtual QCoro::Task<bool> setTagColor(QString tag, qint64 color) = 0;
  virtual QCoro::Task<bool> deleteTag(QString tag) = 0;
  virtual QCoro::Task<> syncFromRecent(std::vector<Peer> recent) = 0;

  bool tagContainBy(const QString& tag) const { return tags.value().contains(tag); }
  // Keeps in "tags" only the names the book has.
  void removeNonExistentTags(QJsonObject& peer) const;
  const Peer* find(const QString& id) const;

 protected:
  // A colour for `tag` that the colours already in the map leave free where possible.
  qint64 freeColorFor(const QString& tag, const QMap<QString, qint64>& taken) const;
  // The pull error of a failed fetch (unless quiet), then the local sign-out on 401.
  void fetchFailed(const QString& error, bool quiet);
  void afterFetch(int lastStatus);

  QPointer<AddressBookModel> model_;
  // The account the book was made for: after a sign-out nothing of it goes out with the token of
  // whoever signs in next.
  const int account_;

 private:
  bool rereadWhenPulled_ = false;
};

class Ab final : public BaseAb {
 public:
  Ab(AddressBookModel& model, AbProfile profile, bool personal);

  QString name() const override { return personal_ ? kPersonalBookName : profile_.name; }
  bool canWrite() const override {
    return personal_ || profile_.rule == int(ShareRule::kReadWrite) || profile_.rule == int(ShareRule::kFullControl);
  }
  const AbProfile& profile() const { return profile_; }
  bool personal() const { return personal_; }
  void setSharedProfile(AbProfile profile) { profile_ = std::move(profile); }

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject>& peerObjects) override;
  QCoro::Task<bool> deletePeers(QStringList ids) override;
  QCoro::Task<bool> changeAlias(QString id, QString alias) override;
  QCoro::Task<bool> changeNote(QString id, QString note) override;
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) override;
  QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  QCoro::Task<bool> addTags(QStringList tagNames, QMap<QString, qint64> colors) override;
  QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
  QCoro::Task<bool> setTagColor(QString tag, qint64 color) override;
  QCoro::Task<bool> deleteTag(QString tag) override;
  QCoro::Task<> syncFromRecent(std::vector<Peer> recent) override;

 private:
  // Every page of peers into `into`; the error text on failure.
  QCoro::Task<std::optional<QString>> fetchPeers(std::vector<Peer>& into, int& lastStatus);
  QCoro::Task<std::optional<QString>> fetchTags(QStringList& names, QMap<QString, qint64>& colors, int& lastStatus);
  // One edit: the error text of its reply (empty for success), nothing when it could not be sent.
  QCoro::Task<std::optional<QString>> edit(HttpMethod method, QString path, QString body, QString logText);
  // An edit with a flag result: a red toast with the error and false on failure.
  QCoro::Task<bool> flagEdit(HttpMethod method, QString path, QString body, QString logText);
  QCoro::Task<bool> updatePeer(QJsonObject body, QString logText);

  AbProfile profile_;
  bool personal_;
  QString lastSendError_;  // why the last edit could not be sent
};

// The order of a legacy book's pushes: each takes a turn when its book text is written and sends
// once every earlier turn has finished.
class PushTurns : public QObject {
  Q_OBJECT
 public:
  int issued = 0;
  int finished = 0;
 signals:
  void advanced();
};

class LegacyAb final : public BaseAb {
 public:
  explicit LegacyAb(AddressBookModel& model, int limit = 0) : BaseAb(model), limit_(limit) {}

  QString name() const override { return kLegacyBookName; }
  int limit() const { return limit_; }
  bool isFull() const { return limit_ > 0 && int(peers.value().size()) >= limit_; }

  // Sends the whole book; pushes wait for the ones before them, so the server sees them in edit
  // order.
  QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject>& peerObjects) override;
  QCoro::Task<bool> deletePeers(QStringList ids) override;
  QCoro::Task<bool> changeAlias(QString id, QString alias) override;
  // The legacy book keeps no notes and no shared passwords: nothing is sent, false.
  QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) override;
  QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  QCoro::Task<bool> addTags(QStringList tagNames, QMap<QString, qint64> colors) override;
  QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
  QCoro::Task<bool> setTagColor(QString tag, qint64 color) override;
  QCoro::Task<bool> deleteTag(QString tag) override;
  QCoro::Task<> syncFromRecent(std::vector<Peer> recent) override;

  // Replaces the lists with the book text's object (online flags kept by ID); a book with a
  // peer that does not read changes nothing and gives the reason.
  std::optional<QString> readBook(const QJsonObject& book);
  // The object pushed; tags without a colour get one first.
  QJsonObject writeBook();
  // Whether the lists are a book the server gave this object (or the server's word that it
  // holds none); a book restored from the cache is not, until a read.
  bool readFromServer() const { return readFromServer_; }

 private:
  // Every edit is pushed as the whole book, so it is made on a book the server gave: a book
  // known only from the cache is read first. False, with the push error set (and shown when
  // `toastIfFail`), when the server did not give it; the edit is then not made.
  QCoro::Task<bool> readBeforeEdit(bool toastIfFail);
  QCoro::Task<bool> pushOnce(bool toastIfFail, bool toastIfSucc);

  int limit_;
  bool readFromServer_ = false;
  QString readFailure_;  // why the last read gave no book
  std::shared_ptr<PushTurns> turns_ = std::make_shared<PushTurns>();
};

class DummyAb final : public BaseAb {
 public:
  using BaseAb::BaseAb;
  QString name() const override { return kPlaceholderBookName; }
  bool canWrite() const override { return false; }
  QCoro::Task<bool> pullAbImpl(bool) override { co_return false; }
  QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject>&) override { co_return kPlaceholderBookName; }
  QCoro::Task<bool> deletePeers(QStringList) override { co_return false; }
  QCoro::Task<bool> changeAlias(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeTagForPeers(QStringList, QStringList) override { co_return false; }
  QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> addTags(QStringList, QMap<QString, qint64>) override { co_return false; }
  QCoro::Task<bool> renameTag(QString, QString) override { co_return false; }
  QCoro::Task<bool> setTagColor(QString, qint64) override { co_return false; }
  QCoro::Task<bool> deleteTag(QString) override { co_return false; }
  QCoro::Task<> syncFromRecent(std::vector<Peer>) override { co_return; }
};

// The main window's address books. `fireEvent` hands an event to the window's handlers (the
// address-book peer list reloads on "load_address_book_peers"); `groups` fills empty fields of
// peers added to the legacy book. Both may be left unset.
class AddressBookModel final : public QObject, public AbModel {
  Q_OBJECT
 public:
  using Books = std::vector<std::shared_ptr<BaseAb>>;
  static constexpr Millis kSyncTick{500};
  static constexpr Millis kReaddCheckDelay{2000};

  explicit AddressBookModel(WindowContext& window);
  ~AddressBookModel() override;

  void setUserModel(UserModel* user) { user_ = user; }
  void setGroupModel(DeviceGroupModel* groups) { groups_ = groups; }
  void setEventSink(std::function<QCoro::Task<>(QVariantMap)> fireEvent) { fireEvent_ = std::move(fireEvent); }
  // The window's event table: the book tab's list (`peersModel`, the current book's peers) and
  // the load events go through it.
  void attach(PlatformFfi& platform);

  std::unique_ptr<Peers> peersModel;
  Observable<Books> books;
  Observable<QString> currentBookName;
  Observable<QString> listPullError;
  Observable<bool> legacyOnly{false};
  Observable<bool> tagSortEnabled{false};
  Observable<bool> intersectionFilterEnabled{false};
  std::optional<QString> personalBookGuid;
  int maxPeersPerBook = 0;
  std::map<QString, std::function<void()>> peerListeners;
  bool pullRunning = false;
  bool pulledOnce = false;
  bool bookListReady = false;
  bool fullSyncPending = true;
  bool syncRunning = false;
  int tickCount = 0;
  bool cacheLoaded = false;

  // The book under `currentBookName`, else the placeholder.
  BaseAb& current() const;
  std::shared_ptr<BaseAb> book(const QString& name) const;
  const std::vector<Peer>& currentAbPeers() const { return current().peers.value(); }
  bool currentAbLoading() const { return current().loading.value(); }

  // AbModel: what the user model and the session events call.
  QCoro::Task<> loadCache() override;
  QCoro::Task<> pullAb(ForcePullAb force) override;
  QCoro::Task<> reset() override;
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;

  QCoro::Task<> setCurrentName(QString name);
  void trySetCurrentToLast();

  // Queries.
  QStringList currentAbTags() const { return current().tags.value(); }
  QStringList selectedTags() const { return current().selectedTags.value(); }
  QString currentAbPushError() const { return current().pushError.value(); }
  QString abPullError() const;
  bool currentAbEmpty() const { return current().peers.value().empty() && current().tags.value().isEmpty(); }
  QStringList addressBookNames() const;
  QStringList addressBooksCanWrite() const;
  QString translatedName(const QString& name) const;
  bool idContainByCurrent(const QString& id) const { return current().find(id) != nullptr; }
  QStringList idExistIn(const QString& id) const;
  std::optional<Peer> find(const QString& id) const;
  QString getPeerNote(const QString& id) const;
  QStringList getPeerTags(const QString& id) const;
  std::vector<Peer> allPeers() const;
  qint64 getCurrentAbTagColor(const QString& tag) const;
  std::optional<QString> getdefaultSharedPassword() const;
  bool isCurrentAbFull() const;

  // Changes of state.
  void unsetSelectedTags() { current().selectedTags.set({}); }
  void clearPullErrors();
  void addPeerUpdateListener(std::function<void()> callback) { peerListeners["AllPeersLoader"] = std::move(callback); }
  void removePeerUpdateListener() { peerListeners.erase("AllPeersLoader"); }
  QCoro::Task<> setShouldAsync(bool on);

  // Edits of the current book (or a named one); each re-reads a changed per-book book.
  QCoro::Task<bool> addTags(QStringList& tagNames);
  QCoro::Task<bool> renameTag(QString oldName, QString newName);
  QCoro::Task<bool> setTagColor(QString tag, qint64 color);
  QCoro::Task<bool> deleteTag(QString tag);
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames);
  QCoro::Task<bool> changeAlias(QString id, QString alias);
  QCoro::Task<bool> changeNote(QString id, QString note);
  QCoro::Task<bool> changeSharedPassword(QString bookName, QString id, QString password);
  QCoro::Task<std::optional<QString>> addPeersTo(QList<QJsonObject> peerObjects, QString bookName);
  QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tagNames,
                                                     QString note);
  QCoro::Task<bool> deletePeers(QStringList ids);

  // What the books need of their model.
  WindowContext& window() const { return window_; }
  // The account requests are made for: `reset` (a sign-out) starts a new one, and the answers of
  // requests made before it, or requests made for it that have not gone out yet, belong to nobody.
  int account() const { return account_; }
  bool sameAccount(int account) const { return account == account_; }
  UserModel* user() const { return user_; }
  DeviceGroupModel* groups() const { return groups_; }
  // Not `tr`: the class's Q_OBJECT declares a `tr(const char*)` that text literals would take,
  // which looks in Qt's translators and leaves the key as it is.
  QString translatedText(const QString& key) const;
  void toast(const QString& text, bool error = true) const;
  QString localOption(const QString& key) const;
  QCoro::Task<QString> apiServer() const;
  // The bearer and version headers with "Content-Type": "application/json".
  HttpHeaders headers(bool emptyBody) const;
  QCoro::Task<BridgeResult<HttpResponse>> send(HttpMethod method, QString url, HttpHeaders headers,
                                               std::optional<QString> body) const;
  // The local sign-out of a 401: the user model resets with both account models.
  void signOutLocally();
  void refreshTab();
  void callbackPeerUpdate();
  QCoro::Task<> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);
  // The pull after an edit of `edited`, unless the model no longer holds it.
  QCoro::Task<> rereadEdited(std::shared_ptr<BaseAb> edited);
  void saveCache();
  QJsonArray serializeCache() const;
  void deserializeCache(const QJsonObject& document);

 private:
  QCoro::Task<> pullAbInner(ForcePullAb force, bool quiet);
  QCoro::Task<bool> getPersonalAbGuid(bool quiet);
  QCoro::Task<bool> getAbSettings(bool quiet);
  // What a 404 of the API means to a caller: logged as `note`, answered with `answer`.
  struct NotFound {
    QString note;
    bool answer;
  };
  // One POST to `path` of the API server: true for a success, once `take` has read the reply's
  // object; any other failure is logged after `failureLog` and kept as the list's pull error.
  QCoro::Task<bool> postToAbApi(QString path, bool quiet, NotFound notFound, QString failureLog,
                                std::function<void(const QJsonObject&)> take);
  // Appends the shared books' profiles; false when a failure cut the listing short.
  QCoro::Task<bool> getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet);
  void setListPullError(const QString& error, bool quiet, std::optional<int> status);
  void clearInMemory();
  void onTick();
  QCoro::Task<> syncFromRecentRun();
  QCoro::Task<> syncFromRecentWithoutLock();
  QCoro::Task<std::vector<Peer>> getRecentPeers();
  bool currentMaySync() const;
  QCoro::Task<> readdCheck(QStringList ids);

  WindowContext& window_;
  UserModel* user_ = nullptr;
  DeviceGroupModel* groups_ = nullptr;
  std::function<QCoro::Task<>(QVariantMap)> fireEvent_;
  std::shared_ptr<DummyAb> placeholder_;
  UiTimer timer_;
  int account_ = 0;  // counts the resets
};

}  // namespace vantor::ui
