#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "platform/preferences_store.h"

// Counts successful sends in the preferences store and, after the 1st, 3rd, 5th, 10th
// and every 20th, asks the home screen to show the rating dialog, until the user rates
// or asks never to be asked again.
class AppRatingService : public QObject {
  Q_OBJECT

 public:
  // The platform's in-app review facility. The desktop has none; the interface layer
  // gives the store page opener.
  struct ReviewFacility {
    std::function<bool()> isAvailable;
    std::function<void()> requestReview;
    std::function<void()> openStorePage;
  };

  static inline const QString kUserRatedKey = QStringLiteral("app_rating_user_rated");
  static inline const QString kSendCountKey = QStringLiteral("app_rating_send_count");

  // The process-wide service, on the program's preferences store.
  static AppRatingService& instance();

  explicit AppRatingService(std::function<std::shared_ptr<PreferencesStore>()> store, QObject* parent = nullptr);

  void setReviewFacility(ReviewFacility facility) { _review = std::move(facility); }

  void onSendSuccess();
  void userChoseRate();
  void userChoseDontShowAgain();
  void _markUserRated();

 Q_SIGNALS:
  // The rating dialog should be shown.
  void requestShowRating();

 private:
  std::function<std::shared_ptr<PreferencesStore>()> _store;
  ReviewFacility _review;
};
