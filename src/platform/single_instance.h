#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One running program per user. The first start takes a lock beside the socket, held for
// the life of the process, and listens on a local socket named per user; a later start
// finds the lock taken, asks the running program to show its window, and exits. Two
// starts at the same moment never both run: only the lock's holder listens. A socket file
// left by a crash answers no one and is replaced (the crash released the lock).
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // primary: this start runs and listens; handedOver: a running program took over;
  // failed: a program listens but does not answer as this one would; alone: no program
  // listens, and this one cannot listen either (it runs unguarded).
  enum class Outcome { primary, handedOver, failed, alone };

  // The socket's path: in the user's runtime folder when there is one, else in a folder of
  // the temporary folder that only this user can enter ("drovana-{uid}", mode 0700).
  static QString socketPath();

  explicit SingleInstance(QString path = socketPath(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Hands over to a running program, or becomes the one that others hand over to.
  Outcome claim(int timeoutMs = 3000);
  QString errorString() const { return _error; }

 Q_SIGNALS:
  // Another start asked this program to show itself.
  void activationRequested();

 private:
  Outcome _handOver(int timeoutMs);
  // Takes the lock; false when another process holds it (or it cannot be had: `_error`).
  bool _lock();
  void _onConnection();

  QString _path;
  int _lockFd = -1;
  QLocalServer _server;
  QString _error;
};
