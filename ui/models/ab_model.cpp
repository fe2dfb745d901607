#include "ui/models/ab_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include "ui/common/http_headers.h"
#include "ui/common/name_colors.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

QString forceText(ForcePullAb force) {
  switch (force) {
    case ForcePullAb::kListAndCurrent:
      return "ForcePullAb.listAndCurrent";
    case ForcePullAb::kCurrent:
      return "ForcePullAb.current";
    default:
      return "null";
  }
}

QString compact(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool isInteger(const QJsonValue& value) {
  return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
}

// Why a reply of the address book API is no success: as decodeReplyObject, then the object's
// "error", then a status other than 200. Nothing for a success (`object` receives the reply's).
std::optional<QString> replyFailure(const HttpResponse& reply, QJsonObject& object) {
  std::optional<QString> failure = decodeReplyObject(reply.body, reply.statusCode, object);
  if (!failure && object.contains("error")) failure = object.value("error").toVariant().toString();
  if (!failure && reply.statusCode != 200) failure = "HTTP " + QString::number(reply.statusCode);
  return failure;
}

}  // namespace

AddressBookModel::AddressBookModel(WindowContext& window)
    : window_(window), placeholder_(std::make_shared<DummyAb>(*this)) {
  tagSortEnabled.set(localOption("sync-ab-tags") == "Y");
  intersectionFilterEnabled.set(localOption("filter-ab-by-intersection") == "Y");
  if (window.kind() == AppType::kMain) {
    timer_ = window.clock().startTimer(kSyncTick, true, [this] { onTick(); });
  }
}

AddressBookModel::~AddressBookModel() = default;

void AddressBookModel::attach(PlatformFfi& platform) {
  const PeersNames names = peersNamesOf(PeerTabIndex::ab);
  peersModel = std::make_unique<Peers>(
      platform, [this]() -> std::optional<std::vector<Peer>> { return currentAbPeers(); }, names.loadEventName,
      names.handlerName);
  fireEvent_ = [&platform](QVariantMap event) -> QCoro::Task<> {
    QCoro::Task<bool> handling = platform.tryHandle(std::move(event));
    co_await handling;
  };
}

BaseAb& AddressBookModel::current() const {
  std::shared_ptr<BaseAb> found = book(currentBookName.value());
  return found ? *found : *placeholder_;
}

std::shared_ptr<BaseAb> AddressBookModel::book(const QString& name) const {
  for (const std::shared_ptr<BaseAb>& each : books.value()) {
    if (each->name() == name) return each;
  }
  return nullptr;
}

QString AddressBookModel::translatedText(const QString& key) const { return translated(window_, key); }

void AddressBookModel::toast(const QString& text, bool error) const {
  ToastOptions options;
  options.error = error;
  showToast(window_, text, options);
}

QString AddressBookModel::localOption(const QString& key) const {
  bridge::Bridge* core = window_.bridge();
  if (!core) return {};
  BridgeResult<QString> value = core->mainGetLocalOption(key);
  return value ? value.value() : QString();
}

QCoro::Task<QString> AddressBookModel::apiServer() const {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return QString();
  QCoro::Task<BridgeResult<QString>> asking = core->mainGetApiServer();
  const BridgeResult<QString> api = co_await asking;
  co_return api ? api.value() : QString();
}

HttpHeaders AddressBookModel::headers(bool emptyBody) const {
  BridgeResult<HttpHeaders> shared = getHttpHeaders(window_);
  HttpHeaders made = shared ? shared.value() : qvVersionHeaders();
  made["Content-Type"] = "application/json";
  if (emptyBody) made["Content-Length"] = "0";
  return made;
}

QCoro::Task<BridgeResult<HttpResponse>> AddressBookModel::send(HttpMethod method, QString url, HttpHeaders headers,
                                                               std::optional<QString> body) const {
  switch (method) {
    case HttpMethod::kGet: {
      QCoro::Task<BridgeResult<HttpResponse>> getting = http::get(window_, url, headers);
      co_return co_await getting;
    }
    case HttpMethod::kPost: {
      QCoro::Task<BridgeResult<HttpResponse>> posting = http::post(window_, url, headers, body);
      co_return co_await posting;
    }
    case HttpMethod::kPut: {
      QCoro::Task<BridgeResult<HttpResponse>> putting = http::put(window_, url, headers, body.value_or(QString()));
      co_return co_await putting;
    }
    case HttpMethod::kDelete:
    default: {
      QCoro::Task<BridgeResult<HttpResponse>> deleting = http::del(window_, url, headers, body.value_or(QString()));
      co_return co_await deleting;
    }
  }
}

