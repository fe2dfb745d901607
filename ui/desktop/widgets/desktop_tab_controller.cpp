#include "ui/desktop/widgets/desktop_tab_controller.h"

#include <QtDebug>

#include <algorithm>
#include <exception>
#include <utility>

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

QString desktopTabTypeText(DesktopTabType type) {
  switch (type) {
    case DesktopTabType::kMain: return "DesktopTabType.main";
    case DesktopTabType::kCm: return "DesktopTabType.cm";
    case DesktopTabType::kRemoteScreen: return "DesktopTabType.remoteScreen";
    case DesktopTabType::kFileTransfer: return "DesktopTabType.fileTransfer";
    case DesktopTabType::kViewCamera: return "DesktopTabType.viewCamera";
    case DesktopTabType::kPortForward: return "DesktopTabType.portForward";
    case DesktopTabType::kTerminal: break;
  }
  return "DesktopTabType.terminal";
}

DesktopTabController::DesktopTabController(DesktopTabType type, UiClock& clock, bool incomingOrOutgoingOnly)
    : type_(type), clock_(clock), incomingOrOutgoingOnly_(incomingOrOutgoingOnly) {}

DesktopTabController::~DesktopTabController() {
  for (const TabInfo& tab : tabs_) deletePage(tab);
}

void DesktopTabController::deletePage(const TabInfo& tab) {
  if (!tab.page) return;
  std::erase_if(leaving_, [](const QPointer<QWidget>& page) { return page.isNull(); });
  leaving_.push_back(tab.page);
  tab.page->deleteLater();
}

void DesktopTabController::deletePagesNow() {
  std::vector<QPointer<QWidget>> pages = std::exchange(leaving_, {});
  for (TabInfo& tab : tabs_) pages.push_back(std::exchange(tab.page, nullptr));
  for (const QPointer<QWidget>& page : pages) {
    if (page) delete page.data();
  }
}

void DesktopTabController::add(TabInfo tab) {
  auto found = std::find_if(tabs_.begin(), tabs_.end(), [&](const TabInfo& t) { return t.key == tab.key; });
  int index = static_cast<int>(found - tabs_.begin());
  if (found == tabs_.end()) {
    tabs_.push_back(std::move(tab));
    index = length() - 1;
  } else {
    deletePage(tab);  // the existing tab keeps its page
  }
  jumpTo(index, false);
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  if (index < 0) return false;
  selected_ = index;
  emit changed();
  std::erase_if(pageJumps_, [](const UiTimer& timer) { return !timer.active(); });
  pageJumps_.push_back(clock_.startTimer(kPageJumpDelay, false, [this, index] { emit pageRequested(index); }));
  if (index < length() && onSelected && (callOnSelected || incomingOrOutgoingOnly_)) onSelected(tabs_[index].key);
  return true;
}

bool DesktopTabController::jumpToByKey(const QString& key) {
  auto found = std::find_if(tabs_.begin(), tabs_.end(), [&](const TabInfo& t) { return t.key == key; });
  return jumpTo(found == tabs_.end() ? -1 : static_cast<int>(found - tabs_.begin()));
}

bool DesktopTabController::jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera) {
  for (int i = 0; i < length(); ++i) {
    if (tabs_[i].key != key) continue;
    auto* page = dynamic_cast<SessionDisplayPage*>(tabs_[i].page.data());
    if (page && page->isCamera() == isCamera && page->currentDisplay() == display) return jumpTo(i);
  }
  return false;
}

QWidget* DesktopTabController::pageByKey(const QString& key) const {
  for (const TabInfo& tab : tabs_) {
    if (tab.key == key) return tab.page;
  }
  return nullptr;
}

void DesktopTabController::replacePages(const std::function<QWidget*(const TabInfo&)>& make) {
  for (TabInfo& tab : tabs_) {
    deletePage(tab);
    tab.page = make(tab);
  }
  emit changed();
}

void DesktopTabController::notifyClosing(const TabInfo& tab) {
  if (!onClosingNotice) return;
  try {
    onClosingNotice(tab);
  } catch (const std::exception& error) {
    qWarning().noquote() << QString("QvDisconnect: ") + error.what();
  }
}

void DesktopTabController::remove(int index) {
  const int n = length();
  if (index < 0 || index > n - 1) return;
  const QString key = tabs_[index].key;
  const int s = selected_;
  const int next = (index == n - 1 || index < s) ? std::max(s - 1, 0) : 0;
  const TabInfo removed = tabs_[index];
  notifyClosing(removed);
  tabs_.erase(tabs_.begin() + index);
  deletePage(removed);
  jumpTo(next);
  if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::closeBy(const std::optional<QString>& key) {
  if (!key) {
    if (selected_ < length()) remove(selected_);
    return;
  }
  for (int i = 0; i < length(); ++i) {
    if (tabs_[i].key == *key) {
      remove(i);
      return;
    }
  }
}

void DesktopTabController::releasePages() {
  for (const TabInfo& tab : tabs_) {
    if (tab.page) {
      tab.page->hide();
      tab.page->setParent(nullptr);
    }
  }
  onRemoved = nullptr;
  onSelected = nullptr;
}

void DesktopTabController::clear() {
  const std::vector<TabInfo> closing = tabs_;
  for (const TabInfo& tab : closing) notifyClosing(tab);
  for (const TabInfo& tab : tabs_) deletePage(tab);
  tabs_.clear();
  emit changed();
}

void DesktopTabController::replaceAll(std::vector<TabInfo> tabs) {
  const std::vector<TabInfo> old = std::exchange(tabs_, {});
  for (const TabInfo& tab : old) notifyClosing(tab);
  int last = -1;
  for (TabInfo& tab : tabs) {
    auto found = std::find_if(tabs_.begin(), tabs_.end(), [&](const TabInfo& t) { return t.key == tab.key; });
    last = static_cast<int>(found - tabs_.begin());
    if (found == tabs_.end()) {
      tabs_.push_back(std::move(tab));
    } else if (found->page != tab.page) {
      deletePage(tab);  // as `add` does with a duplicate key
    }
  }
  for (const TabInfo& tab : old) {
    const bool kept = tab.page && std::any_of(tabs_.begin(), tabs_.end(), [&](const TabInfo& t) { return t.page == tab.page; });
    if (!kept) deletePage(tab);
  }
  if (last < 0) {
    emit changed();
    return;
  }
  jumpTo(last, false);
}

void closeConnection(WindowContext& window, const std::optional<QString>& id) {
  std::shared_ptr<DesktopTabController> tabs = window.registry().find<DesktopTabController>();
  if (!tabs) {
    qDebug() << "closeConnection: the window has no tabs";
    return;
  }
  // A terminal window's tabs share their peer's connection: the window closes all of them and
  // itself, without asking as its close button does.
  if (tabs->tabType() == DesktopTabType::kTerminal && tabs->onCloseFromConnection) {
    const std::function<void()> close = tabs->onCloseFromConnection;
    try {
      close();
    } catch (const std::exception& error) {
      qWarning().noquote() << QString("[closeConnection] Failed to close terminal window: ") + error.what();
    }
    return;
  }
  tabs->closeBy(id);
}

}  // namespace vantor::ui
