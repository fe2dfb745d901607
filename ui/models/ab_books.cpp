// The book kinds: their pulls, their edits and the reply rules every address-book request shares.
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorosignal.h>

#include <set>

#include "ui/common/name_colors.h"
#include "ui/models/ab_model.h"
#include "ui/models/group_model.h"

namespace vantor::ui {
namespace {

// Gives an empty string for a value that is neither an object nor an array, so callers pass
// containers or handle the plain kinds first, as errorText does.
QString jsonText(const QJsonValue& value) {
  if (value.isObject()) return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  if (value.isArray()) return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
  return {};
}

// The text form of a reply's "error" value.
QString errorText(const QJsonValue& value) {
  // A string comes back bare, without JSON quotes, so an empty "error" gives an empty text.
  if (value.isString()) return value.toString();
  // An absent value reads as "null" too. actionReplyError looks "error" up without testing for it,
  // so an object reply that lacks the key comes out there as the error "null".
  if (value.isNull() || value.isUndefined()) return "null";
  if (value.isBool()) return value.toBool() ? "true" : "false";
  if (value.isDouble()) return QString::number(value.toDouble());
  return jsonText(value);
}

bool isInteger(const QJsonValue& value) {
  return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
}

// "/api/..." on the API server, rebuilt from its scheme, host, port and path (a query or user
// part of the configured address is dropped).
QString rebuilt(const QString& api, const QString& path, const QList<std::pair<QString, QString>>& query = {}) {
  const QUrl base(api);
  QUrl url;
  url.setScheme(base.scheme());
  url.setHost(base.host());
  // port() is -1 when the address names none, and setPort(-1) leaves the port out again.
  url.setPort(base.port());
  url.setPath(base.path() + path);
  if (!query.isEmpty()) {
    QUrlQuery items;
    for (const auto& [key, value] : query) items.addQueryItem(key, value);
    url.setQuery(items);
  }
  return url.toString();
}

QString bodyOf(const QJsonObject& object) { return jsonText(object); }

}  // namespace

// Strict about types but not about presence: a missing or null field keeps its default, while a
// field of the wrong type rejects the whole profile.
std::optional<AbProfile> AbProfile::fromJson(const QJsonObject& json) {
  AbProfile profile;
  // The table pairs a key with the member it fills, so the three texts share one type check.
  const std::pair<const char*, QString*> texts[] = {
      {"guid", &profile.guid}, {"name", &profile.name}, {"owner", &profile.owner}};
  for (const auto& [key, field] : texts) {
    const QJsonValue value = json.value(key);
    if (value.isString()) {
      *field = value.toString();
    } else if (!value.isUndefined() && !value.isNull()) {
      return std::nullopt;
    }
  }
  // The note is checked for its type but not stored in the profile.
  const QJsonValue note = json.value("note");
  if (!note.isUndefined() && !note.isNull() && !note.isString()) return std::nullopt;
  // Taken over as it is, whatever its JSON type, so a reader of info has to check the type itself.
  profile.info = json.value("info");
  const QJsonValue rule = json.value("rule");
  // 2 and 2.0 are accepted as 2; 2.5 or the text "2" rejects the profile.
  if (isInteger(rule)) {
    profile.rule = int(rule.toInteger());
  } else if (!rule.isUndefined() && !rule.isNull()) {
    return std::nullopt;
  }
  return profile;
}

// Returns nothing when the body is a JSON object, and the error text otherwise, with the object
// left untouched. The status does not decide success: an object sent with status 500 decodes well,
// so callers still have to look at "error" and at the status.
std::optional<QString> decodeReplyObject(const QString& body, int status, QJsonObject& object) {
  QJsonParseError parsed{};
  const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &parsed);
  if (parsed.error == QJsonParseError::NoError && document.isObject()) {
    object = document.object();
    return std::nullopt;
  }
  // A short body is shown as it came, since it often is the server's own message: status 502 with
  // "Bad Gateway" gives "HTTP 502, Bad Gateway". An empty body, or one of 128 characters or more,
  // is replaced by the parser's message.
  QString detail = (!body.isEmpty() && body.size() < 128) ? body
                   : parsed.error != QJsonParseError::NoError ? parsed.errorString()
                                                              : QString("the reply is not a JSON object");
  if (status == 200) return detail;
  return "HTTP " + QString::number(status) + ", " + detail;
}

// An empty result means success, and it takes status 200 with an empty body to get one. Status 500
// without a body gives "HTTP 500", 403 with the plain text "denied" gives "HTTP 403, denied", and
// 200 with "ok" still counts as an error, "ok".
QString actionReplyError(const HttpResponse& reply) {
  if (reply.statusCode == 200 && reply.body.isEmpty()) return {};
  QString text;
  const QJsonDocument document = QJsonDocument::fromJson(reply.body.toUtf8());
  if (document.isObject()) text = errorText(document.object().value("error"));
  if (text.isEmpty()) {
    if (reply.statusCode != 200) text = "HTTP " + QString::number(reply.statusCode);
    if (!reply.body.isEmpty()) {
      if (!text.isEmpty()) text += ", ";
      text += reply.body;
    }
    if (text.isEmpty()) text = "unknown error";
  }
  return text;
}

// ---- BaseAb

BaseAb::BaseAb(AddressBookModel& model) : model_(&model), account_(model.account()) {}