void AddressBookModel::signOutLocally() {
  if (user_) QCoro::Task<> resetting = user_->reset(true);
}

void AddressBookModel::refreshTab() {
  if (fireEvent_) QCoro::Task<> firing = fireEvent_({{"name", "load_address_book_peers"}});
}

void AddressBookModel::callbackPeerUpdate() {
  std::map<QString, std::function<void()>> listeners = peerListeners;
  for (auto& [name, callback] : listeners) {
    if (callback) callback();
  }
}

// ---- The book list

QCoro::Task<> AddressBookModel::pullAb(ForcePullAb force) {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  BridgeResult<bool> disabled = core->isDisableAb();
  if (disabled && disabled.value()) co_return;
  if (!user_ || user_->userName.value().isEmpty() || !user_->networkError.value().isEmpty()) co_return;
  if (pullRunning) co_return;
  if (force == ForcePullAb::kNone && pulledOnce) co_return;
  QPointer<AddressBookModel> guard = this;
  const int account = account_;
  pullRunning = true;
  listPullError.set({});
  current().pullError.set({});
  QCoro::Task<> pulling = pullAbInner(force, false);
  co_await pulling;
  // After a sign-out the flags are the next account's.
  if (!guard || !sameAccount(account)) co_return;
  refreshTab();
  pullRunning = false;
  pulledOnce = true;
}

QCoro::Task<> AddressBookModel::pullAbInner(ForcePullAb force, bool quiet) {
  QPointer<AddressBookModel> guard = this;
  const int account = account_;
  // A pull that outlives a sign-out leaves the books, and the cache, to the next account.
  const auto gone = [&] { return !guard || !sameAccount(account); };
  if (force == ForcePullAb::kNone && bookListReady && current().initialized) co_return;
  qDebug().noquote() << "pullAb, force: " + forceText(force) + ", quiet: " + (quiet ? "true" : "false");
  if (!bookListReady || force == ForcePullAb::kListAndCurrent) {
    personalBookGuid.reset();
    QCoro::Task<bool> asking = getPersonalAbGuid(quiet);
    if (!co_await asking || gone()) co_return;
    legacyOnly.set(!personalBookGuid);
    if (!legacyOnly.value() && maxPeersPerBook == 0) {
      QCoro::Task<bool> settings = getAbSettings(quiet);
      co_await settings;
      if (gone()) co_return;
    }
    Books list = books.value();
    if (legacyOnly.value()) {
      std::erase_if(list, [](const std::shared_ptr<BaseAb>& b) { return b->name() != kLegacyBookName; });
      if (list.empty()) list.push_back(std::make_shared<LegacyAb>(*this, 0));
    } else {
      qDebug().noquote() << "pull ab list";
      std::vector<AbProfile> profiles{
          {*personalBookGuid, kPersonalBookName, user_ ? user_->userName.value() : QString(), {}, 1}};
      QCoro::Task<bool> shared = getSharedAbProfiles(profiles, quiet);
      const bool listed = co_await shared;
      if (gone()) co_return;
      // Only a listing that came whole tells which shared books are gone: one cut short by a
      // failure leaves the books it did not reach, the current one among them, in place.
      std::erase_if(list, [&](const std::shared_ptr<BaseAb>& b) {
        if (listed || !dynamic_cast<const Ab*>(b.get())) {
          return std::none_of(profiles.begin(), profiles.end(), [&](const AbProfile& p) { return p.name == b->name(); });
        }
        return false;
      });
      for (const AbProfile& profile : profiles) {
        auto same = std::find_if(list.begin(), list.end(),
                                 [&](const std::shared_ptr<BaseAb>& b) { return b->name() == profile.name; });
        if (same != list.end()) {
          if (auto* ab = dynamic_cast<Ab*>(same->get())) ab->setSharedProfile(profile);
        } else {
          list.push_back(std::make_shared<Ab>(*this, profile, profile.guid == *personalBookGuid));
        }
      }
    }
    books.set(std::move(list));
    if (!bookListReady) {
      bookListReady = true;
      trySetCurrentToLast();
    }
    if (!book(currentBookName.value())) {
      QCoro::Task<> choosing = setCurrentName(legacyOnly.value() ? kLegacyBookName : kPersonalBookName);
    }
    std::shared_ptr<BaseAb> now = book(currentBookName.value());
    if (now) {
      QCoro::Task<> pullingCurrent = now->pullAb(quiet);
      co_await pullingCurrent;
      if (gone()) co_return;
    }
    std::shared_ptr<BaseAb> personal = book(kPersonalBookName);
    if (now && !now->isPersonal() && personal && !personal->initialized) {
      QCoro::Task<> pullingPersonal = personal->pullAb(quiet);
      co_await pullingPersonal;
      if (gone()) co_return;
    }
  } else if (!current().initialized || force == ForcePullAb::kCurrent) {
    std::shared_ptr<BaseAb> now = book(currentBookName.value());
    if (now) {
      QCoro::Task<> pullingCurrent = now->pullAb(quiet);
      co_await pullingCurrent;
      if (gone()) co_return;
    }
  }
  callbackPeerUpdate();
  if (bookListReady && current().initialized) saveCache();
}

