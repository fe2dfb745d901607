#include <QApplication>
#include <QLabel>

#include "vantor/version.h"

// Entry of the UI module, called by the application executable.
extern "C" __attribute__((visibility("default"))) int vantor_app_main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel label(QString("Vantor %1").arg(vantor::kVersion));
  label.show();
  return app.exec();
}
