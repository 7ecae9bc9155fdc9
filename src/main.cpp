#include "platform/app_paths.h"
#include "platform/console.h"
#include "services/network_service.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  setApplicationIdentity();

  // The user ID exists and is stored before any screen asks for it.
  (void)NetworkService::instance().getUid();

  const Result<QString> workDir = ensureWorkFolder();
  if (!workDir.ok()) {
    consoleLine(QStringLiteral("Drovana cannot start: ") + workDir.error());
    QMessageBox::critical(nullptr, QStringLiteral("Drovana"), workDir.error());
    return 1;
  }
  const QString displayName = getDeviceDisplayName();

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Drovana"));
  auto* label = new QLabel(displayName, &window);
  label->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(label);
  window.resize(1200, 800);
  window.show();
  return app.exec();
}
