// The floating toolbar of a remote page: a child of the page that docks to an edge, shows the
// session's menus and follows the page's `ToolbarState`. The page lends it the registration of
// its pointer-over-image listener (by owner key, the last registration wins) and its rebuild
// request. GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace vantor::ui {

class FFI;
class ToolbarState;

struct RemoteToolbarArgs {
  QString id;
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<ToolbarState> state;
  std::function<void(QString key, std::function<void(bool enter)>)> setOnEnterOrLeaveImage;
  std::function<void(QString key)> removeOnEnterOrLeaveImage;
  std::function<void()> setRemoteState;
};

class RemoteToolbar : public QWidget {
 public:
  RemoteToolbar(RemoteToolbarArgs args, QWidget* parent);
  const RemoteToolbarArgs& args() const { return args_; }

 private:
  RemoteToolbarArgs args_;
};

}  // namespace vantor::ui
