/*
 * Carries DNS messages between the event loop and two non-blocking UDP sockets, one for IPv4 and
 * one for IPv6, either of which may be absent. open() creates, binds and joins them; a notifier on
 * each then calls _readPending, which parses the waiting datagrams and emits received. Sending
 * repeats a message for each interface that its socket joined. A listener may close the transport
 * from inside received, which destroys the Socket being read, so the read loop and the notifier's
 * removal are built to survive that.
 */
#include "platform/mdns/mdns_transport.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "platform/network_interfaces.h"

// Owns the descriptor and retires the notifier, so an early return from _openSocket closes what
// was opened so far.
struct MdnsTransport::Socket {
  int fd = -1;
  QSocketNotifier* notifier = nullptr;
  QList<unsigned> interfaces;  // indexes of the interfaces that joined the group

  ~Socket() {
    if (notifier) {
      // The notifier may be the sender of the signal being handled: retired later.
      notifier->setEnabled(false);
      notifier->deleteLater();
    }
    if (fd >= 0) ::close(fd);
  }
};

namespace {
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool setInt(int fd, int level, int option, int value) {
  return ::setsockopt(fd, level, option, &value, sizeof value) == 0;
}

// The socket address of `address` and `port`; false for an address of neither protocol.
bool toSockaddr(const IpAddress& address, quint16 port, sockaddr_storage* out, socklen_t* length) {
  *out = {};
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  // The protocol is checked as well, so an IPv6 address that merely converts to IPv4 is still
  // written as IPv6.
  if (isV4 && address.protocol() == IpAddress::IPv4Protocol) {
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(v4);
    *length = sizeof(sockaddr_in);
    return true;
  }
  if (address.protocol() != IpAddress::IPv6Protocol) return false;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  const IpAddress::V6Bytes bytes = address.toIPv6Address();
  std::memcpy(in6->sin6_addr.s6_addr, bytes.data(), 16);
  const QString scope = address.scopeId();
  if (!scope.isEmpty()) {
    bool numeric = false;
    const uint index = scope.toUInt(&numeric);
    // A scope "2" is used as the index itself, while "eth0" is looked up. A name the system does
    // not know gives 0, which means no scope.
    in6->sin6_scope_id = numeric ? index : ::if_nametoindex(scope.toLocal8Bit().constData());
  }
  *length = sizeof(sockaddr_in6);
  return true;
}

quint16 portOf(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&from)->sin_port);
  if (from.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port);
  return 0;
}
}  // namespace

MdnsTransport::MdnsTransport(QObject* parent) : QObject(parent) {}

MdnsTransport::~MdnsTransport() {
  close();
}

std::unique_ptr<MdnsTransport::Socket> MdnsTransport::_openSocket(bool v4, QString* error) {
  auto socket = std::make_unique<Socket>();
  socket->fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int fd = socket->fd;
  // The error text is built before the return, because destroying the Socket may call close() and
  // change errno.
  if (fd < 0) {
    *error = QStringLiteral("Cannot bind UDP port 5353: %1").arg(systemError());
    return nullptr;
  }
  // The port is shared with the host's other mDNS stacks (they share it the same way).
  setInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_storage any{};
  socklen_t anyLength = 0;
  if (v4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&any);
    in->sin_family = AF_INET;
    in->sin_port = htons(kPort);
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    anyLength = sizeof(sockaddr_in);
  } else {
    // Has to be set before bind; otherwise the IPv6 socket could claim the port for IPv4 traffic
    // too.
    setInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);  // IPv4 has a socket of its own
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&any);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(kPort);
    in6->sin6_addr = in6addr_any;
    anyLength = sizeof(sockaddr_in6);
  }
  // Binding also makes 5353 the source port of everything sent, and that port is how MdnsResponder
  // tells an mDNS peer from a one-shot resolver.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), anyLength) != 0) {
    *error = QStringLiteral("Cannot bind UDP port 5353: %1").arg(systemError());
    return nullptr;
  }
  if (v4) {
    setInt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
    setInt(fd, IPPROTO_IP, IP_MULTICAST_TTL, 255);
  } else {
    setInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1);
    setInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255);
  }
  const IpAddress::Protocol protocol = v4 ? IpAddress::IPv4Protocol : IpAddress::IPv6Protocol;
  for (const NetworkInterface& i : networkInterfaces()) {
    // Index 0 means the name lookup failed. In a join request it would let the kernel pick an
    // interface, so such an entry is skipped.
    if (!i.up || !i.multicast || i.loopback || i.index == 0 || !i.hasAddressOf(protocol)) continue;
    bool joined = false;
    if (v4) {
      ip_mreqn request{};
      request.imr_multiaddr.s_addr = htonl(groupV4().toIPv4Address());
      request.imr_ifindex = int(i.index);
      joined = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    } else {
      ipv6_mreq request{};
      const IpAddress::V6Bytes group = groupV6().toIPv6Address();
      std::memcpy(request.ipv6mr_multiaddr.s6_addr, group.data(), 16);
      request.ipv6mr_interface = i.index;
      joined = ::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) == 0;
    }
    // A failed join costs only this interface; sendMulticast later uses just the ones listed here.
    if (joined) socket->interfaces << i.index;
  }
  if (socket->interfaces.isEmpty()) {
    *error = QStringLiteral("No interface could join the multicast sockets group on port 5353");
    return nullptr;
  }
  // Created last, so that none of the failure paths above has a notifier to retire.
  socket->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  Socket* s = socket.get();
  // The raw pointer stays good when the unique_ptr is moved into _v4 or _v6, and ~Socket disables
  // the notifier before the object is gone.
  connect(socket->notifier, &QSocketNotifier::activated, this, [this, s] { _readPending(s); });
  return socket;
}

