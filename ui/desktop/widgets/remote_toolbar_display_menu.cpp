#include "ui/desktop/widgets/remote_toolbar_display_menu.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSlider>
#include <QToolButton>
#include <QWidgetAction>

#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/setting_widgets.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/desktop/widgets/remote_toolbar_menu_items.h"
#include "ui/desktop/widgets/remote_toolbar_menus.h"
#include "ui/desktop/widgets/remote_toolbar_resolutions.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"

namespace vantor::ui {
namespace {

// Where a section that waits for the core goes: a hidden entry its actions are put before.
QAction* placeholder(QMenu& menu) {
  QAction* anchor = menu.addSeparator();
  anchor->setVisible(false);
  anchor->setObjectName("placeholder");
  return anchor;
}

// Runs `section` once `build` answered, when the menu was not refilled meanwhile.
template <class T>
void whenBuilt(QMenu& menu, std::function<QCoro::Task<T>()> build, std::function<void(QMenu&, QAction*, T)> section) {
  QPointer<QMenu> target(&menu);
  QPointer<QAction> anchor(placeholder(menu));
  spawnTask([target, anchor, build, section]() -> QCoro::Task<> {
    QCoro::Task<T> building = build();
    T built = co_await building;
    if (!target || !anchor) co_return;
    section(*target, anchor, std::move(built));
  });
}

bool isDefault(FFI& ffi) { return ffi.connType() == ConnType::kDefaultConn; }

struct ScrollRead {
  QString viewStyle;
  QString scrollStyle;
  std::optional<int> thickness;
};

QCoro::Task<ScrollRead> readScroll(std::shared_ptr<FFI> ffi) {
  ScrollRead read;
  bridge::Bridge* core = ffi->window().bridge();
  if (!core) co_return read;
  auto viewing = core->sessionGetViewStyle(ffi->sessionId());
  const auto view = co_await viewing;
  if (view) read.viewStyle = view.value().value_or(QString());
  auto scrolling = core->sessionGetScrollStyle(ffi->sessionId());
  const auto scroll = co_await scrolling;
  if (scroll) read.scrollStyle = scroll.value().value_or(QString());
  auto thick = core->sessionGetEdgeScrollEdgeThickness(ffi->sessionId());
  const auto thickness = co_await thick;
  if (thickness) read.thickness = thickness.value();
  co_return read;
}

// A row holding a minus button, a text and a plus button; the answer enables the buttons again
// from what the entry says now.
std::function<void()> counterRow(QMenu& menu, const VirtualDisplayEntry& entry) {
  auto* row = new QWidget(&menu);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 2, 8, 2);
  auto* minus = new QToolButton(row);
  minus->setText("-");
  minus->setObjectName("virtual_display_minus");
  auto* plus = new QToolButton(row);
  plus->setText("+");
  plus->setObjectName("virtual_display_plus");
  const auto enable = [minusButton = QPointer<QToolButton>(minus), plusButton = QPointer<QToolButton>(plus),
                       minusEnabled = entry.minusEnabled, plusEnabled = entry.plusEnabled] {
    if (minusButton) minusButton->setEnabled(minusEnabled && minusEnabled());
    if (plusButton) plusButton->setEnabled(plusEnabled && plusEnabled());
  };
  enable();
  layout->addWidget(minus);
  layout->addWidget(new QLabel(entry.label, row), 1, Qt::AlignCenter);
  layout->addWidget(plus);
  if (entry.onMinus) QObject::connect(minus, &QToolButton::clicked, row, entry.onMinus);
  if (entry.onPlus) QObject::connect(plus, &QToolButton::clicked, row, entry.onPlus);
  auto* action = new QWidgetAction(&menu);
  action->setDefaultWidget(row);
  action->setText(entry.label);
  menu.addAction(action);
  return enable;
}

// Keeps a listener for as long as the menu entries it updates.
class SubscriptionHolder : public QObject {
 public:
  SubscriptionHolder(QObject* parent, Subscription subscription) : QObject(parent), subscription_(std::move(subscription)) {}

