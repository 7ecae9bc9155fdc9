#include "app/drovana_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QTimer>

#include "gen_l10n/app_localizations.h"
#include "platform/console.h"
#include "platform/preferences_store.h"
#include "screens/home_page.h"
#include "services/device_discovery_controller.h"
#include "toolkit/navigator.h"

namespace {
const QString kLocaleKey = QStringLiteral("app_locale");

bool sameLocale(const std::optional<QLocale>& a, const std::optional<QLocale>& b) {
  if (!a || !b) return !a && !b;
  return a->language() == b->language() && a->territory() == b->territory();
}
}  // namespace

DrovanaApp::DrovanaApp(AppServices services, QWidget* parent) : QMainWindow(parent), _services(services) {
  setObjectName(QStringLiteral("DrovanaApp"));
  setWindowTitle(QStringLiteral("Drovana"));
  _home = new HomePage(services.controller, services.workDirectory, services.manager, services.history,
                       [this](std::optional<QLocale> l) { (void)_setLocale(l); });
  _navigator = new Navigator(_home, this);
  setCentralWidget(_navigator);
  resize(1280, 800);
  _loadLocale();  // before the first frame: the saved choice, or the system's language
}

QLocale DrovanaApp::resolveLocale(const QLocale& system) {
  const QString code = languageCodeOf(system);
  if (code == QLatin1String("en") || code == QLatin1String("zh")) return system;
  return QLocale(QStringLiteral("en"));
}

std::function<QLocale()>& DrovanaApp::systemLocale() {
  static std::function<QLocale()> provider = [] { return QLocale::system(); };
  return provider;
}

QLocale DrovanaApp::currentLocale() const {
  // A saved choice goes through the same rule as the system's locale: a value written by
  // hand or by another version ("fr") falls back to English instead of failing the lookup.
  return resolveLocale(_locale ? *_locale : systemLocale()());
}

void DrovanaApp::_loadLocale() {
  const auto stored = PreferencesStore::open()->getString(kLocaleKey);
  if (stored.ok() && stored.value() && !stored.value()->isEmpty())
    _locale = QLocale(*stored.value());
  else
    _locale.reset();
  _applyLocale();
}

Status DrovanaApp::_setLocale(std::optional<QLocale> locale) {
  if (sameLocale(locale, _locale)) return {};
  _locale = locale;
  _applyLocale();
  const auto store = PreferencesStore::open();
  const Status saved = locale ? store->setString(kLocaleKey, languageCodeOf(*locale)) : store->remove(kLocaleKey);
  if (!saved.ok()) consoleFailure(QStringLiteral("DrovanaApp._setLocale"), saved.error());
  return saved;
}

void DrovanaApp::_applyLocale() {
  AppLocalizations::install(AppLocalizationsDelegate::load(currentLocale()));
  // Every widget re-applies its texts: each window gets the event once and passes it on to
  // its children itself.
  QEvent change(QEvent::LanguageChange);
  QList<QWidget*> windows = QApplication::topLevelWidgets();
  if (!windows.contains(this)) windows.prepend(this);
  for (QWidget* w : windows) QApplication::sendEvent(w, &change);
}

void DrovanaApp::closeEvent(QCloseEvent* event) {
  DeviceDiscoveryController* c = _services.controller;
  if (_closing || !c || (c->state() == AppConnectionState::idle && !c->isConnecting())) {
    event->accept();
    return;
  }
  // Online: tell the paired peer and say goodbye on mDNS first, for at most about a second.
  event->ignore();
  _closing = true;
  QPointer<DrovanaApp> self(this);
  auto finish = [self] {
    if (self) self->close();
  };
  QCoro::connect(c->disconnect(), this, finish);
  QTimer::singleShot(1000, this, finish);
}