// Runs one read at a time. A call made during a read returns at once, without waiting for that
// read and without asking for another; pullAfterChange is the call that makes sure a later read
// follows.
QCoro::Task<> BaseAb::pullAb(bool quiet) {
  if (pulling) co_return;
  pulling = true;
  // A quiet pull shows no loading state and leaves an earlier pullError standing.
  if (!quiet) {
    loading.set(true);
    pullError.set({});
  }
  // Stays false while the read is on its way and then takes the result of the last read, so a
  // failed reread clears it even if the first read went well.
  initialized = false;
  qDebug().noquote() << "pull ab \"" + name() + "\"";
  QCoro::Task<bool> pulled = pullAbImpl(quiet);
  initialized = co_await pulled;
  // Noted before the loop clears the flag, because the refresh at the end depends on it.
  const bool reread = rereadWhenPulled_;
  // The flag is cleared before the read starts, so a change that arrives during a reread sets it
  // again and brings one more round. Clearing it after the read would lose that change.
  while (rereadWhenPulled_) {
    rereadWhenPulled_ = false;
    QCoro::Task<bool> again = pullAbImpl(true);
    initialized = co_await again;
  }
  loading.set(false);
  pulling = false;
  if (reread && model_) {
    // The edit's own refresh came before this read: the tab and the cache follow it now.
    model_->refreshTab();
    model_->saveCache();
  }
}

// A read already on its way may have been answered before the change, so its result cannot be
// relied on. The flag makes the running pullAb read once more; this call then returns before that
// reread has happened.
QCoro::Task<> BaseAb::pullAfterChange() {
  if (pulling) {
    rereadWhenPulled_ = true;
    co_return;
  }
  QCoro::Task<> reading = pullAb(true);
  co_await reading;
}

// Keeps the tags this book knows: with "a" as the book's sole tag, ["a","gone"] becomes ["a"]. An
// absent "tags" stays absent, and one that is not an array is removed.
void BaseAb::removeNonExistentTags(QJsonObject& peer) const {
  const QJsonValue given = peer.take("tags");
  if (!given.isArray()) return;
  QJsonArray kept;
  for (const QJsonValue& tag : given.toArray()) {
    if (tag.isString() && tagContainBy(tag.toString())) kept.append(tag);
  }
  peer.insert("tags", kept);
}

// The pointer leads into the list that peers holds, so it must not be kept across a peers.set or a
// co_await, during which the list may be replaced.
const Peer* BaseAb::find(const QString& id) const {
  for (const Peer& peer : peers.value()) {
    if (peer.id == id) return &peer;
  }
  return nullptr;
}

// The colour follows from the tag's name and from the colours already taken. It passes through
// quint32 so that an opaque colour stays positive: 0xFF000000 becomes 4278190080, not a negative
// number.
qint64 BaseAb::freeColorFor(const QString& tag, const QMap<QString, qint64>& taken) const {
  std::vector<QRgb> used;
  for (qint64 color : taken) used.push_back(QRgb(quint32(color)));
  return qint64(quint32(str2color2(tag, used).rgba()));
}

// A quiet read leaves no message behind, which afterFetch relies on as well.
void BaseAb::fetchFailed(const QString& error, bool quiet) {
  if (quiet || !model_) return;
  pullError.set(model_->translatedText("pull_ab_failed_tip") + ": " + model_->translatedText(error));
}

// Must run after fetchFailed, since it takes a set pullError as the sign of a reported failure. A
// quiet read that gets a 401 therefore signs nobody out, unless an error from an earlier pull
// still stands.
void BaseAb::afterFetch(int lastStatus) {
  // A book the model no longer holds belonged to an account that is gone: its refusal is no
  // reason to sign out the one signed in now.
  if (model_ && !pullError.value().isEmpty() && lastStatus == 401 && model_->book(name()).get() == this) {
    model_->signOutLocally();
  }
}

// ---- Ab

Ab::Ab(AddressBookModel& model, AbProfile profile, bool personal)
    : BaseAb(model), profile_(std::move(profile)), personal_(personal) {}

// Peers and tags are fetched and stored independently: the tags are asked for even when the peers
// failed, and the half that succeeded is kept. The book counts as pulled when both came. If both
// fail, the message of the tags replaces that of the peers.
QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
  std::vector<Peer> fresh;
  int status = 0;
  QCoro::Task<std::optional<QString>> fetching = fetchPeers(fresh, status);
  const std::optional<QString> peersFailed = co_await fetching;
  if (peersFailed) fetchFailed(*peersFailed, quiet);
  afterFetch(status);
  // A failed fetch keeps the peers shown so far (pulled or cached): the book is not emptied,
  // nor cut to the pages that came, by a server that could not answer this time.
  if (!peersFailed) peers.set(std::move(fresh));
  QStringList names;
  QMap<QString, qint64> colors;
  // Reset so that a tag request that gets no reply does not hand the peers' 401 to the second
  // afterFetch.
  status = 0;
  QCoro::Task<std::optional<QString>> fetchingTags = fetchTags(names, colors, status);
  const std::optional<QString> tagsFailed = co_await fetchingTags;
  if (tagsFailed) fetchFailed(*tagsFailed, quiet);
  afterFetch(status);
  if (!tagsFailed) {
    tags.set(names);
    tagColorMap.set(colors);
  }
  co_return !peersFailed && !tagsFailed;
}