QCoro::Task<bool> AddressBookModel::getPersonalAbGuid(bool quiet) {
  QCoro::Task<bool> asking = postToAbApi(
      "/api/ab/personal", quiet, {"HTTP 404, current api server is legacy mode", true}, "get personal ab err: ",
      [this](const QJsonObject& object) {
        if (object.value("guid").isString()) personalBookGuid = object.value("guid").toString();
      });
  co_return co_await asking;
}

QCoro::Task<bool> AddressBookModel::getAbSettings(bool quiet) {
  QCoro::Task<bool> asking = postToAbApi(
      "/api/ab/settings", quiet, {"HTTP 404, api server doesn't support shared address book", false},
      "get ab settings err: ",
      [this](const QJsonObject& object) { maxPeersPerBook = int(object.value("max_peer_one_ab").toInteger()); });
  co_return co_await asking;
}

QCoro::Task<bool> AddressBookModel::postToAbApi(QString path, bool quiet, NotFound notFound, QString failureLog,
                                                std::function<void(const QJsonObject&)> take) {
  QPointer<AddressBookModel> guard = this;
  const int account = account_;
  QCoro::Task<QString> asking = apiServer();
  const QString api = co_await asking;
  if (!guard || !sameAccount(account)) co_return false;
  QCoro::Task<BridgeResult<HttpResponse>> sending = send(HttpMethod::kPost, api + path, headers(true), {});
  const BridgeResult<HttpResponse> reply = co_await sending;
  if (!guard || !sameAccount(account)) co_return false;
  std::optional<QString> failure;
  std::optional<int> status;
  if (!reply) {
    failure = reply.error().message;
  } else {
    status = reply.value().statusCode;
    if (*status == 404) {
      qInfo().noquote() << notFound.note;
      co_return notFound.answer;
    }
    QJsonObject object;
    failure = replyFailure(reply.value(), object);
    if (!failure) take(object);
  }
  if (!failure) co_return true;
  qWarning().noquote() << failureLog + *failure;
  setListPullError(*failure, quiet, status);
  co_return false;
}

QCoro::Task<bool> AddressBookModel::getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet) {
  QPointer<AddressBookModel> guard = this;
  const int account = account_;
  QCoro::Task<QString> asking = apiServer();
  const QString api = co_await asking;
  if (!guard || !sameAccount(account)) co_return false;
  int page = 1;
  qint64 total = 0;
  std::optional<QString> failure;
  std::optional<int> status;
  while (guard) {
    QUrl url(api + "/api/ab/shared/profiles");
    QUrlQuery query;
    query.addQueryItem("current", QString::number(page));
    query.addQueryItem("pageSize", "100");
    url.setQuery(query);
    QCoro::Task<BridgeResult<HttpResponse>> sending = send(HttpMethod::kPost, url.toString(), headers(true), {});
    const BridgeResult<HttpResponse> reply = co_await sending;
    if (!guard || !sameAccount(account)) co_return false;
    if (!reply) {
      failure = reply.error().message;
      break;
    }
    status = reply.value().statusCode;
    if (*status == 404) {
      // No shared books on this server: the listing is whole.
      qInfo().noquote() << "HTTP 404, api server doesn't support shared address book";
      co_return true;
    }
    QJsonObject object;
    failure = replyFailure(reply.value(), object);
    if (failure) break;
    if (object.contains("total") && total == 0) total = object.value("total").toInteger();
    const size_t before = profiles.size();
    if (object.value("data").isArray()) {
      for (const QJsonValue& value : object.value("data").toArray()) {
        std::optional<AbProfile> profile = AbProfile::fromJson(value.toObject());
        if (!value.isObject() || !profile) {
          failure = QString("a profile of the reply is malformed");
          break;
        }
        // Books are known by their names: a shared book under the personal (or the legacy) book's
        // name would take that book's place, and the account's own peers, their password hashes
        // among them, would then be written into a book other accounts read.
        if (profile->name == kPersonalBookName || profile->name == kLegacyBookName) {
          qWarning().noquote() << "a shared address book is named \"" + profile->name + "\": left out";
          continue;
        }
        auto same = std::find_if(profiles.begin(), profiles.end(),
                                 [&](const AbProfile& p) { return p.name == profile->name; });
        if (same != profiles.end()) {
          *same = *profile;
        } else {
          profiles.push_back(*profile);
        }
      }
      if (failure) break;
    }
    // A page that brings nothing new ends the list, whatever the total promised.
    if (qint64(page) * 100 >= total || profiles.size() == before) co_return true;
    ++page;
  }
  if (!guard) co_return false;
  qWarning().noquote() << "_getSharedAbProfiles err: " + failure.value_or(QString());
  setListPullError(failure.value_or(QString()), quiet, status);
  co_return false;
}

