#include "ui/models/peer_tab_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QTimer>

#include <algorithm>

#include "ui/common/shell_helpers.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {

bool coreSays(bridge::Bridge* core, BridgeResult<bool> (bridge::Bridge::*ask)()) {
  if (!core) return false;
  BridgeResult<bool> answer = (core->*ask)();
  return answer && answer.value();
}

QString uiOption(bridge::Bridge* core, const QString& key) {
  if (!core) return {};
  BridgeResult<QString> value = core->getLocalUiOption(key);
  return value ? value.value() : QString();
}

// The stored list, or why it is not one.
std::variant<QJsonArray, QString> storedList(const QString& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return error.errorString();
  if (!document.isArray()) return QString("not a list");
  return document.array();
}

}  // namespace

PeerTabModel::PeerTabModel(WindowContext& window) : window_(window) {
  bridge::Bridge* core = window_.bridge();
  const bool noAccount = coreSays(core, &bridge::Bridge::isDisableAccount);
  if (core) {
    BridgeResult<QString> discovery = core->mainGetLocalOption("disable-discovery-panel");
    tabEnabled_[2] = !(discovery && discovery.value() == "Y");
  }
  tabEnabled_[3] = !(coreSays(core, &bridge::Bridge::isDisableAb) || noAccount);
  tabEnabled_[4] = !(coreSays(core, &bridge::Bridge::isDisableGroupPanel) || noAccount);

  if (const QString text = uiOption(core, "peer-tab-visible"); !text.isEmpty()) {
    std::variant<QJsonArray, QString> list = storedList(text);
    if (const QString* error = std::get_if<QString>(&list)) {
      qDebug().noquote() << "failed to get peer tab visible list:" + *error;
    } else if (const QJsonArray& flags = std::get<QJsonArray>(list); flags.size() == kTabCount) {
      for (int i = 0; i < kTabCount; ++i) {
        if (flags[i].isBool()) tabVisible_[i] = flags[i].toBool();
      }
    }
  }
  if (const QString text = uiOption(core, "peer-tab-order"); !text.isEmpty()) {
    std::variant<QJsonArray, QString> list = storedList(text);
    if (const QString* error = std::get_if<QString>(&list)) {
      qDebug().noquote() << "failed to get peer tab order list: " + *error;
    } else if (const QJsonArray& order = std::get<QJsonArray>(list); order.size() == kTabCount) {
      std::array<int, kTabCount> read{};
      bool integers = true;
      for (int i = 0; i < kTabCount; ++i) {
        const double value = order[i].toDouble(-1);
        integers = integers && order[i].isDouble() && value == static_cast<int>(value);
        read[i] = static_cast<int>(value);
      }
      std::array<int, kTabCount> sorted = read;
      std::sort(sorted.begin(), sorted.end());
      if (integers && sorted == std::array<int, kTabCount>{0, 1, 2, 3, 4}) tabOrder_ = read;
    }
  }
  bool isInteger = false;
  const int index = uiOption(core, "peer-tab-index").toInt(&isInteger);
  currentTab_ = isInteger && index >= 0 && index < kTabCount ? index : 0;
  trySetCurrentTabToFirstVisibleEnabled();
}

PeerTabModel::~PeerTabModel() = default;

std::array<bool, PeerTabModel::kTabCount> PeerTabModel::isVisibleEnabled() const {
  std::array<bool, kTabCount> flags{};
  for (int i = 0; i < kTabCount; ++i) flags[i] = tabVisible_[i] && tabEnabled_[i];
  return flags;
}

std::vector<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  const std::array<bool, kTabCount> flags = isVisibleEnabled();
  std::vector<int> indexes;
  for (int index : tabOrder_) {
    if (flags[index]) indexes.push_back(index);
  }
  return indexes;
}

void PeerTabModel::trySetCurrentTabToFirstVisibleEnabled() {
  const std::vector<int> indexes = visibleEnabledOrderedIndexs();
  if (!indexes.empty() && std::find(indexes.begin(), indexes.end(), currentTab_) == indexes.end())
    currentTab_ = indexes.front();
}

void PeerTabModel::setCurrentTab(int index) {
  if (index == currentTab_) return;
  currentTab_ = index;
  emit changed();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
  if (index < 0 || index >= kTabCount || tabVisible_[index] == visible) return;
  tabVisible_[index] = visible;
  const std::vector<int> indexes = visibleEnabledOrderedIndexs();
  if (index == currentTab_ && !visible) {
    if (!indexes.empty()) currentTab_ = indexes.front();
  } else if (visible && indexes.size() == 1 && indexes.front() == index) {
    currentTab_ = index;
  }
  QJsonArray flags;
  for (bool flag : tabVisible_) flags.push_back(flag);
  store("peer-tab-visible", QString::fromUtf8(QJsonDocument(flags).toJson(QJsonDocument::Compact)));
  emit changed();
}

