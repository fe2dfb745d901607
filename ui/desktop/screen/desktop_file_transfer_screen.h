// The file transfer window's screen: the window's tab page (`FileManagerTabPage`) as its body,
// made from the window's launch arguments. GUI thread.
#pragma once

#include <QVariant>
#include <QWidget>

namespace vantor::ui {

class FileManagerTabPage;
class PlatformFfi;

class DesktopFileTransferScreen : public QWidget {
 public:
  DesktopFileTransferScreen(PlatformFfi& platform, QVariantMap params, QWidget* parent = nullptr);
  FileManagerTabPage* tabPage() const { return tabs_; }

 private:
  FileManagerTabPage* tabs_;
};

}  // namespace vantor::ui