void AddressBookModel::setListPullError(const QString& error, bool quiet, std::optional<int> status) {
  if (!quiet) listPullError.set(translatedText("pull_ab_failed_tip") + ": " + translatedText(error));
  if (status == 401) signOutLocally();
}

void AddressBookModel::clearInMemory() {
  qInfo().noquote() << "reset ab model";
  books.set({});
  currentBookName.set({});
  listPullError.set({});
  pulledOnce = false;
  bookListReady = false;
}

QCoro::Task<> AddressBookModel::reset() {
  QPointer<AddressBookModel> guard = this;
  ++account_;
  pullRunning = false;
  // The next account may sign in to another server, with limits of its own.
  maxPeersPerBook = 0;
  clearInMemory();
  bridge::Bridge* core = window_.bridge();
  if (core) {
    QCoro::Task<BridgeResult<bridge::Unit>> clearing = core->mainClearAb();
    co_await clearing;
    if (!guard) co_return;
  }
  bookListReady = false;
}

QCoro::Task<> AddressBookModel::setCurrentName(QString name) {
  QPointer<AddressBookModel> guard = this;
  const QString old = currentBookName.value();
  if (book(name)) {
    currentBookName.set(name);
  } else if (book(kPersonalBookName)) {
    currentBookName.set(kPersonalBookName);
  } else if (book(kLegacyBookName)) {
    currentBookName.set(kLegacyBookName);
  } else {
    currentBookName.set({});
  }
  std::shared_ptr<BaseAb> now = book(currentBookName.value());
  if (now && !now->initialized) {
    QCoro::Task<> pulling = now->pullAb(false);
    co_await pulling;
    if (!guard) co_return;
  }
  refreshTab();
  if (old != currentBookName.value()) {
    fullSyncPending = true;
    saveCache();
  }
}

void AddressBookModel::trySetCurrentToLast() {
  bridge::Bridge* core = window_.bridge();
  if (!core) return;
  BridgeResult<QString> last = core->getLocalUiOption("current-ab-name");
  if (last && book(last.value())) currentBookName.set(last.value());
}

// ---- The cache

QJsonArray AddressBookModel::serializeCache() const {
  QJsonArray entries;
  for (const std::shared_ptr<BaseAb>& each : books.value()) {
    if (!each->isPersonal() && each->name() != currentBookName.value()) continue;
    const auto* ab = dynamic_cast<const Ab*>(each.get());
    QJsonArray peerArray;
    for (const Peer& peer : each->peers.value()) peerArray.append(peer.toCustomJson(each->isPersonal()));
    QJsonObject colors;
    for (auto it = each->tagColorMap.value().begin(); it != each->tagColorMap.value().end(); ++it) {
      colors.insert(it.key(), it.value());
    }
    entries.append(QJsonObject{{"guid", ab ? ab->profile().guid : QString()},
                               {"name", each->name()},
                               {"tags", QJsonArray::fromStringList(each->tags.value())},
                               {"peers", peerArray},
                               {"tag_colors", compact(colors)}});
  }
  return entries;
}

void AddressBookModel::saveCache() {
  bridge::Bridge* core = window_.bridge();
  if (!core) return;
  const QJsonObject document{{"access_token", localOption("access_token")}, {"ab_entries", serializeCache()}};
  [](bridge::Bridge* c, QString text) -> QCoro::Task<> {
    QCoro::Task<BridgeResult<bridge::Unit>> saving = c->mainSaveAb(text);
    BridgeResult<bridge::Unit> saved = co_await saving;
    if (!saved) qWarning().noquote() << "ab save:" + saved.error().message;
  }(core, compact(document));
}

