// The line under the server settings' API server field that warns while the API server that
// would be used is reached over plain HTTP on another machine. GUI thread.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace vantor::ui {

class WindowContext;

// "http" with a host other than this machine's.
bool shouldWarnApiServer(const QString& url);

class ApiServerWarning : public QLabel {
  Q_OBJECT
 public:
  // The texts are translated; `filledText` shows while the API field has text, `emptyText` else.
  ApiServerWarning(WindowContext& window, QLineEdit* apiField, QLineEdit* idField, QString filledText, QString emptyText,
                   QWidget* parent = nullptr);

 private:
  void redraw();

  WindowContext& window_;
  QPointer<QLineEdit> api_;
  QPointer<QLineEdit> id_;
  QString filledText_;
  QString emptyText_;
};

}  // namespace vantor::ui
