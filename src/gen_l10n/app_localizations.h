#pragma once

#include <QLocale>
#include <QString>
#include <memory>

// The localisation object of the current locale. It carries no texts: every text is a
// Chinese / English pair at the place where it is used, and `text` picks one.
class AppLocalizations {
 public:
  virtual ~AppLocalizations() = default;
  virtual QString localeName() const = 0;
  bool isChinese() const { return localeName() == QLatin1String("zh"); }

  // The object installed for the whole interface (English until the root installs one).
  static const AppLocalizations& of();
  static void install(std::unique_ptr<AppLocalizations> localizations);
};

class AppLocalizationsEn : public AppLocalizations {
 public:
  QString localeName() const override { return QStringLiteral("en"); }
};

class AppLocalizationsZh : public AppLocalizations {
 public:
  QString localeName() const override { return QStringLiteral("zh"); }
};

// The loader the root lists first.
struct AppLocalizationsDelegate {
  static bool isSupported(const QLocale& locale);
  static std::unique_ptr<AppLocalizations> load(const QLocale& locale);
};

// AppLocalizationsEn for "en", AppLocalizationsZh for "zh"; any other language throws
// std::invalid_argument with the text "AppLocalizations.delegate failed to load
// unsupported locale "{locale}". …".
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);

// The language code of a locale ("zh" for zh_TW, "en" for en_GB).
QString languageCodeOf(const QLocale& locale);

// The Chinese text when the Chinese localisation is current, the English one otherwise.
inline QString text(const QString& zh, const QString& en) {
  return AppLocalizations::of().isChinese() ? zh : en;
}
