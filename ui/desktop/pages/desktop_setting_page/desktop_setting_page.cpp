#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <array>

#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/remote_block.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/desktop/pages/desktop_setting_page/settings_tabs.h"
#include "ui/desktop/pages/desktop_tab_page/desktop_tab_page.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"

namespace vantor::ui {

namespace {

constexpr char kControllerTag[] = "settingPageController";
constexpr char kTabKeyTag[] = "settingPageTabKey";
constexpr int kColumnWidth = 200;
constexpr int kRowHeight = 42;
constexpr Millis kBlockRefresh{1000};

struct TabInfo {
  SettingsTabKey key;
  const char* name;
  const char* label;
  const char* icon;
};

constexpr std::array<TabInfo, 7> kTabs{{
    {SettingsTabKey::kGeneral, "general", "General", ":/assets/settings.svg"},
    {SettingsTabKey::kSafety, "safety", "Security", ":/assets/lock.svg"},
    {SettingsTabKey::kNetwork, "network", "Network", ":/assets/link.svg"},
    {SettingsTabKey::kDisplay, "display", "Display", ":/assets/display.svg"},
    {SettingsTabKey::kAccount, "account", "Account", ":/assets/person.svg"},
    {SettingsTabKey::kPrinter, "printer", "Printer", ":/assets/print.svg"},
    {SettingsTabKey::kAbout, "about", "About", ":/assets/info.svg"},
}};

const TabInfo& infoOf(SettingsTabKey key) { return kTabs[static_cast<size_t>(key)]; }

bool says(BridgeResult<bool> answer) { return answer.ok() && answer.value(); }

// The window's list, worked out at first use.
struct SettingsTabKeys {
  QList<SettingsTabKey> keys;
};

QList<SettingsTabKey> shownTabs(WindowContext& window) {
  QList<SettingsTabKey> keys;
  bridge::Bridge* core = window.bridge();
  const auto flag = [core](BridgeResult<bool> (bridge::Bridge::*ask)()) { return core && says((core->*ask)()); };
  const bool outgoingOnly = flag(&bridge::Bridge::isOutgoingOnly);
  const bool incomingOnly = flag(&bridge::Bridge::isIncomingOnly);
  const bool settingsDisabled = flag(&bridge::Bridge::isDisableSettings);
  const bool accountDisabled = flag(&bridge::Bridge::isDisableAccount);
  if (!says(builtInOptionIsY(window, "hide-general-settings"))) keys << SettingsTabKey::kGeneral;
  if (!outgoingOnly && !settingsDisabled && !says(builtInOptionIsY(window, "hide-security-settings")))
    keys << SettingsTabKey::kSafety;
  if (!settingsDisabled && !says(builtInOptionIsY(window, "hide-network-settings"))) keys << SettingsTabKey::kNetwork;
  if (!incomingOnly) keys << SettingsTabKey::kDisplay;
  if (!accountDisabled) keys << SettingsTabKey::kAccount;
  keys << SettingsTabKey::kAbout;
  return keys;
}

// A row: the selection bar, the icon and the title, in the accent colour when selected.
class TabRowDelegate : public QStyledItemDelegate {
 public:
  TabRowDelegate(WindowContext& window, QObject* parent) : QStyledItemDelegate(parent), window_(window) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {kColumnWidth, kRowHeight}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const AppTheme& theme = MyTheme::of(window_).theme();
    const QColor colour = selected ? theme.accent : theme.palette.color(QPalette::WindowText);
    const QRect row = option.rect;
    painter->save();
    if (option.state & QStyle::State_HasFocus) {
      QColor focus = theme.accent;
      focus.setAlphaF(0.12);
      painter->fillRect(row, focus);
    }
    if (selected) painter->fillRect(QRect(row.left(), row.top(), 4, row.height()), colour);
    const QRect icon(row.left() + 24, row.top() + (row.height() - 20) / 2, 20, 20);
    painter->drawPixmap(icon, svgPixmap(index.data(Qt::UserRole + 1).toString(), icon.size(), svgColor(colour)));
    QFont font = painter->font();
    font.setPixelSize(15);
    painter->setFont(font);
    painter->setPen(colour);
    painter->drawText(row.adjusted(24 + 20 + 10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }

 private:
  WindowContext& window_;
};

}  // namespace

QString settingsTabKeyText(SettingsTabKey key) { return QString("SettingsTabKey.") + infoOf(key).name; }

QString settingsTabKeyName(SettingsTabKey key) { return infoOf(key).name; }

std::optional<SettingsTabKey> settingsTabKeyFromName(const QString& name) {
  for (const TabInfo& tab : kTabs) {
    if (name == tab.name) return tab.key;
  }
  return std::nullopt;
}

const QList<SettingsTabKey>& DesktopSettingPage::tabKeys(WindowContext& window) {
  return window.registry()
      .findOrPut<SettingsTabKeys>([&window] { return std::make_shared<SettingsTabKeys>(SettingsTabKeys{shownTabs(window)}); })
      ->keys;
}

void DesktopSettingPage::switch2page(WindowContext& window, SettingsTabKey key) {
  const int index = static_cast<int>(tabKeys(window).indexOf(key));
  if (index < 0) return;
  std::shared_ptr<SettingPageController> controller = window.registry().find<SettingPageController>(kControllerTag);
  std::shared_ptr<SettingPageTabKey> tabKey = window.registry().find<SettingPageTabKey>(kTabKeyTag);
  DesktopTabPage::onAddSetting(window, settingsTabKeyName(key));
  if (!controller || !tabKey) return;
  if (!controller->pages) {
    qDebug() << "switch2page: the settings page has no pages";
    return;
  }
  controller->pages->setCurrentIndex(index);
  tabKey->key.set(key);
}

DesktopSettingPage::DesktopSettingPage(WindowContext& window, SettingsTabKey initialPage, SettingsHooks hooks,
                                       QWidget* parent)
    : QWidget(parent), window_(window), initialPage_(initialPage) {
  setObjectName("settings");
  const QList<SettingsTabKey>& keys = tabKeys(window);
  const int start = std::max<int>(0, static_cast<int>(keys.indexOf(initialPage)));

  content_ = new QWidget;
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildTabList());
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(1);
  row->addWidget(divider);
  pages_ = new QStackedWidget;
  pages_->setObjectName("settingPages");
  for (SettingsTabKey key : keys) pages_->addWidget(buildSettingsTab(window, key, hooks));
  pages_->setCurrentIndex(start);
  row->addWidget(pages_, 1);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buildRemoteBlock(window, blocked_, content_, false, [&window] { return canBeBlocked(window); }));

