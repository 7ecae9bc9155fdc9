// Raw bytes from the network into the local server, with every pairing and transfer route
// behind it: one end of a socket pair is served as a connection from the loopback address
// (so the own-address routes answer) of a paired peer (so the transfer routes answer); the
// input is written to the other end, then the loop runs until the server closes it.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "services/local_http_server.h"

namespace {
struct World {
  QCoreApplication* app = nullptr;
  QTemporaryDir* work = nullptr;
  LocalHttpServer* server = nullptr;
  int runs = 0;

  // A fresh server: its upload and pairing tables start empty.
  void restart() {
    delete server;
    LocalHttpServerCallbacks callbacks;
    callbacks.pairedPeerHosts = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
    server = new LocalHttpServer(callbacks, work->path());
    if (!server->start().ok()) std::abort();
  }
};

World& world() {
  static World w = [] {
    World made;
    static int argc = 1;
    static char name[] = "fuzz_http_server";
    static char* argv[] = {name, nullptr};
    made.app = new QCoreApplication(argc, argv);
    made.work = new QTemporaryDir;
    made.restart();
    return made;
  }();
  return w;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  if (!w.server->serveConnection(fds[0], QHostAddress(QHostAddress::LocalHost)).ok()) std::abort();
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);

  size_t written = 0;
  bool shut = false;
  char sink[4096];
  QElapsedTimer spent;
  spent.start();
  // The server answers every request at once: a second is ample.
  while (spent.elapsed() < 1000) {
    if (written < size) {
      const ssize_t n = ::write(fds[1], data + written, size - written);
      if (n > 0) written += static_cast<size_t>(n);
    } else if (!shut) {
      ::shutdown(fds[1], SHUT_WR);
      shut = true;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const ssize_t got = ::read(fds[1], sink, sizeof sink);
    if (got == 0) break;  // the server closed the connection
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
  }
  ::close(fds[1]);
  // Let the server see the close and finish the exchange.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  // Received files and uploads pile up; start afresh now and then.
  if (++w.runs % 256 == 0) {
    w.restart();
    QDir dir(w.work->path());
    for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(f);
  }
  return 0;
}