// Reads the book in pages of 100, counted from 1. With a total of 250 it asks for pages 1, 2 and 3
// and stops, since 300 is not below 250. After a failure the list may hold the pages read so far,
// so the caller has to discard it. lastStatus keeps its value when a request gets no reply.
QCoro::Task<std::optional<QString>> Ab::fetchPeers(std::vector<Peer>& into, int& lastStatus) {
  if (!model_) co_return QString("no model");
  QCoro::Task<QString> asking = model_->apiServer();
  const QString api = co_await asking;
  int page = 0;
  qint64 total = 0;
  size_t before = 0;
  do {
    ++page;
    before = into.size();
    // Checked in each round, since model_ may have been cleared while the previous request was
    // waiting.
    if (!model_) co_return QString("no model");
    const QString url = rebuilt(api, "/api/ab/peers",
                                {{"current", QString::number(page)}, {"pageSize", "100"}, {"ab", profile_.guid}});
    QCoro::Task<BridgeResult<HttpResponse>> sending = model_->send(HttpMethod::kPost, url, model_->headers(true), {});
    const BridgeResult<HttpResponse> reply = co_await sending;
    if (!reply) co_return reply.error().message;
    lastStatus = reply.value().statusCode;
    QJsonObject object;
    if (std::optional<QString> bad = decodeReplyObject(reply.value().body, lastStatus, object)) co_return bad;
    // The presence of the key decides: an "error" of null is a failure too, with the text "null".
    if (object.contains("error")) co_return errorText(object.value("error"));
    if (lastStatus != 200) co_return "HTTP " + QString::number(lastStatus);
    // A reply without "total" brings no peers and ends the loop: on the first page total is still
    // 0, and on a later one the list has not grown.
    if (object.contains("total")) {
      // The first total that is not zero holds for the whole read; what later pages say about it
      // is ignored.
      if (total == 0) total = object.value("total").toInteger();
      const QJsonValue data = object.value("data");
      if (data.isArray()) {
        for (const QJsonValue& element : data.toArray()) {
          std::optional<Peer> peer = readPeer(element.toObject());
          // toObject() turns an element that is no object into an empty one, hence the separate
          // isObject test. One malformed peer fails the whole fetch, and the caller then keeps the
          // list it had.
          if (!element.isObject() || !peer) co_return QString("a peer of the reply is malformed");
          // The server's list can shift between two page requests and deliver a peer twice. The
          // later copy replaces the earlier one in its place, so ids stay unique and the list does
          // not grow.
          auto same = std::find_if(into.begin(), into.end(), [&](const Peer& p) { return p.id == peer->id; });
          if (same != into.end()) {
            *same = std::move(*peer);
          } else {
            into.push_back(std::move(*peer));
          }
        }
      }
    }
  } while (qint64(page) * 100 < total && into.size() > before);  // a page bringing nothing new ends the book
  co_return std::nullopt;
}

// The reply is a bare array, so decodeReplyObject does not fit here. An object such as
// {"error":"denied"} fails the array test and is shown as its short body.
QCoro::Task<std::optional<QString>> Ab::fetchTags(QStringList& names, QMap<QString, qint64>& colors,
                                                  int& lastStatus) {
  if (!model_) co_return QString("no model");
  QCoro::Task<QString> asking = model_->apiServer();
  const QString api = co_await asking;
  if (!model_) co_return QString("no model");
  QCoro::Task<BridgeResult<HttpResponse>> sending =
      model_->send(HttpMethod::kPost, rebuilt(api, "/api/ab/tags/" + profile_.guid), model_->headers(true), {});
  const BridgeResult<HttpResponse> reply = co_await sending;
  if (!reply) co_return reply.error().message;
  lastStatus = reply.value().statusCode;
  const QString& body = reply.value().body;
  QJsonParseError parsed{};
  const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &parsed);
  if (parsed.error != QJsonParseError::NoError || !document.isArray()) {
    QString detail = (!body.isEmpty() && body.size() < 128) ? body : parsed.errorString();
    co_return lastStatus == 200 ? detail : "HTTP " + QString::number(lastStatus) + ", " + detail;
  }
  // A well-formed array does not make up for a status other than 200.
  if (lastStatus != 200) co_return "HTTP " + QString::number(lastStatus);
  for (const QJsonValue& element : document.array()) {
    const QJsonObject tag = element.toObject();
    const QString name = tag.value("name").toString();
    // An element that is no object ends here as well: it reads as an empty object, which has no
    // colour.
    if (!isInteger(tag.value("color"))) co_return "the colour of tag " + name + " is not an integer";
    // A repeated name is listed once, and its last colour wins.
    if (!names.contains(name)) names.append(name);
    colors.insert(name, tag.value("color").toInteger());
  }
  co_return std::nullopt;
}

// Has three outcomes: nothing when the request was not sent or got no reply, an empty text when
// the server accepted the edit, and the server's error text otherwise. The parameters are taken by
// value because the coroutine uses them after its first suspension.
QCoro::Task<std::optional<QString>> Ab::edit(HttpMethod method, QString path, QString body, QString logText) {
  if (!model_) co_return std::nullopt;
  QCoro::Task<QString> asking = model_->apiServer();
  const QString api = co_await asking;
  if (!model_) co_return std::nullopt;
  // An edit of a signed-out account's book (the rest of a batch, or one that was still asking for
  // the server) is dropped: sent now it would act with the next account's token.
  if (!model_->sameAccount(account_)) {
    lastSendError_ = "the account was signed out";
    qWarning().noquote() << logText + lastSendError_;
    co_return std::nullopt;
  }
  // The guid is appended directly, so a path given to edit has to end with a slash.
  QCoro::Task<BridgeResult<HttpResponse>> sending =
      model_->send(method, api + path + profile_.guid, model_->headers(false), body);
  const BridgeResult<HttpResponse> reply = co_await sending;
  if (!reply) {
    qWarning().noquote() << logText + reply.error().message;
    // Kept for addPeers, which has to name the reason where edit returns nothing.
    lastSendError_ = reply.error().message;
    co_return std::nullopt;
  }
  co_return actionReplyError(reply.value());
}

