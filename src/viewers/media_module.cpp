#include "viewers/media_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include "gen_l10n/app_localizations.h"
#include "platform/console.h"

namespace MediaModules {

namespace {

struct State {
  MediaModule* builtIn = nullptr;
  MediaModule* loaded = nullptr;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

QStringList searchPaths() {
  const QString dir = QCoreApplication::applicationDirPath();
  const QString name = QStringLiteral(DROVANA_MEDIA_MODULE_NAME);
  // Installed: the library folder beside the program's folder; in the build tree: beside it.
  return {QDir::cleanPath(dir + QLatin1Char('/') + QStringLiteral(DROVANA_MEDIA_MODULE_RELDIR) + QLatin1Char('/') + name),
          dir + QLatin1Char('/') + name};
}

MediaModule* get(QString* error) {
  State& s = state();
  if (s.builtIn) return s.builtIn;
  if (s.loaded) return s.loaded;
  // A failed attempt is not remembered: a module installed meanwhile is found next time.
  QStringList problems;
  for (const QString& path : searchPaths()) {
    if (!QFileInfo::exists(path)) continue;
    // Kept loaded until the process ends: the pages it makes live in the program.
    auto* library = new QLibrary(path);
    // Every symbol is bound at load, so that a module built for another program fails here
    // with a message instead of later in the middle of a call.
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    const auto entry = reinterpret_cast<DrovanaMediaModuleEntry>(library->resolve(kMediaModuleEntry));
    if (entry && (s.loaded = entry())) return s.loaded;
    problems << library->errorString();
    library->unload();
    delete library;
  }
  const QString why = problems.isEmpty()
                          ? QStringLiteral("%1 not found").arg(searchPaths().join(QStringLiteral(" or ")))
                          : problems.join(QStringLiteral("; "));
  consoleFailure(QStringLiteral("MediaModules.get"), why);
  if (error) *error = why;
  return nullptr;
}

void setBuiltIn(MediaModule* module) { state().builtIn = module; }

QString unavailableMessage(const QString& reason) {
  return text(QStringLiteral("无法加载视频、PDF 与二维码组件：%1"),
              QStringLiteral("The video, PDF and QR code component cannot be loaded: %1"))
      .arg(reason);
}

}  // namespace MediaModules
