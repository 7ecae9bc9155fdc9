#include <QApplication>
#include <QMessageBox>

#include "app/drovana_app.h"
#include "app/startup.h"
#include "platform/app_paths.h"
#include "platform/console.h"
#include "theme/app_theme.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  setApplicationIdentity();
  AppTheme::applyDark();

  const Result<AppServices> services = buildAppServices();
  if (!services.ok()) {
    const QString message = QStringLiteral("Drovana cannot start: ") + services.error();
    consoleLine(message);
    QMessageBox::critical(nullptr, QStringLiteral("Drovana"), message);
    return 1;
  }
  DrovanaApp root(services.value());
  root.show();
  return app.exec();
}
