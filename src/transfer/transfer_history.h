#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "platform/json.h"
#include "platform/preferences_store.h"
#include "transfer/transfer_task.h"

struct SentRecord {
  QString id;
  QString fileName;
  QString deviceName;
  TransferTaskStatus status = TransferTaskStatus::failed;
  std::optional<QString> error;
  QDateTime createdAt;
  // The receiver checked the file's SHA-256 and confirmed it. Stored as "verified": true,
  // only for such records, so older records (and older readers) are unaffected.
  bool verified = false;

  static SentRecord fromTask(const TransferTask& task);
  Json toJson() const;
  // None when a field has the wrong type or the time is out of range.
  static std::optional<SentRecord> fromJson(const Json& j);
};

struct ReceivedRecord {
  // Where a file came from when it was not the paired peer.
  static inline const QString kFromBrowser = QStringLiteral("browser");

  QString path;
  QString name;
  QDateTime receivedAt;
  QString from;  // "" for the paired peer, kFromBrowser for a browser's upload by share link
  // The bytes matched the SHA-256 their sender gave (stored like SentRecord's).
  bool verified = false;

  Json toJson() const;
  static std::optional<ReceivedRecord> fromJson(const Json& j);
};

struct InProgressReceive {
  TransferProgress progress;
  QDateTime startedAt;
};

// What this instance has sent and received (kept across restarts in the preferences
// store, at most 100 and 200 records, newest first), and the files arriving right now.
// Emits changed() after every change.
//
// Times are kept in UTC: a local time costs the C library a look at the time zone file
// each time it becomes an instant (every record of every write, every sort of the panel),
// which a burst of thousands of received files pays thousands of times. Screens turn
// them into local time when they show them.
class TransferHistory : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxSent = 100;
  static constexpr int kMaxReceived = 200;
  static inline const QString kSentKey = QStringLiteral("transfer_history_sent");
  static inline const QString kReceivedKey = QStringLiteral("transfer_history_received");

  explicit TransferHistory(
      std::function<std::shared_ptr<PreferencesStore>()> store = [] { return PreferencesStore::open(); },
      QObject* parent = nullptr);
  ~TransferHistory() override;

  void load();
  void addSentRecord(const SentRecord& record);
  void addReceived(const QString& path, const QString& from = QString(), bool verified = false);
  void setReceiveProgress(const QString& uploadId, const QString& fileName, qint64 received, qint64 total);
  void removeReceiveProgress(const QString& uploadId);

  QList<SentRecord> sentRecords() const { return _sentRecords; }
  QList<ReceivedRecord> receivedRecords() const { return _receivedRecords; }
  QList<InProgressReceive> inProgressReceives() const;
  QList<SentRecord> sessionSentRecords() const;

  // Writes the lists that changed and are not stored yet. Saves run a tenth of a second
  // after the first change, so that a burst of received files costs one write of the
  // whole list per tenth of a second rather than one per file; this writes at once (the
  // program calls it when it quits).
  void flush();
  static constexpr int kSaveDelayMs = 100;

 Q_SIGNALS:
  void changed();
  // A record was added (after changed()).
  void sentRecorded(const SentRecord& record);
  void received(const QString& path);

 private:
  // Marks a list as changed and schedules its write.
  void _save(bool sent);

  std::function<std::shared_ptr<PreferencesStore>()> _store;
  QList<SentRecord> _sentRecords;
  QList<ReceivedRecord> _receivedRecords;
  QSet<QString> _runIds;
  QList<QString> _liveOrder;
  QHash<QString, InProgressReceive> _live;
  QHash<QString, QDateTime> _starts;
  QTimer _saveTimer;
  bool _sentDirty = false;
  bool _receivedDirty = false;
};
