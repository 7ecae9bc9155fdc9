#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class DesktopNotifier;
class QWidget;
class ReceivedTexts;
struct ReceivedText;

// Tells the user of a text a peer sent: "Text received from {name}" with its first lines
// and a "Copy" action, in a snack bar in the window and, while the window is not the
// active one, as a notification of the desktop (in place of the "File received" one).
class ReceivedTextNotice : public QObject {
  Q_OBJECT

 public:
  // `showFile` opens the Send tab at a received file (the notification's click).
  ReceivedTextNotice(QWidget* window, ReceivedTexts* texts, DesktopNotifier* notifier,
                     std::function<void(const QString& path)> showFile = nullptr);

  static QString title(const ReceivedText& text);

 private:
  void _onReceived(const ReceivedText& text);
  bool _windowActive() const;

  QPointer<QWidget> _window;
  DesktopNotifier* _notifier;
  std::function<void(const QString&)> _showFile;
};