void PeerTabModel::reorder(int from, int to) {
  const std::vector<int> indexes = visibleEnabledOrderedIndexs();
  const int n = static_cast<int>(indexes.size());
  if (from < 0 || from >= n) return;
  if (from < to) --to;
  if (to < 0 || to >= n) return;
  const int moved = indexes[from];
  const int target = indexes[to];
  auto* order = tabOrder_.data();
  const int at = static_cast<int>(std::find(order, order + kTabCount, target) - order);
  std::vector<int> rest(tabOrder_.begin(), tabOrder_.end());
  rest.erase(std::find(rest.begin(), rest.end(), moved));
  rest.insert(rest.begin() + at, moved);
  std::copy(rest.begin(), rest.end(), tabOrder_.begin());
  QJsonArray stored;
  for (int index : tabOrder_) stored.push_back(index);
  store("peer-tab-order", QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
  emit changed();
}

QString PeerTabModel::tabTitleKey(int index) {
  static const char* const titles[] = {"Recent sessions", "Favorites", "Discovered", "Address book",
                                       "Accessible devices"};
  return index >= 0 && index < kTabCount ? QString(titles[index]) : QString::number(index);
}

QString PeerTabModel::tabTooltip(int index) const {
  if (index < 0 || index >= kTabCount) return QString::number(index);
  return translated(window_, tabTitleKey(index));
}

void PeerTabModel::setCurrentTabCachedPeers(std::vector<Peer> peers) {
  QTimer::singleShot(0, this, [this, peers = std::move(peers)]() mutable {
    const bool wasEmpty = currentTabCachedPeers_.empty();
    currentTabCachedPeers_ = std::move(peers);
    // A pick holds only peers the user sees: a search or a filter that hides a picked peer drops
    // it, so that Delete or Edit Tag never act on it unseen.
    QSet<QString> shown;
    for (const Peer& peer : currentTabCachedPeers_) shown.insert(peer.id);
    const size_t picked = selectedPeers_.size();
    std::erase_if(selectedPeers_, [&](const Peer& peer) { return !shown.contains(peer.id); });
    if (wasEmpty != currentTabCachedPeers_.empty() || picked != selectedPeers_.size()) emit changed();
  });
}

void PeerTabModel::setMultiSelectionMode(bool on) {
  multiSelectionMode_ = on;
  if (!on) {
    selectedPeers_.clear();
    lastSelectedId_.clear();
  }
  emit changed();
}

bool PeerTabModel::isPeerSelected(const QString& id) const {
  return std::any_of(selectedPeers_.begin(), selectedPeers_.end(), [&](const Peer& p) { return p.id == id; });
}

void PeerTabModel::select(const Peer& peer) {
  if (!multiSelectionMode_) return;
  const auto position = [&](const QString& id) {
    for (size_t i = 0; i < currentTabCachedPeers_.size(); ++i) {
      if (currentTabCachedPeers_[i].id == id) return static_cast<int>(i);
    }
    return -1;
  };
  const auto unselect = [&](const QString& id) {
    std::erase_if(selectedPeers_, [&](const Peer& p) { return p.id == id; });
  };
  const int c = position(peer.id);
  const int l = lastSelectedId_.isEmpty() ? -1 : position(lastSelectedId_);
  if (shiftDown_ && c >= 0 && l >= 0) {
    const bool clickedSelected = isPeerSelected(peer.id);
    for (int i = std::min(c, l); i <= std::max(c, l); ++i) {
      const Peer& shown = currentTabCachedPeers_[i];
      if (clickedSelected) {
        unselect(shown.id);
      } else if (!isPeerSelected(shown.id)) {
        selectedPeers_.push_back(shown);
      }
    }
  } else if (isPeerSelected(peer.id)) {
    unselect(peer.id);
  } else {
    selectedPeers_.push_back(peer);
  }
  lastSelectedId_ = peer.id;
  emit changed();
}

void PeerTabModel::selectAll() {
  selectedPeers_ = currentTabCachedPeers_;
  emit changed();
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == shiftDown_) return;
  shiftDown_ = down;
  if (multiSelectionMode_) emit changed();
}

void PeerTabModel::store(const QString& key, const QString& value) {
  std::erase_if(stores_, [](const QCoro::Task<>& task) { return task.isReady(); });
  bridge::Bridge* core = window_.bridge();
  if (!core) return;
  stores_.push_back([](QCoro::Task<BridgeResult<bridge::Unit>> setting) -> QCoro::Task<> {
    co_await setting;  // a failed store keeps the choice in memory only
  }(core->setLocalUiOption(key, value)));
}

}  // namespace vantor::ui