void AddressBookModel::deserializeCache(const QJsonObject& document) {
  clearInMemory();
  const QJsonValue entries = document.value("ab_entries");
  if (!entries.isArray()) return;
  Books list;
  for (const QJsonValue& value : entries.toArray()) {
    if (!value.isObject()) continue;
    const QJsonObject entry = value.toObject();
    const QString name = entry.value("name").toString();
    std::shared_ptr<BaseAb> made;
    if (name == kLegacyBookName) {
      made = std::make_shared<LegacyAb>(*this, 0);
    } else {
      if (!entry.contains("name") || !entry.contains("guid")) continue;
      made = std::make_shared<Ab>(*this, AbProfile{entry.value("guid").toString(), name, {}, {}, 1},
                                  name == kPersonalBookName);
    }
    if (entry.value("tags").isArray()) {
      QStringList names;
      for (const QJsonValue& tag : entry.value("tags").toArray()) names.append(tag.toString());
      made->tags.set(names);
    }
    if (entry.value("peers").isArray()) {
      std::vector<Peer> peers;
      for (const QJsonValue& peer : entry.value("peers").toArray()) {
        if (std::optional<Peer> read = readPeer(peer.toObject())) peers.push_back(std::move(*read));
      }
      made->peers.set(std::move(peers));
    }
    if (entry.value("tag_colors").isString()) {
      const QJsonObject stored = QJsonDocument::fromJson(entry.value("tag_colors").toString().toUtf8()).object();
      QMap<QString, qint64> colors;
      for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (isInteger(it.value())) colors.insert(it.key(), it.value().toInteger());
      }
      made->tagColorMap.set(colors);
    }
    std::erase_if(list, [&](const std::shared_ptr<BaseAb>& b) { return b->name() == name; });
    list.push_back(std::move(made));
  }
  books.set(std::move(list));
  if (!entries.toArray().isEmpty()) callbackPeerUpdate();
}

QCoro::Task<> AddressBookModel::loadCache() {
  if (cacheLoaded) co_return;
  if (currentAbLoading()) co_return;
  // A pull that has started, still asking for the list or already done, holds newer books than
  // the cache; loading it then would put them back to the cached state.
  const auto pullCame = [this] { return currentAbLoading() || pullRunning || bookListReady; };
  if (pullCame()) co_return;
  cacheLoaded = true;
  const QString token = localOption("access_token");
  if (token.isEmpty()) co_return;
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QPointer<AddressBookModel> guard = this;
  QCoro::Task<BridgeResult<QString>> asking = core->mainLoadAb();
  const BridgeResult<QString> text = co_await asking;
  if (!guard || pullCame()) co_return;
  if (!text) {
    qWarning().noquote() << "load ab cache: " + text.error().message;
    co_return;
  }
  const QJsonObject document = QJsonDocument::fromJson(text.value().toUtf8()).object();
  if (document.isEmpty() || document.value("access_token").toString() != token) co_return;
  deserializeCache(document);
  legacyOnly.set(book(kLegacyBookName) != nullptr);
  trySetCurrentToLast();
  // The book tab's list reads the current book only when told: it shows the cached book now,
  // before the server has answered.
  refreshTab();
}

QCoro::Task<bool> AddressBookModel::changePersonalHashPassword(QString id, QString hash) {
  QPointer<AddressBookModel> guard = this;
  bool result = false;
  if (std::shared_ptr<BaseAb> personal = book(kPersonalBookName)) {
    QCoro::Task<bool> changing = personal->changePersonalHashPassword(id, hash);
    result = co_await changing;
    if (!guard) co_return result;
    QCoro::Task<> pulling = personal->pullAfterChange();
    co_await pulling;
    if (!guard) co_return result;
  } else if (std::shared_ptr<BaseAb> legacy = book(kLegacyBookName)) {
    QCoro::Task<bool> changing = legacy->changePersonalHashPassword(id, hash);
    result = co_await changing;
    if (!guard) co_return result;
  }
  saveCache();
  co_return result;
}

// ---- Recent sessions

bool AddressBookModel::currentMaySync() const {
  std::shared_ptr<BaseAb> now = book(currentBookName.value());
  if (!now) return false;
  if (const auto* ab = dynamic_cast<const Ab*>(now.get()); ab && !ab->personal()) {
    return ab->profile().rule == int(ShareRule::kReadWrite) || ab->profile().rule == int(ShareRule::kFullControl);
  }
  return true;
}

void AddressBookModel::onTick() {
  const int t = tickCount++;
  if (t % 6 != 0) return;
  if (!user_ || user_->userName.value().isEmpty() || !bookListReady || !current().initialized) return;
  if (!currentMaySync()) return;
  QCoro::Task<> syncing = syncFromRecentRun();
}