// Reduces the three outcomes of edit to true or false. A refusal by the server is shown as a
// toast, while a request that got no reply is merely logged by edit.
QCoro::Task<bool> Ab::flagEdit(HttpMethod method, QString path, QString body, QString logText) {
  QCoro::Task<std::optional<QString>> editing = edit(method, path, body, logText);
  const std::optional<QString> error = co_await editing;
  if (!error) co_return false;
  if (!error->isEmpty()) {
    if (model_) model_->toast(*error);
    co_return false;
  }
  co_return true;
}

// The body has to name the peer by "id" beside the fields to change. The local list stays as it
// is, so the change shows here once the book is pulled again.
QCoro::Task<bool> Ab::updatePeer(QJsonObject body, QString logText) {
  QCoro::Task<bool> editing = flagEdit(HttpMethod::kPut, "/api/ab/peer/update/", bodyOf(body), logText);
  co_return co_await editing;
}

// Sends one request per peer and stops at the first failure; the peers sent before it stay added
// on the server. The list is changed in place, so it has to outlive the coroutine.
QCoro::Task<std::optional<QString>> Ab::addPeers(QList<QJsonObject>& peerObjects) {
  // The limit counts the book as last pulled: it does not grow during the batch.
  const size_t held = peers.value().size();
  for (QJsonObject& object : peerObjects) {
    // Comes before the limit test, so peers the book already has do not trip the limit.
    if (find(object.value("id").toString())) continue;
    // With a limit of 100 and 99 peers held, a batch of five new ones is sent whole, because 99 is
    // compared each time. A limit of 0 or less means none.
    if (model_ && model_->maxPeersPerBook > 0 && held >= size_t(model_->maxPeersPerBook)) {
      co_return model_->translatedText("exceed_max_devices");
    }
    // A personal book carries hashes and a shared one passwords; the field that does not belong to
    // the book's kind is taken out before sending.
    object.remove(personal_ ? "password" : "hash");
    QCoro::Task<std::optional<QString>> adding =
        edit(HttpMethod::kPost, "/api/ab/peer/add/", bodyOf(object), "addPeers err: ");
    const std::optional<QString> error = co_await adding;
    if (!error) co_return lastSendError_;
    if (!error->isEmpty()) co_return error;
  }
  co_return std::nullopt;
}

QCoro::Task<bool> Ab::deletePeers(QStringList ids) {
  QCoro::Task<bool> deleting =
      flagEdit(HttpMethod::kDelete, "/api/ab/peer/", jsonText(QJsonArray::fromStringList(ids)), "deletePeers err: ");
  co_return co_await deleting;
}

QCoro::Task<bool> Ab::changeAlias(QString id, QString alias) {
  QCoro::Task<bool> updating = updatePeer({{"id", id}, {"alias", alias}}, "changeAlias err: ");
  co_return co_await updating;
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note) {
  QCoro::Task<bool> updating = updatePeer({{"id", id}, {"note", note}}, "changeNote err: ");
  co_return co_await updating;
}

// The given tags replace those the peer had. Peers are updated one by one, and a failure leaves
// the earlier ones changed and the later ones untouched.
QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList tagNames) {
  for (const QString& id : ids) {
    QCoro::Task<bool> updating =
        updatePeer({{"id", id}, {"tags", QJsonArray::fromStringList(tagNames)}}, "changeTagForPeers err: ");
    if (!co_await updating) co_return false;
  }
  co_return true;
}

// Refused for a personal book without a request; changePersonalHashPassword is its counterpart
// there.
QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password) {
  if (personal_) co_return false;
  QCoro::Task<bool> updating = updatePeer({{"id", id}, {"password", password}}, "changeSharedPassword err: ");
  co_return co_await updating;
}

QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
  if (!personal_) co_return false;
  // A peer this book does not hold needs no update, so that counts as success.
  if (!find(id)) co_return true;
  QCoro::Task<bool> updating = updatePeer({{"id", id}, {"hash", hash}}, "changeSharedPassword err: ");
  co_return co_await updating;
}

