#include "services/app_rating_service.h"

#include "platform/console.h"

AppRatingService& AppRatingService::instance() {
  static auto* service = new AppRatingService([] { return PreferencesStore::open(); });
  return *service;
}

AppRatingService::AppRatingService(std::function<std::shared_ptr<PreferencesStore>()> store, QObject* parent)
    : QObject(parent), _store(std::move(store)) {}

void AppRatingService::onSendSuccess() {
  const auto store = _store();
  const auto rated = store->getBool(kUserRatedKey);
  if (!rated.ok()) {
    consoleFailure(QStringLiteral("AppRatingService.onSendSuccess"), rated.error());
    return;
  }
  if (rated.value().value_or(false)) return;
  const auto count = store->getInt(kSendCountKey);
  if (!count.ok()) {
    consoleFailure(QStringLiteral("AppRatingService.onSendSuccess"), count.error());
    return;
  }
  const qint64 next = count.value().value_or(0) + 1;
  const Status saved = store->setInt(kSendCountKey, next);
  if (!saved.ok()) {
    consoleFailure(QStringLiteral("AppRatingService.onSendSuccess"), saved.error());
    return;
  }
  if (next == 1 || next == 3 || next == 5 || next == 10 || (next >= 20 && next % 20 == 0)) Q_EMIT requestShowRating();
}

void AppRatingService::userChoseRate() {
  if (_review.isAvailable && _review.isAvailable() && _review.requestReview) {
    _review.requestReview();
  } else if (_review.openStorePage) {
    _review.openStorePage();
  } else {
    consoleFailure(QStringLiteral("AppRatingService.userChoseRate"),
                   QStringLiteral("no review facility on this platform"));
  }
  _markUserRated();
}

void AppRatingService::userChoseDontShowAgain() {
  _markUserRated();
}

void AppRatingService::_markUserRated() {
  const Status saved = _store()->setBool(kUserRatedKey, true);
  if (!saved.ok()) consoleFailure(QStringLiteral("AppRatingService._markUserRated"), saved.error());
}