  holdMask_ = new QWidget(this);
  holdMask_->setObjectName("settingsHold");
  holdMask_->setAttribute(Qt::WA_StyledBackground);
  holdMask_->setStyleSheet("#settingsHold { background: rgba(0, 0, 0, 128); }");
  holdMask_->hide();

  controller_ = std::make_shared<SettingPageController>(SettingPageController{pages_});
  tabKey_ = std::make_shared<SettingPageTabKey>();
  tabKey_->key.set(keys.value(start));
  window.registry().put(controller_, kControllerTag);
  window.registry().put(tabKey_, kTabKeyTag);

  // The page and the list follow each other.
  connect(pages_, &QStackedWidget::currentChanged, this, [this](int page) {
    const QList<SettingsTabKey>& shown = tabKeys(window_);
    if (page >= 0 && page < shown.size()) tabKey_->key.set(shown[page]);
  });
  subscriptions_.push_back(tabKey_->key.listen([this](SettingsTabKey key) {
    const int row = static_cast<int>(tabKeys(window_).indexOf(key));
    if (row >= 0 && list_->currentRow() != row) list_->setCurrentRow(row);
  }));
  list_->setCurrentRow(start);

  if (std::shared_ptr<StateGlobal> state = window.registry().find<StateGlobal>()) {
    subscriptions_.push_back(state->videoConnCount().listen([this](int64_t) { refreshHold(); }));
  }
  // Back in the foreground, a remote mouse that just moved blocks the page again.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    WindowContext* window = &window_;
    Observable<bool>* blocked = &blocked_;
    std::weak_ptr<bool> alive = alive_;
    spawnTask([window, blocked, alive] { return recheckPageBlock(*window, *blocked, alive); });
  });
  refreshBlockAllowed();
  refresh_ = window.clock().startTimer(kBlockRefresh, true, [this] { refreshBlockAllowed(); });
}