// One request per tag, stopping at the first failure; tags sent before it stay added. A colour
// given by the caller comes before one worked out from the name.
QCoro::Task<bool> Ab::addTags(QStringList tagNames, QMap<QString, qint64> colors) {
  for (const QString& tag : tagNames) {
    const qint64 color = colors.contains(tag) ? colors.value(tag) : freeColorFor(tag, tagColorMap.value());
    QCoro::Task<bool> adding =
        flagEdit(HttpMethod::kPost, "/api/ab/tag/add/", bodyOf({{"name", tag}, {"color", color}}), "addTags err: ");
    if (!co_await adding) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName) {
  // Compared with the tags last pulled. Renaming a tag to the name it already has is refused here
  // too.
  if (tags.value().contains(newName)) {
    if (model_) model_->toast("Tag " + newName + " already exists");
    co_return false;
  }
  QCoro::Task<bool> renaming = flagEdit(HttpMethod::kPut, "/api/ab/tag/rename/",
                                        bodyOf({{"old", oldName}, {"new", newName}}), "renameTag err: ");
  co_return co_await renaming;
}

QCoro::Task<bool> Ab::setTagColor(QString tag, qint64 color) {
  QCoro::Task<bool> updating = flagEdit(HttpMethod::kPut, "/api/ab/tag/update/",
                                        bodyOf({{"name", tag}, {"color", color}}), "setTagColor err: ");
  co_return co_await updating;
}

QCoro::Task<bool> Ab::deleteTag(QString tag) {
  QCoro::Task<bool> deleting =
      flagEdit(HttpMethod::kDelete, "/api/ab/tag/", jsonText(QJsonArray{tag}), "deleteTag err: ");
  co_return co_await deleting;
}

QCoro::Task<> Ab::syncFromRecent(std::vector<Peer> recent) {
  bool refresh = false;
  bool hashChanged = false;
  // Each peer is looked up, and its news kept, in the list as it is at that moment: a read or an
  // edit may replace the list while an update is on its way, and a peer it took out stays out.
  QStringList ids;
  // The ids are copied first, because peers.set in the loop, or another coroutine during the
  // await, replaces the list that would otherwise be walked.
  for (const Peer& p : peers.value()) ids.append(p.id);
  for (const QString& id : ids) {
    auto r = std::find_if(recent.begin(), recent.end(), [&](const Peer& each) { return each.id == id; });
    if (r == recent.end()) continue;
    std::vector<Peer> mine = peers.value();
    auto p = std::find_if(mine.begin(), mine.end(), [&](const Peer& each) { return each.id == id; });
    if (p == mine.end()) continue;
    QJsonObject changes;
    // A peer whose sameServer is true keeps its names; just the hash below may still change.
    if (p->sameServer != true) {
      const std::pair<const char*, QString Peer::*> fields[] = {
          {"username", &Peer::username}, {"hostname", &Peer::hostname}, {"platform", &Peer::platform}};
      for (const auto& [key, field] : fields) {
        // An empty recent value does not erase what the book knows.
        if (!((*r).*field).isEmpty() && (*r).*field != (*p).*field) {
          (*p).*field = (*r).*field;
          changes.insert(key, (*p).*field);
        }
      }
    }
    if (personal_ && !r->hash.isEmpty() && r->hash != p->hash) {
      p->hash = r->hash;
      changes.insert("hash", p->hash);
      hashChanged = true;
    }
    // Nothing new for this peer, so the copied list is dropped and no request is sent.
    if (changes.isEmpty()) continue;
    // The book keeps what was learnt, also when the update fails; the next sync tries again.
    peers.set(std::move(mine));
    // Added after the emptiness test, as the id alone would make each peer look changed.
    changes.insert("id", id);
    QCoro::Task<std::optional<QString>> syncing =
        edit(HttpMethod::kPut, "/api/ab/peer/update/", bodyOf(changes), "syncFromRecent err: ");
    const std::optional<QString> error = co_await syncing;
    // Without a reply, or with the account signed out, the remaining updates would fare no better,
    // so the sync ends. A refusal, in contrast, concerns one peer: it is logged and the loop goes
    // on.
    if (!model_ || !error) co_return;
    if (error->isEmpty()) {
      refresh = true;
    } else {
      qWarning().noquote() << "syncOnePeer errMsg: " + *error;
    }
  }
  if (!model_) co_return;
  // Peers the server refused do not call for a refresh, nor does a book that is not the one being
  // shown.
  if (refresh && model_->currentBookName.value() == profile_.name) model_->refreshTab();
  if (hashChanged) model_->saveCache();
}

// ---- LegacyAb

QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
  // Reads the whole book with one GET. Its return value says whether a book was read, while
  // readFromServer_ says whether edits may be pushed; the two differ for an account that has no
  // book.
  if (!model_) co_return false;
  QCoro::Task<QString> asking = model_->apiServer();
  const QString api = co_await asking;
  if (!model_) co_return false;
  HttpHeaders headers = model_->headers(false);
  headers["Accept-Encoding"] = "gzip";
  // The book read replaces the local one, so it must not be older: the edits made before it
  // are pushed first, and one made while it was on its way makes it read again once pushed.
  // Otherwise the edit would vanish here, and the next push would take it off the server too.
  std::shared_ptr<PushTurns> turns = turns_;
  std::optional<BridgeResult<HttpResponse>> answer;
  for (;;) {
    while (turns->finished < turns->issued) co_await qCoro(turns.get(), &PushTurns::advanced);
    if (!model_) co_return false;
    // The number of pushes begun so far. If it is 3 here and 4 once the reply is in, an edit was
    // pushed meanwhile: the reply is dropped, the loop waits until finished reaches 4 and asks
    // again.
    const int edits = turns->issued;
    QCoro::Task<BridgeResult<HttpResponse>> sending = model_->send(HttpMethod::kGet, api + "/api/ab", headers, {});
    answer.emplace(co_await sending);
    if (!model_) co_return false;
    if (turns->issued == edits) break;
  }
  const BridgeResult<HttpResponse>& reply = *answer;
  int status = 0;
  std::optional<QString> failure;
  bool result = false;
  // The server's word that the account has no book ("null", or nothing with status 200) is a
  // read too: a push then takes nothing of the server's away.
  bool holdsNone = false;
  if (!reply) {
    failure = reply.error().message;
  } else {
    status = reply.value().statusCode;
    const QString& body = reply.value().body;
    // "null" empties the local lists, while an empty body below leaves them as they are.
    if (body.toLower() == "null") {
      tags.set({});
      tagColorMap.set({});
      peers.set({});
      holdsNone = true;
    } else if (body.isEmpty()) {
      holdsNone = status == 200;
    } else {
      QJsonObject object;
      failure = decodeReplyObject(body, status, object);
      if (!failure && object.contains("error")) failure = errorText(object.value("error"));
      if (!failure && object.contains("data")) {
        const QJsonValue devices = object.value("licensed_devices");
        // Stored before readBook runs, because readBook cuts the list to this limit.
        if (isInteger(devices)) limit_ = int(devices.toInteger());
        const QJsonValue data = object.value("data");
        if (!data.isString()) {
          failure = QString("the book is not a text");
        } else {
          // The book is JSON text inside the JSON reply, so it is parsed a second time.
          const QJsonDocument book = QJsonDocument::fromJson(data.toString().toUtf8());
          if (book.isObject()) {
            failure = readBook(book.object());
          } else if (!book.isNull() && !book.isEmpty()) {
            failure = QString("the book is not a JSON object");
          }
          result = !failure;
        }
      }
    }
  }
  if (failure) {
    fetchFailed(*failure, quiet);
    result = false;
  }
  // A later failed read does not take the flag back: once the book has been read, edits stay
  // possible.
  if (result || holdsNone) {
    readFromServer_ = true;
  } else {
    readFailure_ = failure.value_or(status == 200 ? QString("the server sent no address book")
                                                  : "HTTP " + QString::number(status));
  }
  afterFetch(status);
  co_return result;
}

