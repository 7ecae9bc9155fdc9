// A headless instance for tests, scripts and trying the protocol by hand: wired like
// the program, without widgets. It uses the program's preferences store and documents
// folder rules, so give it a HOME of its own. Events go to standard output, one per
// line, fields separated by a tab.
#include "platform/app_paths.h"
#include "platform/console.h"
#include "services/local_http_server.h"
#include "services/network_service.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
void event(const QStringList& fields) {
  const QByteArray line = fields.join(QLatin1Char('\t')).toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  setApplicationIdentity();
  (void)NetworkService::instance().getUid();
  const Result<QString> workDir = ensureWorkFolder();
  if (!workDir.ok()) {
    consoleLine(QStringLiteral("drovana-peer cannot start: ") + workDir.error());
    return 1;
  }

  LocalHttpServer server(LocalHttpServerCallbacks{}, workDir.value());
  const Result<quint16> port = server.start();
  if (!port.ok()) {
    event({QStringLiteral("error"), port.error()});
    return 1;
  }
  event({QStringLiteral("port"), QString::number(port.value())});
  return app.exec();
}
