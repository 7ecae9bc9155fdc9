#include "platform/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 3000;
}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), _bus(std::move(bus)) {}

void DesktopNotifier::_listen() {
  // Each subscription is a blocking call to the bus's thread: made with the first
  // notification rather than at start. The match rules reach the bus before that Notify
  // call, on the same connection, so no answer to it is missed.
  if (_listening) return;
  _listening = true;
  _bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(_onActionInvoked(uint, QString)));
  _bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(_onClosed(uint, uint)));
}

DesktopNotifier::~DesktopNotifier() {
  // Notifications whose buttons would act on a program that is gone are taken away.
  QStringList tags;
  for (auto it = _shown.cbegin(); it != _shown.cend(); ++it)
    if (it->onAction) tags << it.key();
  for (const QString& tag : tags) close(tag);
}

void DesktopNotifier::notify(const QString& tag, const QString& title, const QString& body,
                             const QList<NotificationAction>& actions, OnAction onAction) {
  if (!_bus.isConnected()) return;
  _listen();
  QStringList flat;
  for (const NotificationAction& a : actions) flat << a.key << a.label;
  const int generation = ++_generation[tag];
  _shown[tag].onAction = std::move(onAction);
  if (_bodyMarkup) {
    _send(tag, generation, title, body, flat);
    return;
  }
  _waitingForCapabilities << [this, tag, generation, title, body, flat] { _send(tag, generation, title, body, flat); };
  _askCapabilities();
}

void DesktopNotifier::_askCapabilities() {
  if (_askingCapabilities) return;
  _askingCapabilities = true;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    _askingCapabilities = false;
    const QDBusPendingReply<QStringList> reply(*w);
    // A service that does not answer is taken to read markup: escaped text is the safe side.
    _bodyMarkup = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
    const QList<std::function<void()>> waiting = std::exchange(_waitingForCapabilities, {});
    for (const auto& send : waiting) send();
  });
}

void DesktopNotifier::_send(const QString& tag, int generation, const QString& title, const QString& body,
                            const QStringList& actions) {
  if (_generation.value(tag) != generation) return;  // replaced or closed meanwhile
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("app.drovana.Drovana"));
  const uint replaces = _shown.value(tag).id;
  const QString shownBody = _bodyMarkup.value_or(true) ? body.toHtmlEscaped() : body;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  call << QStringLiteral("Drovana") << replaces << QStringLiteral("app.drovana.Drovana") << title << shownBody
       << actions << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, tag, generation](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<uint> reply(*w);
    if (_generation.value(tag) != generation) return;  // replaced or closed since
    if (reply.isError()) {
      _shown.remove(tag);  // no service: nothing is shown
      return;
    }
    _shown[tag].id = reply.value();
  });
}

void DesktopNotifier::close(const QString& tag) {
  ++_generation[tag];
  const Shown shown = _shown.take(tag);
  if (!_bus.isConnected() || shown.id == 0) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
  call << shown.id;
  _bus.asyncCall(call, kCallTimeoutMs);
}

void DesktopNotifier::_onActionInvoked(uint id, const QString& key) {
  for (auto it = _shown.begin(); it != _shown.end(); ++it) {
    if (it->id != id) continue;
    const OnAction onAction = it->onAction;
    _shown.erase(it);  // one answer per notification
    if (onAction) onAction(key);
    return;
  }
}

void DesktopNotifier::_onClosed(uint id, uint) {
  for (auto it = _shown.begin(); it != _shown.end(); ++it) {
    if (it->id == id) {
      _shown.erase(it);
      return;
    }
  }
}