// Guards the edits: a push sends the whole book, so pushing lists that were never read would
// replace the server's book with an incomplete one. Each edit awaits this before it copies the
// lists, since the read may replace them.
QCoro::Task<bool> LegacyAb::readBeforeEdit(bool toastIfFail) {
  if (readFromServer_) co_return true;
  QCoro::Task<bool> reading = pullAbImpl(true);
  // The result is ignored on purpose of the flag below: for an account without a book pullAbImpl
  // returns false, yet editing is allowed.
  co_await reading;
  if (!model_) co_return false;
  if (readFromServer_) co_return true;
  qWarning().noquote() << "legacy address book not read, the edit is not pushed: " + readFailure_;
  // Set also when no toast is wanted, so a silent edit leaves its failure readable.
  pushError.set(model_->translatedText("push_ab_failed_tip") + ": " + model_->translatedText(readFailure_));
  if (toastIfFail) model_->toast(pushError.value());
  co_return false;
}

// Works on local values and stores them at the end, so a malformed book leaves the lists shown so
// far untouched.
std::optional<QString> LegacyAb::readBook(const QJsonObject& book) {
  // The online state is carried over by id from the present list, as the peers read here replace
  // it.
  std::set<QString> online;
  for (const Peer& peer : peers.value()) {
    if (peer.online) online.insert(peer.id);
  }
  QStringList names;
  if (book.value("tags").isArray()) {
    for (const QJsonValue& tag : book.value("tags").toArray()) names.append(tag.toVariant().toString());
  }
  std::vector<Peer> read;
  if (book.value("peers").isArray()) {
    for (const QJsonValue& element : book.value("peers").toArray()) {
      std::optional<Peer> peer = readPeer(element.toObject());
      // The book is pushed back whole after every edit: one left out here would be taken off the
      // server by the next push.
      if (!element.isObject() || !peer) return QString("a peer of the book is malformed");
      read.push_back(std::move(*peer));
    }
  }
  if (limit_ > 0 && int(read.size()) > limit_) read.resize(size_t(limit_));
  for (Peer& peer : read) peer.online = online.count(peer.id) > 0;
  QMap<QString, qint64> colors;
  // The colours are once more JSON text, inside the book. If that text cannot be parsed, the map
  // stays empty and the loop below gives the tags colours.
  if (book.value("tag_colors").isString()) {
    const QJsonObject stored = QJsonDocument::fromJson(book.value("tag_colors").toString().toUtf8()).object();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
      if (isInteger(it.value())) colors.insert(it.key(), it.value().toInteger());
    }
  }
  for (const QString& tag : names) {
    // The new colour goes into the map at once, so the next tag without one sees it as taken.
    if (!colors.contains(tag)) colors.insert(tag, freeColorFor(tag, colors));
  }
  tags.set(names);
  peers.set(std::move(read));
  tagColorMap.set(colors);
  return std::nullopt;
}

// Not a pure conversion: tags without a colour get one, and tagColorMap keeps it, so the colour
// sent is also the colour shown here.
QJsonObject LegacyAb::writeBook() {
  QMap<QString, qint64> colors = tagColorMap.value();
  for (const QString& tag : tags.value()) {
    if (!colors.contains(tag)) colors.insert(tag, freeColorFor(tag, colors));
  }
  tagColorMap.set(colors);
  QJsonArray peerArray;
  for (const Peer& peer : peers.value()) peerArray.append(peer.toCustomJson(true));
  QJsonObject colorObject;
  for (auto it = colors.begin(); it != colors.end(); ++it) colorObject.insert(it.key(), it.value());
  // The counterpart of readBook: tags and peers are arrays, but tag_colors is text such as
  // {"a":255}. A change to this shape has to be made in both.
  return {{"tags", QJsonArray::fromStringList(tags.value())},
          {"peers", peerArray},
          {"tag_colors", jsonText(colorObject)}};
}

