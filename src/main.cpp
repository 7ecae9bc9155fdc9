#include <QApplication>
#include <QMessageBox>

#include "app/drovana_app.h"
#include "app/startup.h"
#include "platform/app_paths.h"
#include "platform/console.h"
#include "theme/app_theme.h"

int main(int argc, char** argv) {
  // Video plays through GStreamer: the other backend of this Qt build is unreliable.
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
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