 private:
  Subscription subscription_;
};

}  // namespace

DisplayMenuState::DisplayMenuState(const ToolbarMenuContext& context)
    : peerId_(context.peerId), ffi_(context.ffi), setFullscreen_(context.setFullscreen) {}

DisplayMenuState::~DisplayMenuState() { alive_.reset(); }

void DisplayMenuState::refresh() {
  if (button_) refreshIconSubmenu(button_);
}

void DisplayMenuState::menuChildrenGetter(QMenu& menu) {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi) return;
  WindowContext& window = ffi->window();
  const QString peerId = peerId_;
  const bool remoteDesktop = isDefault(*ffi);
  std::weak_ptr<bool> alive = alive_;
  const auto refresher = [this, alive] {
    if (!alive.expired()) refresh();
  };
  if (!adjustor_) {
    std::function<void(bool)> setFullscreen = setFullscreen_;
    adjustor_ = std::make_shared<ScreenAdjustor>(ffi, [setFullscreen] {
      if (setFullscreen) setFullscreen(false);
    });
  }

  // 1. Window adjustment.
  adjustor_->adjustWindow(menu, placeholder(menu));

  // 2. View style, and the custom scale controls while it is "custom".
  whenBuilt<QList<TRadioMenu<QString>>>(
      menu, [ffi] { return toolbarViewStyle(ffi); },
      [ffi, refresher](QMenu& m, QAction* anchor, QList<TRadioMenu<QString>> radios) {
        const QString current = radios.isEmpty() ? QString() : radios.front().groupValue;
        addBefore(m, anchor, [&] {
          // Owned by the section's placeholder, which goes when the menu is emptied.
          auto* group = new QActionGroup(anchor);
          for (TRadioMenu<QString> radio : radios) {
            const bool keepOpen = radio.value == "custom" && current != "custom";
            if (keepOpen) {
              // The controls show at once: the menu is rebuilt once the style changed.
              std::weak_ptr<FFI> weak = ffi;
              radio.onChanged = [weak, refresher](std::optional<QString> value) {
                std::shared_ptr<FFI> held = weak.lock();
                if (!value || !held) return;
                spawnTask([held, value, refresher]() -> QCoro::Task<> {
                  if (!held->window().bridge()) co_return;
                  auto setting = held->window().bridge()->sessionSetViewStyle(held->sessionId(), *value);
                  co_await setting;
                  QCoro::Task<> updating = held->canvasModel().updateViewStyle();
                  co_await updating;
                  refresher();
                });
              };
            }
            addRdoMenuButton(m, *group, ffi, radio, !keepOpen);
          }
          if (current != "custom") m.addSeparator();
        });
        if (current == "custom") addCustomScaleMenuControls(m, anchor, ffi);
      });

  // 3. Scroll style, for an image that can be larger than the view.
  whenBuilt<ScrollRead>(
      menu, [ffi] { return readScroll(ffi); },
      [ffi, refresher](QMenu& m, QAction* anchor, ScrollRead read) {
        if (read.viewStyle != "original" && read.viewStyle != "custom") return;
        // Whether the image overflows decides which entries can be chosen: rebuild on a change.
        new SubscriptionHolder(anchor, ffi->canvasModel().imageOverflows().listen([refresher](const bool&) { refresher(); }));
        addBefore(m, anchor, [&] {
          auto* group = new QActionGroup(anchor);
          const bool overflows = ffi->canvasModel().imageOverflows().value();
          std::weak_ptr<FFI> weak = ffi;
          const auto choose = [weak, refresher](std::optional<QString> value) {
            std::shared_ptr<FFI> held = weak.lock();
            if (!value || !held) return;
            spawnTask([held, value, refresher]() -> QCoro::Task<> {
              if (!held->window().bridge()) co_return;
              auto setting = held->window().bridge()->sessionSetScrollStyle(held->sessionId(), *value);
              co_await setting;
              QCoro::Task<> updating = held->canvasModel().updateScrollStyle();
              co_await updating;
              refresher();
            });
          };
          const bool edge = read.scrollStyle == "scrolledge";
          std::function<void(std::optional<QString>)> onChanged;
          if (overflows) onChanged = choose;
          addRdoMenuButton(m, *group, ffi, {translated(ffi->window(), "ScrollAuto"), "scrollauto", read.scrollStyle, onChanged}, !edge);
          addRdoMenuButton(m, *group, ffi, {translated(ffi->window(), "Scrollbar"), "scrollbar", read.scrollStyle, onChanged}, !edge);
          addRdoMenuButton(m, *group, ffi, {translated(ffi->window(), "ScrollEdge"), "scrolledge", read.scrollStyle, onChanged}, false);
          if (edge && read.thickness) {
            // A drag writes once, when the thumb is let go; keys and clicks on the track write each step.
            const auto store = [weak, refresher](int t) {
              std::shared_ptr<FFI> held = weak.lock();
              if (!held) return;
              spawnTask([held, t, refresher]() -> QCoro::Task<> {
                if (!held->window().bridge()) co_return;
                auto setting = held->window().bridge()->sessionSetEdgeScrollEdgeThickness(held->sessionId(), t);
                co_await setting;
                held->canvasModel().updateEdgeScrollEdgeThickness(t);
                refresher();
              });
            };
            auto self = std::make_shared<QPointer<EdgeThicknessControl>>();
            auto* slider = new EdgeThicknessControl(
                ffi->window(), *read.thickness,
                [self, store](double t) {
                  if (*self && !(*self)->isSliderDown()) store(static_cast<int>(std::lround(t)));
                },
                {}, &m);
            *self = slider;
            slider->setObjectName("edge_thickness");
            QObject::connect(slider, &QSlider::sliderReleased, slider, [slider, store] { store(slider->value()); });
            auto* action = new QWidgetAction(&m);
            action->setDefaultWidget(slider);
            action->setText("edge thickness");
            m.addAction(action);
          }
          m.addSeparator();
        });
      });

  // 4. Image quality.
  whenBuilt<QList<TRadioMenu<QString>>>(
      menu, [ffi, peerId] { return toolbarImageQuality(peerId, ffi); },
      [ffi](QMenu& m, QAction* anchor, QList<TRadioMenu<QString>> radios) {
        addBefore(m, anchor, [&] {
          QMenu* sub = addSubmenuButton(m, translated(ffi->window(), "Image Quality"));
          auto* group = new QActionGroup(sub);
          for (const TRadioMenu<QString>& radio : radios) addRdoMenuButton(*sub, *group, ffi, radio);
        });
      });

  // 5. Codec.
  whenBuilt<QList<TRadioMenu<QString>>>(
      menu, [ffi] { return toolbarCodec(ffi); },
      [ffi](QMenu& m, QAction* anchor, QList<TRadioMenu<QString>> radios) {
        if (radios.isEmpty()) return;
        addBefore(m, anchor, [&] {
          QMenu* sub = addSubmenuButton(m, translated(ffi->window(), "Codec"));
          auto* group = new QActionGroup(sub);
          for (const TRadioMenu<QString>& radio : radios) addRdoMenuButton(*sub, *group, ffi, radio);
        });
      });

  // 6. Resolution.
  if (remoteDesktop) {
    if (!resolutions_) resolutions_ = std::make_unique<ResolutionsMenu>(peerId, ffi, adjustor_);
    resolutions_->build(menu);
  }

  // 7. Virtual displays.
  if (remoteDesktop && showVirtualDisplayMenu(*ffi)) {
    QMenu* sub = addSubmenuButton(menu, translated(window, "Virtual display"));
    QList<QPair<QAction*, std::function<bool()>>> gated;
    QList<std::function<void()>> counters;
    for (const VirtualDisplayEntry& entry : getVirtualDisplayMenuChildren(ffi, peerId)) {
      switch (entry.kind) {
        case VirtualDisplayEntry::Kind::kDivider:
          sub->addSeparator();
          break;
        case VirtualDisplayEntry::Kind::kCheckbox: {
          std::function<void(bool)> change = entry.onChanged;
          QAction* action = addCkbMenuButton(*sub, ffi, {.child = entry.label, .value = entry.value, .onChanged = [change](std::optional<bool> on) {
                                               if (on) change(*on);
                                             }});
          gated.append({action, entry.enabled});
          break;
        }
        case VirtualDisplayEntry::Kind::kButton: {
          std::function<void(bool)> change = entry.onChanged;
          gated.append({addMenuButton(*sub, ffi, entry.label, [change] { change(false); }), entry.enabled});
          break;
        }
        case VirtualDisplayEntry::Kind::kCounter:
          counters.append(counterRow(*sub, entry));
          break;
      }
    }
    const auto apply = [gated, counters] {
      for (const auto& [action, enabled] : gated) action->setEnabled(!enabled || enabled());
      for (const std::function<void()>& enable : counters) enable();
    };
    apply();
    if (std::shared_ptr<Observable<QString>> privacy = PrivacyModeState::find(window.registry(), peerId)) {
      QPointer<QMenu> guard(sub);
      new SubscriptionHolder(sub, privacy->listen([guard, apply](const QString&) {
                               if (guard) apply();
                             }));
    }
  }

  // 8. Cursor toggles.
  if (remoteDesktop) {
    whenBuilt<QList<TToggleMenu>>(
        menu, [ffi, peerId] { return toolbarCursor(peerId, ffi); },
        [ffi](QMenu& m, QAction* anchor, QList<TToggleMenu> toggles) {
          if (toggles.isEmpty()) return;
          addBefore(m, anchor, [&] {
            m.addSeparator();
            for (const TToggleMenu& toggle : toggles) addCkbMenuButton(m, ffi, toggle);
          });
        });
  }

  // 9.
  menu.addSeparator();

  // 10. Session toggles.
  whenBuilt<QList<TToggleMenu>>(
      menu, [ffi, peerId] { return toolbarDisplayToggle(peerId, ffi); },
      [ffi](QMenu& m, QAction* anchor, QList<TToggleMenu> toggles) {
        addBefore(m, anchor, [&] {
          for (const TToggleMenu& toggle : toggles) addCkbMenuButton(m, ffi, toggle);
        });
      });

  // 11. Privacy mode.
  if (remoteDesktop) {
    std::shared_ptr<Observable<QString>> privacy = PrivacyModeState::find(window.registry(), peerId);
    const QString active = privacy ? privacy->value() : QString();
    const bool left = active.isEmpty() && (!ffi->ffiModel().pi().features.privacyMode || !ffi->ffiModel().keyboard());
    if (!left) {
      const QList<TToggleMenu> entries = toolbarPrivacyMode(privacy, ffi);
      if (entries.size() == 1) {
        addCkbMenuButton(menu, ffi, entries.front());
      } else if (entries.size() > 1) {
        menu.addSeparator();
        QMenu* sub = addSubmenuButton(menu, translated(window, "Privacy mode"));
        for (const TToggleMenu& entry : entries) addCkbMenuButton(*sub, ffi, entry);
      }
    }
  }
}

QWidget* buildDisplayMenu(const ToolbarMenuContext& context, QWidget* parent) {
  if (!context.ffi) return nullptr;
  auto state = std::make_shared<DisplayMenuState>(context);
  QToolButton* button = makeIconSubmenuButton(
      translated(context.ffi->window(), "Display Settings"), "assets/display.svg",
      [state](QMenu& menu) { state->menuChildrenGetter(menu); }, parent);
  state->setButton(button);
  // The state goes with the button.
  QObject::connect(button, &QObject::destroyed, [state]() mutable { state->setButton(nullptr); });
  button->setObjectName("display_settings");
  return button;
}

}  // namespace vantor::ui