QCoro::Task<> AddressBookModel::syncFromRecentRun() {
  if (syncRunning) co_return;
  QPointer<AddressBookModel> guard = this;
  syncRunning = true;
  QCoro::Task<> syncing = syncFromRecentWithoutLock();
  co_await syncing;
  if (guard) syncRunning = false;
}

QCoro::Task<> AddressBookModel::syncFromRecentWithoutLock() {
  if (localOption("sync-ab-with-recent-sessions") != "Y") co_return;
  QPointer<AddressBookModel> guard = this;
  QCoro::Task<std::vector<Peer>> asking = getRecentPeers();
  std::vector<Peer> recent = co_await asking;
  if (!guard || recent.empty()) co_return;
  qDebug().noquote() << "sync from recent, len: " + QString::number(recent.size());
  if (!currentMaySync()) co_return;
  std::shared_ptr<BaseAb> now = book(currentBookName.value());
  if (now && now->initialized) {
    QCoro::Task<> syncing = now->syncFromRecent(std::move(recent));
    co_await syncing;
  }
}

QCoro::Task<std::vector<Peer>> AddressBookModel::getRecentPeers() {
  QPointer<AddressBookModel> guard = this;
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return {};
  QJsonArray filter;
  if (fullSyncPending) {
    fullSyncPending = false;
  } else {
    QCoro::Task<BridgeResult<QString>> asking = core->mainGetNewStoredPeers();
    const BridgeResult<QString> stored = co_await asking;
    if (!guard) co_return {};
    if (!stored) {
      qWarning().noquote() << "getRecentPeers: " + stored.error().message;
      co_return {};
    }
    if (stored.value().isEmpty()) co_return {};
    filter = QJsonDocument::fromJson(stored.value().toUtf8()).array();
    if (filter.isEmpty()) co_return {};
  }
  core = window_.bridge();
  if (!core) co_return {};
  QCoro::Task<BridgeResult<QString>> loading =
      core->mainLoadRecentPeersForAb(QString::fromUtf8(QJsonDocument(filter).toJson(QJsonDocument::Compact)));
  const BridgeResult<QString> answer = co_await loading;
  if (!guard) co_return {};
  if (!answer) {
    qWarning().noquote() << "getRecentPeers: " + answer.error().message;
    co_return {};
  }
  if (answer.value().isEmpty()) co_return {};
  std::vector<Peer> peers;
  for (const QJsonValue& value : QJsonDocument::fromJson(answer.value().toUtf8()).array()) {
    if (!value.isObject()) continue;
    if (std::optional<Peer> peer = readPeer(value.toObject())) peers.push_back(std::move(*peer));
  }
  co_return peers;
}

QCoro::Task<> AddressBookModel::setShouldAsync(bool on) {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QString value;
  if (on) {
    value = "Y";
  } else {
    BridgeResult<bool> custom = core->isCustomClient();
    value = custom && custom.value() ? "N" : "";
  }
  QPointer<AddressBookModel> guard = this;
  QCoro::Task<BridgeResult<bridge::Unit>> storing = core->mainSetLocalOption("sync-ab-with-recent-sessions", value);
  co_await storing;
  if (!guard) co_return;
  fullSyncPending = true;
  tickCount = 0;
}

// ---- Queries

QString AddressBookModel::abPullError() const {
  return listPullError.value().isEmpty() ? current().pullError.value() : listPullError.value();
}

QStringList AddressBookModel::addressBookNames() const {
  QStringList names;
  for (const std::shared_ptr<BaseAb>& each : books.value()) names.append(each->name());
  return names;
}

QStringList AddressBookModel::addressBooksCanWrite() const {
  QStringList names;
  for (const std::shared_ptr<BaseAb>& each : books.value()) {
    if (each->canWrite()) names.append(each->name());
  }
  return names;
}

QString AddressBookModel::translatedName(const QString& name) const {
  return name == kPersonalBookName || name == kLegacyBookName ? translatedText(name) : name;
}

QStringList AddressBookModel::idExistIn(const QString& id) const {
  QStringList names;
  for (const std::shared_ptr<BaseAb>& each : books.value()) {
    if (each->find(id)) names.append(each->name());
  }
  return names;
}

std::optional<Peer> AddressBookModel::find(const QString& id) const {
  const Peer* found = current().find(id);
  return found ? std::optional<Peer>(*found) : std::nullopt;
}

QString AddressBookModel::getPeerNote(const QString& id) const {
  const Peer* found = current().find(id);
  return found ? found->note : QString();
}

