#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One running program per user. The first start listens on a local socket named per user;
// a later start finds it, asks the running program to show its window, and exits. A socket
// file left by a crash answers no one and is replaced.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // primary: this start runs and listens; handedOver: a running program took over;
  // failed: a program listens but does not answer as this one would; alone: no program
  // listens, and this one cannot listen either (it runs unguarded).
  enum class Outcome { primary, handedOver, failed, alone };

  // The socket's path: in the user's runtime folder when there is one, else in the
  // temporary folder with the user's number in its name.
  static QString socketPath();

  explicit SingleInstance(QString path = socketPath(), QObject* parent = nullptr);

  // Hands over to a running program, or becomes the one that others hand over to.
  Outcome claim(int timeoutMs = 3000);
  QString errorString() const { return _error; }

 Q_SIGNALS:
  // Another start asked this program to show itself.
  void activationRequested();

 private:
  Outcome _handOver(int timeoutMs);
  void _onConnection();

  QString _path;
  QLocalServer _server;
  QString _error;
};
