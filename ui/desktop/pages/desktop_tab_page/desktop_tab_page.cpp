#include "ui/desktop/pages/desktop_tab_page/desktop_tab_page.h"

#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/window_helpers.h"
#include "ui/consts/window_sizes.h"
#include "ui/desktop/widgets/action_icon.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QtDebug>

namespace vantor::ui {
namespace {

// What `onAddSetting` needs of the page, found through the window's registry.
struct SettingsOpener {
  std::function<QWidget*(QString section)> settings;
  // Where the open settings tab started; a rebuilt page opens it there again.
  QString section = "general";
};

bool coreSays(bridge::BridgeResult<bool> answer) { return answer.ok() && answer.value(); }

void fitIncomingOnly(QWidget* window, bool home) {
  setResizable(window, true);
  window->resize(home ? getIncomingOnlyHomeSize() : getIncomingOnlySettingsSize());
  if (home) setResizable(window, false);
}

}  // namespace

DesktopTabPage::DesktopTabPage(WindowContext& window, StateGlobal& state, MainWindowPages pages, QWidget* parent)
    : QWidget(parent) {
  bridge::Bridge* core = window.bridge();
  const bool incomingOnly = core && coreSays(core->isIncomingOnly());
  const bool outgoingOnly = core && coreSays(core->isOutgoingOnly());
  const bool settingsDisabled = core && coreSays(core->isDisableSettings());

  // A rebuild (a language change) keeps the window's tabs: the controller is its model.
  controller_ = window.registry().find<DesktopTabController>();
  std::shared_ptr<SettingsOpener> opened = window.registry().find<SettingsOpener>();
  auto opener = std::make_shared<SettingsOpener>(SettingsOpener{pages.settings});
  if (opened) opener->section = opened->section;
  window.registry().put(opener);
  RemoteCountState::init(window.registry());
  if (controller_ && controller_->tabType() == DesktopTabType::kMain) {
    controller_->replacePages([&pages, &opener](const TabInfo& tab) -> QWidget* {
      if (tab.key == "Home") return pages.home ? pages.home() : nullptr;
      if (tab.key == "Settings" && pages.settings) return pages.settings(opener->section);
      return nullptr;
    });
  } else {
    controller_ = std::make_shared<DesktopTabController>(DesktopTabType::kMain, window.clock(),
                                                         incomingOnly || outgoingOnly);
    window.registry().put(controller_);
    controller_->add({.key = "Home", .label = "Home", .closable = false, .page = pages.home ? pages.home() : nullptr});
  }
  // Set anew: a kept controller's callback points at the page this one replaces.
  controller_->onSelected = nullptr;
  if (incomingOnly) {
    controller_->onSelected = [this](QString key) { fitIncomingOnly(this->window(), key == "Home"); };
  }

  DesktopTabOptions options;
  // The tab labels are phrase keys, shown in the window's language; a language change rebuilds
  // this page, and the labels with it.
  options.translate = [&window](const QString& key) { return translated(window, key); };
  // The incoming-only home page keeps its fixed size: the bar does not maximize it.
  if (incomingOnly) {
    options.tapsToggleMaximize = [controller = std::weak_ptr<DesktopTabController>(controller_)] {
      const std::shared_ptr<DesktopTabController> tabs = controller.lock();
      return !tabs || tabs->selected() != 0;
    };
  }
  if (!incomingOnly && !settingsDisabled) {
    auto* settings =
        new ActionIcon(translated(window, "Settings"), QIcon(), [&window] { onAddSetting(window); }, 12, 27, {});
    // The gear in the bar's icon colour, light or dark as the window shows.
    const auto paint = [settings, owner = QPointer<WindowContext>(&window)] {
      if (owner) paintTabbarGlyph(*settings, ":/assets/settings.svg", MyTheme::of(*owner).tabbar());
    };
    paint();
    themeChanged_ = MyTheme::of(window).shownDark().listen([paint](bool) { paint(); });
    settingsButton_ = settings;
    options.tail = settings;
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  tabBar_ = new DesktopTab(*controller_, state, window.clock(), window.frames(), DesktopTab::doubleClickTimeOf(core),
                           std::move(options));
  column->addWidget(tabBar_);
  tabBar_->followWindowTheme(window);
}

bool DesktopTabPage::isInHomePage(WindowContext& window) {
  std::shared_ptr<DesktopTabController> controller = window.registry().find<DesktopTabController>();
  return controller && controller->selected() == 0;
}

void DesktopTabPage::onAddSetting(WindowContext& window, const QString& initialPage) {
  std::shared_ptr<DesktopTabController> controller = window.registry().find<DesktopTabController>();
  std::shared_ptr<SettingsOpener> opener = window.registry().find<SettingsOpener>();
  if (!controller || !opener) {
    qWarning().noquote() << "onAddSetting: this window has no main tab page";
    return;
  }
  // An open settings tab keeps its page and its section.
  QWidget* page = nullptr;
  if (!controller->pageByKey("Settings") && opener->settings) {
    page = opener->settings(initialPage);
    opener->section = initialPage;
  }
  controller->add({.key = "Settings", .label = "Settings", .page = page});
  if (page) MyTheme::of(window).restyle();
}

}  // namespace vantor::ui
