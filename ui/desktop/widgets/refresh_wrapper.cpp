/*
 * Keeps one content widget, made by a callback, in a layout without margins and swaps it for a
 * newly built one on request. Code inside the content climbs its parents with `of` to find the
 * wrapper to rebuild.
 */
#include "ui/desktop/widgets/refresh_wrapper.h"

#include <QVBoxLayout>
#include <QtDebug>

namespace vantor::ui {

RefreshWrapper::RefreshWrapper(Builder builder, std::optional<int64_t> windowId, std::function<void()> applyTheme,
                               QWidget* parent)
    : QWidget(parent), builder_(std::move(builder)), windowId_(windowId), applyTheme_(std::move(applyTheme)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  content_ = builder_();
  layout->addWidget(content_);
}

RefreshWrapper* RefreshWrapper::of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* wrapper = dynamic_cast<RefreshWrapper*>(w)) return wrapper;
  }
  qInfo() << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
  return nullptr;
}

void RefreshWrapper::rebuild() {
  const QString window = windowId_ ? QString::number(*windowId_) : QString("main");
  qInfo().noquote() << "=====Global State Rebuild (win-" + window + ")=====";
  // Runs before the builder, so the new content is created after the theme was applied.
  if (applyTheme_) applyTheme_();
  QWidget* fresh = builder_();
  // This only takes the old content out of the layout; it remains a child of the wrapper until it
  // is deleted.
  layout()->replaceWidget(content_, fresh);
  // The old content may be running the handler that asked for the rebuild.
  content_->hide();
  content_->deleteLater();
  content_ = fresh;
}

}  // namespace vantor::ui