// Sends the lists as they are now, so callers store their edit first. A failed push does not undo
// it: the edit stays in the lists and goes out with the next push, unless a read replaces them
// before that.
QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  qDebug().noquote() << QString("pushAb: toastIfFail:%1, toastIfSucc:%2").arg(toastIfFail).arg(toastIfSucc);
  if (!model_ || !model_->user() || model_->user()->userName.value().isEmpty()) co_return false;
  // The book text is taken now, in edit order; the request waits for the pushes before it so
  // that a slow older push cannot land after a newer one.
  pushError.set({});
  model_->refreshTab();
  const QString body = bodyOf({{"data", jsonText(writeBook())}});
  // The book's own account: an edit that waited for its read past a sign-out is pushed by nobody.
  const int account = account_;
  std::shared_ptr<PushTurns> turns = turns_;
  // Turns count from 0: the first push gets 0 and goes at once, the second gets 1 and waits until
  // finished is 1. No co_await lies between taking the text and taking the number, so both follow
  // the same order.
  const int myTurn = turns->issued++;
  while (turns->finished < myTurn) co_await qCoro(turns.get(), &PushTurns::advanced);
  bool ok = false;
  if (model_) {
    QCoro::Task<QString> asking = model_->apiServer();
    const QString api = co_await asking;
    // A push that waited its turn past a sign-out carries the old account's book: sent now, with
    // the next account's token, it would take that account's book's place on the server.
    if (model_ && model_->sameAccount(account)) {
      QCoro::Task<BridgeResult<HttpResponse>> sending =
          model_->send(HttpMethod::kPost, api + "/api/ab", model_->headers(false), body);
      const BridgeResult<HttpResponse> reply = co_await sending;
      std::optional<QString> failure;
      if (!reply) {
        failure = reply.error().message;
      } else {
        const int status = reply.value().statusCode;
        const QString& text = reply.value().body;
        // An empty body or "null" with status 200 is success. Other replies have to be an object
        // without "error", and still need status 200.
        if (!(status == 200 && (text.isEmpty() || text.toLower() == "null"))) {
          QJsonObject object;
          failure = decodeReplyObject(text, status, object);
          if (!failure && object.contains("error")) failure = errorText(object.value("error"));
          if (!failure && status != 200) failure = "HTTP " + QString::number(status);
        }
      }
      ok = !failure;
      if (model_) {
        if (failure) pushError.set(model_->translatedText("push_ab_failed_tip") + ": " + model_->translatedText(*failure));
        if (!ok && toastIfFail) model_->toast(pushError.value());
        if (ok && toastIfSucc) model_->toast(model_->translatedText("Successful"), false);
      }
    }
  }
  // Reached also when the model is gone or the account has changed. A co_return added between
  // taking the turn and this line would leave later pushes and reads waiting forever.
  ++turns->finished;
  // Comes after the count, because the waiting coroutines test finished again when they wake.
  emit turns->advanced();
  co_return ok;
}

// Merges the whole batch into a copy of the list and pushes once, where Ab sends a request per
// peer.
QCoro::Task<std::optional<QString>> LegacyAb::addPeers(QList<QJsonObject>& peerObjects) {
  QCoro::Task<bool> reading = readBeforeEdit(true);
  if (!co_await reading) co_return QString("Failed to push to server");
  bool full = false;
  std::vector<Peer> mine = peers.value();
  for (QJsonObject& object : peerObjects) {
    // The copy grows with the batch: with a limit of 100 and 98 peers held, two of three new ones
    // are added and the third sets full. The test comes before the lookup, so a full book does not
    // take updates of known peers either.
    if (limit_ > 0 && int(mine.size()) >= limit_) {
      full = true;
      break;
    }
    object.remove("password");
    std::optional<Peer> read = readPeer(object);
    if (!read) continue;
    auto same = std::find_if(mine.begin(), mine.end(), [&](const Peer& p) { return p.id == read->id; });
    if (same == mine.end()) {
      mine.push_back(*read);
      continue;
    }
    // For a known peer the new values win where they are not empty. The alias is the exception:
    // one already set is kept.
    if (!read->hash.isEmpty()) same->hash = read->hash;
    if (!read->username.isEmpty()) same->username = read->username;
    if (!read->hostname.isEmpty()) same->hostname = read->hostname;
    if (!read->platform.isEmpty()) same->platform = read->platform;
    if (same->alias.isEmpty()) same->alias = read->alias;
    // Fields still empty after the merge are filled from the group's entry with the same id.
    if (model_ && model_->groups()) {
      for (const Peer& known : model_->groups()->peers.value()) {
        if (known.id != same->id) continue;
        if (same->username.isEmpty()) same->username = known.username;
        if (same->hostname.isEmpty()) same->hostname = known.hostname;
        if (same->platform.isEmpty()) same->platform = known.platform;
        break;
      }
    }
  }
  peers.set(std::move(mine));
  QCoro::Task<bool> pushing = pushAb();
  const bool pushed = co_await pushing;
  if (!pushed) co_return QString("Failed to push to server");
  // The peers that fitted were pushed; the text tells the caller that the rest were left out.
  if (full && model_) co_return model_->translatedText("exceed_max_devices");
  co_return std::nullopt;
}

QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids) {
  QCoro::Task<bool> reading = readBeforeEdit(true);
  if (!co_await reading) co_return false;
  // Copied after the read, and no co_await lies between this copy and the call of pushAb, so no
  // other edit can be overwritten by storing it. The other edits of this class keep the same
  // order.
  std::vector<Peer> mine = peers.value();
  std::erase_if(mine, [&](const Peer& p) { return ids.contains(p.id); });
  peers.set(std::move(mine));
  QCoro::Task<bool> pushing = pushAb();
  co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::changeAlias(QString id, QString alias) {
  QCoro::Task<bool> reading = readBeforeEdit(true);
  if (!co_await reading) co_return false;
  std::vector<Peer> mine = peers.value();
  auto found = std::find_if(mine.begin(), mine.end(), [&](const Peer& p) { return p.id == id; });
  // An unknown peer fails without a push.
  if (found == mine.end()) co_return false;
  found->alias = alias;
  peers.set(std::move(mine));
  QCoro::Task<bool> pushing = pushAb();
  co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList tagNames) {
  QCoro::Task<bool> reading = readBeforeEdit(true);
  if (!co_await reading) co_return false;
  std::vector<Peer> mine = peers.value();
  for (Peer& p : mine) {
    if (ids.contains(p.id)) p.tags = tagNames;
  }
  peers.set(std::move(mine));
  QCoro::Task<bool> pushing = pushAb();
  co_return co_await pushing;
}

// Runs silently: neither a failed read nor the push shows a toast.
QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
  QCoro::Task<bool> reading = readBeforeEdit(false);
  if (!co_await reading) co_return false;
  std::vector<Peer> mine = peers.value();
  auto found = std::find_if(mine.begin(), mine.end(), [&](const Peer& p) { return p.id == id; });
  // Nothing to change counts as success and saves sending the whole book.
  if (found == mine.end() || found->hash == hash) co_return true;
  found->hash = hash;
  peers.set(std::move(mine));
  QCoro::Task<bool> pushing = pushAb(false, false);
  co_return co_await pushing;
}

