// Lets a whole window rebuild itself (after a language or theme change): the wrapper makes its
// content with its builder and, on `rebuild`, throws that content away and builds it anew.
// Models live outside the content and survive. GUI thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace vantor::ui {

class RefreshWrapper : public QWidget {
 public:
  using Builder = std::function<QWidget*()>;

  // `windowId`: the sub-window's id, none for the main window; `applyTheme` runs before each
  // rebuild (the window's native theme).
  RefreshWrapper(Builder builder, std::optional<int64_t> windowId, std::function<void()> applyTheme = {},
                 QWidget* parent = nullptr);

  // The nearest wrapper around `widget`; logs and answers null when there is none.
  static RefreshWrapper* of(QWidget* widget);

  void rebuild();
  QWidget* content() const { return content_; }

 private:
  Builder builder_;
  std::optional<int64_t> windowId_;
  std::function<void()> applyTheme_;
  QWidget* content_ = nullptr;
};

}  // namespace vantor::ui
