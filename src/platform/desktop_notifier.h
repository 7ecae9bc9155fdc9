#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

// A notification of the desktop (the freedesktop notification service on the session
// bus): a title, a body and buttons. Where there is no bus or no service nothing is shown
// and nothing fails.
struct NotificationAction {
  NotificationAction(QString key_, QString label_) : key(std::move(key_)), label(std::move(label_)) {}
  QString key;    // "default" is a click on the notification itself
  QString label;
};

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  using OnAction = std::function<void(const QString& key)>;

  explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  ~DesktopNotifier() override;

  // Shows a notification; a later one with the same tag replaces it. `onAction` hears the
  // key of the button the user pressed.
  void notify(const QString& tag, const QString& title, const QString& body, const QList<NotificationAction>& actions,
              OnAction onAction = nullptr);
  // Takes the notification of that tag away, if it is shown.
  void close(const QString& tag);

 private Q_SLOTS:
  void _onActionInvoked(uint id, const QString& key);
  void _onClosed(uint id, uint reason);

 private:
  struct Shown {
    uint id = 0;
    OnAction onAction;
  };
  // Sends the Notify call once the service's capabilities are known: a service that takes
  // markup in bodies gets the body escaped, so a file or peer name is shown as written.
  void _send(const QString& tag, int generation, const QString& title, const QString& body, const QStringList& actions);
  void _askCapabilities();
  // Subscribes to the service's answers (buttons pressed, notifications closed).
  void _listen();

  QDBusConnection _bus;
  std::optional<bool> _bodyMarkup;  // none until the service has answered
  bool _askingCapabilities = false;
  bool _listening = false;
  QList<std::function<void()>> _waitingForCapabilities;
  QHash<QString, Shown> _shown;  // by tag
  QHash<QString, int> _generation;  // by tag: a reply for an older notify is stale
};