Status MdnsTransport::open() {
  if (isOpen()) return {};
  QString error4, error6;
  _v4 = _openSocket(true, &error4);
  _v6 = _openSocket(false, &error6);
  // One working socket is enough, so a host without IPv6 still opens. When both fail, the IPv4
  // text is the one reported.
  if (!isOpen()) return Status::failure(error4.isEmpty() ? error6 : error4);
  return {};
}

void MdnsTransport::close() {
  ++_generation;
  _v4.reset();
  _v6.reset();
}

void MdnsTransport::sendMulticast(const dns::Message& message) {
  const QByteArray data = dns::serialize(message);
  sockaddr_storage to;
  socklen_t length = 0;
  if (_v4) {
    toSockaddr(groupV4(), kPort, &to, &length);
    for (const unsigned index : _v4->interfaces) {
      ip_mreqn via{};
      via.imr_ifindex = int(index);
      // A multicast datagram leaves through one interface only, so the outgoing interface is
      // chosen anew before each send. If that fails, sending would repeat the message on the
      // previous interface.
      if (::setsockopt(_v4->fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) continue;
      ::sendto(_v4->fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<const sockaddr*>(&to), length);
    }
  }
  if (_v6) {
    toSockaddr(groupV6(), kPort, &to, &length);
    for (const unsigned index : _v6->interfaces) {
      if (!setInt(_v6->fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, int(index))) continue;
      // The IPv6 group is link-local, so its address names a destination only together with an
      // interface index.
      reinterpret_cast<sockaddr_in6*>(&to)->sin6_scope_id = index;
      ::sendto(_v6->fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<const sockaddr*>(&to), length);
    }
  }
}

void MdnsTransport::sendTo(const dns::Message& message, const IpAddress& address, quint16 port) {
  sockaddr_storage to;
  socklen_t length = 0;
  if (!toSockaddr(address, port, &to, &length)) return;
  // A reply leaves through the socket of the receiver's protocol, and is dropped if that one did
  // not open.
  const Socket* socket = to.ss_family == AF_INET ? _v4.get() : _v6.get();
  if (!socket) return;
  const QByteArray data = dns::serialize(message);
  ::sendto(socket->fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<const sockaddr*>(&to), length);
}

void MdnsTransport::_readPending(Socket* socket) {
  // Kept in a local variable because the socket may no longer exist after a listener returns. If a
  // listener calls close(), the member goes from, say, 0 to 1 and the comparison below ends the
  // loop.
  const quint64 generation = _generation;
  // Datagrams beyond the largest that mDNS allows are cut and then refused by the parser.
  QByteArray buffer(9000, Qt::Uninitialized);
  for (;;) {
    sockaddr_storage from{};
    // recvfrom overwrites the length with the size of the sender's address, so it is set again for
    // each datagram.
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(socket->fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more waiting (or an error the next datagram does not share)
    }
    const Result<dns::Message> m = dns::parse(QByteArray(buffer.constData(), n));
    if (!m.ok()) continue;  // malformed packets are dropped
    Q_EMIT received(m.value(), IpAddress(reinterpret_cast<const sockaddr*>(&from)), portOf(from));
    // This check has to stand between the signal and the next recvfrom, which reads socket->fd.
    if (generation != _generation) return;  // closed by a listener
  }
}