DesktopSettingPage::~DesktopSettingPage() {
  *alive_ = false;
  refresh_.stop();
  SharedRegistry& registry = window_.registry();
  if (std::shared_ptr<SettingPageController> open = registry.find<SettingPageController>(kControllerTag);
      open == controller_) {
    registry.remove<SettingPageController>(kControllerTag);
  }
  if (std::shared_ptr<SettingPageTabKey> open = registry.find<SettingPageTabKey>(kTabKeyTag); open == tabKey_) {
    registry.remove<SettingPageTabKey>(kTabKeyTag);
  }
}

QWidget* DesktopSettingPage::buildTabList() {
  auto* column = new QWidget;
  column->setFixedWidth(kColumnWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* header = new QLabel(translated(window_, "Settings"));
  header->setObjectName("settingsHeader");
  QFont font = header->font();
  font.setPixelSize(20);
  header->setFont(font);
  QPalette palette = header->palette();
  palette.setColor(QPalette::WindowText, MyTheme::of(window_).theme().accent);
  header->setPalette(palette);
  header->setContentsMargins(20, 12, 0, 12);
  layout->addWidget(header);

  list_ = new QListWidget;
  list_->setObjectName("settingTabs");
  list_->setAccessibleName(translated(window_, "Settings"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setItemDelegate(new TabRowDelegate(window_, list_));
  list_->viewport()->setAutoFillBackground(false);
  for (SettingsTabKey key : tabKeys(window_)) {
    const TabInfo& tab = infoOf(key);
    auto* item = new QListWidgetItem(translated(window_, tab.label), list_);
    item->setData(Qt::UserRole, static_cast<int>(key));
    item->setData(Qt::UserRole + 1, QString(tab.icon));
    item->setSizeHint({kColumnWidth, kRowHeight});
  }
  // A click, or the keyboard, selects a row; clicking the selected one leaves the page alone.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    QListWidgetItem* item = list_->item(row);
    if (item) select(static_cast<SettingsTabKey>(item->data(Qt::UserRole).toInt()));
  });
  layout->addWidget(list_, 1);
  return column;
}

void DesktopSettingPage::select(SettingsTabKey key) {
  if (key != tabKey_->key.value()) {
    const int index = static_cast<int>(tabKeys(window_).indexOf(key));
    if (index < 0) return;
    pages_->setCurrentIndex(index);
  }
  tabKey_->key.set(key);
}

void DesktopSettingPage::refreshBlockAllowed() {
  std::weak_ptr<bool> alive = alive_;
  spawnTask([this, alive]() -> QCoro::Task<> {
    QCoro::Task<BridgeResult<bool>> asking = canBeBlocked(window_);
    BridgeResult<bool> allowed = co_await asking;
    if (alive.expired() || !*alive.lock()) co_return;
    blockAllowed_ = allowed.ok() && allowed.value();
    refreshHold();
  });
}

// Held while remote changes of settings are not allowed and a peer watches the screen.
void DesktopSettingPage::refreshHold() {
  std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>();
  const bool held = blockAllowed_ && state && state->videoConnCount().value() > 0;
  if (held == held_) return;
  held_ = held;
  content_->setEnabled(!held);
  holdMask_->setVisible(held);
  if (held) {
    holdMask_->setGeometry(rect());
    holdMask_->raise();
  }
}

void DesktopSettingPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  holdMask_->setGeometry(rect());
}

}  // namespace vantor::ui