QStringList AddressBookModel::getPeerTags(const QString& id) const {
  const Peer* found = current().find(id);
  return found ? found->tags : QStringList();
}

std::vector<Peer> AddressBookModel::allPeers() const {
  std::vector<Peer> all;
  for (const std::shared_ptr<BaseAb>& each : books.value()) {
    for (const Peer& peer : each->peers.value()) all.push_back(Peer::copy(peer));
  }
  return all;
}

qint64 AddressBookModel::getCurrentAbTagColor(const QString& tag) const {
  if (tag == kUntagged) return kUntaggedColor;
  const QMap<QString, qint64>& colors = current().tagColorMap.value();
  if (colors.contains(tag)) return colors.value(tag);
  std::vector<QRgb> taken;
  for (qint64 color : colors) taken.push_back(QRgb(quint32(color)));
  return qint64(quint32(str2color2(tag, taken).rgba()));
}

std::optional<QString> AddressBookModel::getdefaultSharedPassword() const {
  const auto* ab = dynamic_cast<const Ab*>(&current());
  if (!ab || ab->personal()) return std::nullopt;
  const QJsonValue info = ab->profile().info;
  if (!info.isObject()) return std::nullopt;
  const QJsonValue password = info.toObject().value("password");
  if (password.isString() && !password.toString().isEmpty()) return password.toString();
  return std::nullopt;
}

bool AddressBookModel::isCurrentAbFull() const {
  bool full = false;
  const BaseAb& now = current();
  if (const auto* legacy = dynamic_cast<const LegacyAb*>(&now)) {
    full = legacy->isFull();
  } else if (dynamic_cast<const Ab*>(&now)) {
    full = maxPeersPerBook > 0 && int(now.peers.value().size()) >= maxPeersPerBook;
  }
  if (full) toast(translatedText("exceed_max_devices"));
  return full;
}

void AddressBookModel::clearPullErrors() {
  listPullError.set({});
  current().pullError.set({});
}

// ---- Edits

QCoro::Task<> AddressBookModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  std::shared_ptr<BaseAb> target;
  if (!name) {
    if (currentBookName.value() == kLegacyBookName) co_return;
    target = book(currentBookName.value());
  } else {
    if (*name == kLegacyBookName) co_return;
    target = book(*name);
  }
  if (!target) co_return;
  QCoro::Task<> pulling = target->pullAfterChange();
  co_await pulling;
}

QCoro::Task<> AddressBookModel::rereadEdited(std::shared_ptr<BaseAb> edited) {
  if (book(edited->name()) != edited) co_return;
  QCoro::Task<> pulling = pullNonLegacyAfterChange(edited->name());
  co_await pulling;
}

// What follows an edit is done to the book edited, which the user may have left (or signed out
// of) while its requests were out: re-reading, or changing the selection of, the book current
// by then would leave the edited one stale and alter another's filter.
#define VANTOR_AB_EDIT(call)                                      \
  QPointer<AddressBookModel> guard = this;                        \
  std::shared_ptr<BaseAb> target = book(currentBookName.value()); \
  if (!target) target = placeholder_;                             \
  QCoro::Task<bool> editing = target->call;                       \
  const bool result = co_await editing;                           \
  if (!guard) co_return result;                                   \
  QCoro::Task<> rereading = rereadEdited(target);                 \
  co_await rereading;                                             \
  if (!guard) co_return result;

QCoro::Task<bool> AddressBookModel::addTags(QStringList& tagNames) {
  tagNames.removeAll(kUntagged);
  const QStringList names = tagNames;
  VANTOR_AB_EDIT(addTags(names, {}))
  saveCache();
  co_return result;
}

QCoro::Task<bool> AddressBookModel::renameTag(QString oldName, QString newName) {
  VANTOR_AB_EDIT(renameTag(oldName, newName))
  // A refused rename leaves the selection alone: it would otherwise select another tag.
  if (result) {
    QStringList selected = target->selectedTags.value();
    for (QString& tag : selected) {
      if (tag == oldName) tag = newName;
    }
    target->selectedTags.set(selected);
  }
  saveCache();
  co_return result;
}

QCoro::Task<bool> AddressBookModel::setTagColor(QString tag, qint64 color) {
  VANTOR_AB_EDIT(setTagColor(tag, color))
  saveCache();
  co_return result;
}

QCoro::Task<bool> AddressBookModel::deleteTag(QString tag) {
  VANTOR_AB_EDIT(deleteTag(tag))
  // A deleted tag left selected would filter the list down to the peers holding it, none, with
  // no chip left to unselect it.
  if (result) {
    QStringList selected = target->selectedTags.value();
    selected.removeAll(tag);
    target->selectedTags.set(selected);
  }
  saveCache();
  co_return result;
}