// The second parameter has no name and is not used: a tag without a colour gets one from
// freeColorFor, and an existing colour stays.
QCoro::Task<bool> LegacyAb::addTags(QStringList tagNames, QMap<QString, qint64>) {
  QCoro::Task<bool> reading = readBeforeEdit(true);
  if (!co_await reading) co_return false;
  QStringList names = tags.value();
  QMap<QString, qint64> colors = tagColorMap.value();
  for (const QString& tag : tagNames) {
    if (!names.contains(tag)) names.append(tag);
    if (!colors.contains(tag)) colors.insert(tag, freeColorFor(tag, colors));
  }
  tags.set(names);
  tagColorMap.set(colors);
  QCoro::Task<bool> pushing = pushAb();
  co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName) {
  QCoro::Task<bool> reading = readBeforeEdit(true);
  if (!co_await reading) co_return false;
  // Checked after the read, which may have brought a tag of that name.
  if (tags.value().contains(newName)) {
    if (model_) model_->toast("Tag " + newName + " already exists");
    co_return false;
  }
  // A tag's name stands in three places: the tag list, the peers' own tags and the colour map.
  // They are changed together, before the push takes its text, so no peer keeps the old name.
  QStringList names = tags.value();
  for (QString& tag : names) {
    if (tag == oldName) tag = newName;
  }
  std::vector<Peer> mine = peers.value();
  for (Peer& p : mine) {
    for (QString& tag : p.tags) {
      if (tag == oldName) tag = newName;
    }
  }
  QMap<QString, qint64> colors = tagColorMap.value();
  // take() removes the old entry as it returns the colour, so the renamed tag keeps its colour and
  // the old name leaves none behind.
  if (colors.contains(oldName)) colors.insert(newName, colors.take(oldName));
  tags.set(names);
  peers.set(std::move(mine));
  tagColorMap.set(colors);
  QCoro::Task<bool> pushing = pushAb();
  co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::setTagColor(QString tag, qint64 color) {
  QCoro::Task<bool> reading = readBeforeEdit(true);
  if (!co_await reading) co_return false;
  // A tag the book does not have gets no colour entry, though the push still follows.
  if (tags.value().contains(tag)) {
    QMap<QString, qint64> colors = tagColorMap.value();
    colors.insert(tag, color);
    tagColorMap.set(colors);
  }
  QCoro::Task<bool> pushing = pushAb();
  co_return co_await pushing;
}

QCoro::Task<bool> LegacyAb::deleteTag(QString tag) {
  QCoro::Task<bool> reading = readBeforeEdit(true);
  if (!co_await reading) co_return false;
  // The selection of the current book loses the tag as well, or it would go on naming a tag that
  // no longer exists.
  if (model_) {
    QStringList selected = model_->current().selectedTags.value();
    selected.removeAll(tag);
    model_->current().selectedTags.set(selected);
  }
  QStringList names = tags.value();
  names.removeAll(tag);
  QMap<QString, qint64> colors = tagColorMap.value();
  colors.remove(tag);
  std::vector<Peer> mine = peers.value();
  for (Peer& p : mine) p.tags.removeAll(tag);
  tags.set(names);
  tagColorMap.set(colors);
  peers.set(std::move(mine));
  QCoro::Task<bool> pushing = pushAb();
  co_return co_await pushing;
}

// Unlike the sync of Ab, this one also adds recent peers the book does not hold, and sends the
// result as one push.
QCoro::Task<> LegacyAb::syncFromRecent(std::vector<Peer> recent) {
  QCoro::Task<bool> reading = readBeforeEdit(false);
  if (!co_await reading) co_return;
  bool changed = false;
  std::vector<Peer> mine = peers.value();
  for (const Peer& r : recent) {
    auto found = std::find_if(mine.begin(), mine.end(), [&](const Peer& p) { return p.id == r.id; });
    if (found == mine.end()) {
      // Goes on rather than stopping, since later entries may still update peers the book already
      // has.
      if (limit_ > 0 && int(mine.size()) >= limit_) continue;
      mine.push_back(r);
      changed = true;
      continue;
    }
    // A copy from before the merge, compared field by field afterwards, so that a sync without
    // news sends nothing.
    const Peer before = Peer::copy(*found);
    if (!r.hash.isEmpty()) found->hash = r.hash;
    if (!r.username.isEmpty()) found->username = r.username;
    if (!r.hostname.isEmpty()) found->hostname = r.hostname;
    if (!r.platform.isEmpty()) found->platform = r.platform;
    if (found->alias.isEmpty()) found->alias = r.alias;
    const bool same = before.hash == found->hash && before.username == found->username &&
                      before.platform == found->platform && before.hostname == found->hostname &&
                      before.alias == found->alias;
    if (!same) changed = true;
  }
  if (!changed) co_return;
  peers.set(std::move(mine));
  QCoro::Task<bool> pushing = pushAb(false, false);
  co_await pushing;
  if (model_) model_->refreshTab();
}

}  // namespace vantor::ui
