#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "platform/preferences_store.h"

// Counts successful sends in the preferences store and, after the 1st, 3rd, 5th, 10th
// and every 20th, asks the home screen to show the rating dialog, until the user rates
// or asks never to be asked again.
//
// The stored values are read at a send; the count then runs in memory and is written a
// tenth of a second after it changed (and when the program quits), after which the next
// send reads the store again. Ten thousand files sent in a row cost a read and a write
// per tenth of a second instead of three store operations per file on the event loop.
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

  static constexpr int kSaveDelayMs = 100;

  explicit AppRatingService(std::function<std::shared_ptr<PreferencesStore>()> store, QObject* parent = nullptr);
  ~AppRatingService() override;

  void setReviewFacility(ReviewFacility facility) { _review = std::move(facility); }

  void onSendSuccess();
  void userChoseRate();
  void userChoseDontShowAgain();
  void _markUserRated();
  // Writes the count now if it changed since the last write; the next send reads the
  // store again.
  void flush();

 Q_SIGNALS:
  // The rating dialog should be shown.
  void requestShowRating();

 private:
  // Reads both stored values once; false when the store failed (tried again next time).
  bool _loadOnce();

  std::function<std::shared_ptr<PreferencesStore>()> _store;
  ReviewFacility _review;
  bool _loaded = false;
  bool _rated = false;
  qint64 _count = 0;
  std::optional<qint64> _unsavedCount;
  QTimer _saveTimer;
};