QCoro::Task<bool> AddressBookModel::changeTagForPeers(QStringList ids, QStringList tagNames) {
  VANTOR_AB_EDIT(changeTagForPeers(ids, tagNames))
  refreshTab();
  saveCache();
  co_return result;
}

QCoro::Task<bool> AddressBookModel::changeAlias(QString id, QString alias) {
  VANTOR_AB_EDIT(changeAlias(id, alias))
  refreshTab();
  saveCache();
  co_return result;
}

QCoro::Task<bool> AddressBookModel::changeNote(QString id, QString note) {
  VANTOR_AB_EDIT(changeNote(id, note))
  refreshTab();
  co_return result;
}

#undef VANTOR_AB_EDIT

QCoro::Task<bool> AddressBookModel::changeSharedPassword(QString bookName, QString id, QString password) {
  std::shared_ptr<BaseAb> target = book(bookName);
  if (!target) co_return false;
  QPointer<AddressBookModel> guard = this;
  QCoro::Task<bool> changing = target->changeSharedPassword(id, password);
  const bool result = co_await changing;
  if (!guard) co_return result;
  QCoro::Task<> pulling = target->pullAfterChange();
  co_await pulling;
  co_return result;
}

QCoro::Task<std::optional<QString>> AddressBookModel::addPeersTo(QList<QJsonObject> peerObjects, QString bookName) {
  std::shared_ptr<BaseAb> target = book(bookName);
  if (!target) co_return "no such addressbook: " + bookName;
  QPointer<AddressBookModel> guard = this;
  for (QJsonObject& object : peerObjects) target->removeNonExistentTags(object);
  QCoro::Task<std::optional<QString>> adding = target->addPeers(peerObjects);
  const std::optional<QString> result = co_await adding;
  if (!guard) co_return result;
  QCoro::Task<> rereading = pullNonLegacyAfterChange(bookName);
  co_await rereading;
  if (!guard) co_return result;
  if (bookName == currentBookName.value()) refreshTab();
  fullSyncPending = true;
  saveCache();
  co_return result;
}

QCoro::Task<std::optional<QString>> AddressBookModel::addIdToCurrent(QString id, QString alias, QString password,
                                                                     QStringList tagNames, QString note) {
  if (current().find(id)) co_return id + " already exists in address book " + currentBookName.value();
  QJsonObject peer{{"id", id}, {"alias", alias}, {"tags", QJsonArray::fromStringList(tagNames)}};
  if (!password.isEmpty()) peer.insert("password", password);
  if (!note.isEmpty()) peer.insert("note", note);
  QPointer<AddressBookModel> guard = this;
  QCoro::Task<std::optional<QString>> adding = addPeersTo({peer}, currentBookName.value());
  const std::optional<QString> result = co_await adding;
  if (guard) fullSyncPending = true;
  co_return result;
}

QCoro::Task<bool> AddressBookModel::deletePeers(QStringList ids) {
  QPointer<AddressBookModel> guard = this;
  std::shared_ptr<BaseAb> target = book(currentBookName.value());
  if (!target) target = placeholder_;
  QCoro::Task<bool> deleting = target->deletePeers(ids);
  const bool result = co_await deleting;
  if (!guard) co_return result;
  QCoro::Task<> rereading = rereadEdited(target);
  co_await rereading;
  if (!guard) co_return result;
  // One reload serves both the book's list and the tab.
  refreshTab();
  saveCache();
  if (legacyOnly.value() && target->isPersonal()) QCoro::Task<> checking = readdCheck(ids);
  callbackPeerUpdate();
  co_return result;
}

QCoro::Task<> AddressBookModel::readdCheck(QStringList ids) {
  QPointer<AddressBookModel> guard = this;
  QCoro::Task<> waiting = window_.clock().sleep(kReaddCheckDelay);
  co_await waiting;
  if (!guard || localOption("sync-ab-with-recent-sessions") != "Y") co_return;
  for (const QString& id : ids) {
    bridge::Bridge* core = window_.bridge();
    if (!core) co_return;
    QCoro::Task<BridgeResult<bool>> asking = core->mainPeerExists(id);
    const BridgeResult<bool> exists = co_await asking;
    if (!guard) co_return;
    if (exists && exists.value()) {
      ToastOptions options;
      options.alignment = {0, 0.8};
      showToast(window_, translatedText("synced_peer_readded_tip"), options);
      fullSyncPending = true;
      co_return;
    }
  }
}

}  // namespace vantor::ui
