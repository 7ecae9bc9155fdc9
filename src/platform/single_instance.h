#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QSocketNotifier;

// One running program per user. The first start takes a lock beside the socket, held for
// the life of the process, and listens on a local socket named per user; a later start
// finds the lock taken, asks the running program to show its window, and exits. Two
// starts at the same moment never both run: only the lock's holder listens. A socket file
// left by a crash answers no one and is replaced (the crash released the lock). Plain
// local sockets on the event loop: the guard runs at every start, and the network library
// costs more to load than this needs.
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
  // Listens on the socket path; false with `_error` set when it cannot.
  bool _listen();
  void _onConnection();
  struct Client;
  void _onReadable(Client* client);
  void _drop(Client* client);

  QString _path;
  int _lockFd = -1;
  int _serverFd = -1;
  QSocketNotifier* _serverNotifier = nullptr;
  std::vector<std::unique_ptr<Client>> _clients;
  QString _error;
};
