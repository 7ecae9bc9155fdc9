#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>

#include "app/startup.h"

class DrovanaApp;
class DesktopNotifier;
struct SentRecord;

// What the desktop hears from the program while its window is not the active one: an
// incoming pairing request (Accept and Decline do what the dialog's buttons do), a
// received file (a click shows it in the Send tab), a failed send.
class DesktopIntegration : public QObject {
  Q_OBJECT

 public:
  DesktopIntegration(DrovanaApp* window, AppServices services, DesktopNotifier* notifier);

 private:
  bool _windowActive() const;
  void _onControllerChange();
  void _onReceived(const QString& path);
  void _showReceived(const QString& path);
  void _onSent(const SentRecord& record);

  QPointer<DrovanaApp> _window;
  AppServices _services;
  DesktopNotifier* _notifier;
  std::optional<QString> _requestShown;  // the device whose request is on the desktop
  // A burst of received files updates the one notification at most once a second, with the
  // newest file: thousands of files are not thousands of calls to the desktop.
  QTimer _receivedPause;
  std::optional<QString> _receivedWaiting;
};
